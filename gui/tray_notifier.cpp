/*
 * Shows the capture state as a drawn tray icon with a matching tool tip, and shows balloon
 * messages. The most recently constructed notifier registers itself in process-wide atomics. This
 * lets the static post, from any thread, queue a show on the application's thread. That queued
 * call finds whichever notifier is registered when it runs. When no tray is available, messages
 * are still recorded and counted.
 */
#include "gui/tray_notifier.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <atomic>

namespace classification {

namespace {

// The one notifier of the program, read from the output thread.
std::atomic<TrayNotifier*> current{nullptr};
// Copied here so that post can check it without touching the notifier from another thread.
std::atomic<bool> currentAvailable{false};

QIcon stateIcon(bool listening) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(listening ? QColor(40, 170, 70) : QColor(150, 150, 150));
  p.drawEllipse(3, 3, 26, 26);
  // The red bar is drawn across the grey dot.
  if (!listening) {
    p.setBrush(QColor(210, 30, 30));
    p.drawRect(4, 13, 24, 6);
  }
  return QIcon(pixmap);
}

}  // namespace

TrayNotifier::TrayNotifier(QObject* parent)
    : QObject(parent), icon(new QSystemTrayIcon(this)), available_(QSystemTrayIcon::isSystemTrayAvailable()) {
  // The icon and tool tip are set before show(), so the tray entry never appears without them.
  setListening(true);
  if (available_) icon->show();
  current.store(this);
  currentAvailable.store(available_);
}

TrayNotifier::~TrayNotifier() {
  TrayNotifier* self = this;
  // Cleared only if it still points here, so a newer notifier's registration survives an older
  // one's destruction.
  current.compare_exchange_strong(self, nullptr);
}

bool TrayNotifier::post(const std::string& summary) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !current.load() || !currentAvailable.load()) return false;
  const QString text = QString::fromStdString(summary);
  // Looked up again on the GUI thread: the notifier may be gone by then.
  QMetaObject::invokeMethod(
      app,
      [text] {
        // Runs queued in the application object's thread. The pointer is loaded there, not
        // captured, so a destroyed notifier is never used.
        if (TrayNotifier* n = current.load()) n->show(text);
      },
      Qt::QueuedConnection);
  return true;
}

void TrayNotifier::show(const QString& summary) {
  last_ = summary;
  ++shown_;
  // The balloon stays up for 5000 ms.
  if (available_) icon->showMessage("soundclassifier", summary, QSystemTrayIcon::Information, 5000);
}

void TrayNotifier::setListening(bool listening) {
  listening_ = listening;
  icon->setIcon(stateIcon(listening));
  icon->setToolTip(toolTip());
}

QString TrayNotifier::toolTip() const {
  return listening_ ? QString("soundclassifier - listening")
                    : QString("soundclassifier - microphone lost, waiting for it");
}

QIcon TrayNotifier::currentIcon() const { return icon->icon(); }

}  // namespace classification
