#include "gui/main_window.h"

#include "gui/history.h"
#include "gui/list.h"
#include "gui/plot.h"

#include <QAction>
#include <QDockWidget>
#include <QLabel>
#include <QTimer>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QScreen>
#include <QScrollArea>
#include <QTimerEvent>
#include <QWindow>

#include <algorithm>

#include <memory>

namespace classification {

MainWindow::MainWindow(MQueue<ClassifiedRecord>* queue_, RingBuffer* displayRing, const DisplaySettings& settings,
                       QWidget* parent)
    : QMainWindow(parent), queue(queue_) {
  splitter = new QSplitter(Qt::Vertical, this);
  setCentralWidget(splitter);
  plot = new MPlot(displayRing, settings, splitter);
  eventList = new MList(settings, splitter);
  plot->setListPtr(eventList);

  history = new HistoryPanel(this);
  history->model()->setClasses(settings.classes);
  connect(this, &MainWindow::eventTaken, history->model(), &HistoryModel::add);
  addSidePanel(history, QKeySequence(Qt::Key_F3), "history");
  addKey("close the window", QKeySequence("Ctrl+Q"), [this] { close(); });
  addKey("close the window", QKeySequence("Ctrl+W"), [this] { close(); });
}

void MainWindow::addKey(const QString& text, const QKeySequence& key, const std::function<void()>& run) {
  auto* action = new QAction(text, this);
  action->setShortcut(key);
  action->setShortcutContext(Qt::WindowShortcut);
  connect(action, &QAction::triggered, this, run);
  addAction(action);
}

void MainWindow::addSidePanel(QDockWidget* panel, const QKeySequence& key, const QString& what) {
  QDockWidget* beside = nullptr;
  for (QDockWidget* d : findChildren<QDockWidget*>())
    if (d != panel && dockWidgetArea(d) == Qt::RightDockWidgetArea) beside = d;
  addDockWidget(Qt::RightDockWidgetArea, panel);
  // Side by side, so that each one opened widens the window by its own width.
  if (beside) splitDockWidget(panel, beside, Qt::Horizontal);
  panel->hide();
  addKey("show or hide the " + what, key, [this, panel] { showSidePanel(panel, panel->isHidden()); });
  const QString named = key.toString(QKeySequence::NativeText) + " " + what;
  hint = hint.isEmpty() ? named : named + " · " + hint;
  if (!keysHint) {
    keysHint = new QLabel(this);
    statusBar()->addPermanentWidget(keysHint);
  }
  keysHint->setText(hint);
}

void MainWindow::showSidePanel(QDockWidget* panel, bool shown) {
  if (panel->isHidden() != shown) return;
  const bool grow = !isMaximized() && !isFullScreen() && !panel->isFloating();
  const int separator = style()->pixelMetric(QStyle::PM_DockWidgetSeparatorExtent, nullptr, this);
  if (!shown) {
    // Back by what opening it added, so that the plot keeps its width.
    const int w = grownBy.value(panel, 0), h = grownHigherBy.value(panel, 0);
    grownBy.remove(panel);
    grownHigherBy.remove(panel);
    panel->hide();
    // Once the layout has let go of the panel, or its minimum stops resize().
    if (grow && (w > 0 || h > 0)) QTimer::singleShot(0, this, [this, w, h] { resize(width() - w, height() - h); });
    return;
  }
  const QSize wanted = panel->sizeHint().expandedTo(panel->minimumSizeHint());
  panel->show();
  if (grow) {
    // Never past the screen: there the plot gives up some of its width.
    const QRect screen = windowHandle() && windowHandle()->screen() ? windowHandle()->screen()->availableGeometry() : QRect();
    // The frame counts too: the window manager's border and title bar.
    const int frameW = std::max(frameGeometry().width() - width(), 0);
    const int frameH = std::max(frameGeometry().height() - height(), 0);
    int w = width() + wanted.width() + separator;
    if (screen.isValid()) w = std::min(w, std::max(width(), screen.width() - frameW));
    grownBy[panel] = w - width();
    // Tall enough for the whole panel when the screen allows: a panel in a
    // scroll area would otherwise hide its lower parts below the fold.
    int h = std::max(height(), panel->minimumSizeHint().height());
    if (const auto* scroll = qobject_cast<const QScrollArea*>(panel->widget()); scroll && scroll->widget()) {
      const int titleBar = panel->height() - panel->widget()->height();
      const int around = height() - centralWidget()->height();  // status bar and margins
      h = std::max(h, scroll->widget()->sizeHint().height() + std::max(titleBar, 0) + around);
    }
    if (screen.isValid()) h = std::min(h, std::max(height(), screen.height() - frameH));
    grownHigherBy[panel] = h - height();
    resize(w, h);
    // Grown to the right and down: moved back in where it would run past the screen.
    if (screen.isValid()) {
      const int x = std::max(screen.left(), std::min(pos().x(), screen.left() + screen.width() - w - frameW));
      const int y = std::max(screen.top(), std::min(pos().y(), screen.top() + screen.height() - h - frameH));
      if (x != pos().x() || y != pos().y()) move(x, y);
    }
    resizeDocks({panel}, {wanted.width()}, Qt::Horizontal);
  }
  panel->raise();
}

MainWindow::~MainWindow() {
  delete plot;
  delete eventList;
}

void MainWindow::start() {
  if (timerId < 0) timerId = startTimer(50);
}

void MainWindow::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timerId) tick();
  else QMainWindow::timerEvent(event);
}

void MainWindow::tick() {
  plot->updatePlot();
  takeEvents();
}

// The waveform first, so that an event is placed on the display it belongs
// to.
void MainWindow::takeEvents() {
  if (queue->empty() || !plot->takesEvents()) return;
  ClassifiedRecord record;
  while (queue->tryPop(record)) {
    const std::optional<PlacedEvent> placed = plot->place(std::make_shared<const ClassifiedRecord>(std::move(record)));
    if (!placed) continue;
    if (eventList->shows(*placed->record)) eventList->insertEvent(*placed);
    emit eventTaken(*placed->record);
  }
  plot->eventsPlaced();
}

void MainWindow::rebuild(MQueue<ClassifiedRecord>* queue_, RingBuffer* displayRing,
                         const DisplaySettings& settings) {
  const QList<int> sizes = splitter->sizes();
  // Built before the old ones go, so that a fault leaves the window as it was.
  auto* newPlot = new MPlot(displayRing, settings);
  MList* newList = nullptr;
  try {
    newList = new MList(settings, nullptr);
  } catch (...) {
    delete newPlot;
    throw;
  }
  QWidget* oldView = eventList->getView();
  delete plot;
  delete eventList;
  delete oldView;
  plot = newPlot;
  eventList = newList;
  queue = queue_;
  splitter->insertWidget(0, plot);
  splitter->insertWidget(1, eventList->getView());
  splitter->setSizes(sizes);
  plot->setListPtr(eventList);
}

}  // namespace classification
