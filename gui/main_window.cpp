#include "gui/main_window.h"

#include "gui/list.h"
#include "gui/plot.h"

#include <QSplitter>
#include <QTimerEvent>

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
