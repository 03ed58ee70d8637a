// Driving the window by its keys: the action a key triggers, and the
// "this was" context menu answered with the keyboard as a user would.
#pragma once

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace sctest {

// The action the key triggers among the widget's own; null when none.
inline QAction* actionFor(const QWidget* widget, const QKeySequence& key) {
  for (QAction* a : widget->actions())
    if (a->shortcut() == key) return a;
  return nullptr;
}

// Answers the next context menu: Right into its first entry ("this was"),
// the class at `index`, Enter.
inline void answerThisWas(int index) {
  QTimer::singleShot(0, [index] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    menu->setActiveAction(menu->actions().at(0));
    QTest::keyClick(menu, Qt::Key_Right);
    QTimer::singleShot(0, [index] {
      auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_NE(sub, nullptr);
      sub->setActiveAction(sub->actions().at(index));
      QTest::keyClick(sub, Qt::Key_Return);
    });
  });
}

}  // namespace sctest
