#include "gui/main_window.h"

#include "gui/list.h"
#include "gui/plot.h"

#include <QSplitter>

namespace classification {

MainWindow::MainWindow(MQueue<MEvent*>* queue, RingBuffer* displayRing, const DisplaySettings& settings,
                       QWidget* parent)
    : QMainWindow(parent) {
  splitter = new QSplitter(Qt::Vertical, this);
  setCentralWidget(splitter);
  plot = new MPlot(queue, displayRing, settings, splitter);
  eventList = new MList(settings, splitter);
  plot->setListPtr(eventList);
}

MainWindow::~MainWindow() {
  delete plot;
  delete eventList;
}

void MainWindow::start() {
  plot->start();
  started = true;
}

void MainWindow::rebuild(MQueue<MEvent*>* queue, RingBuffer* displayRing, const DisplaySettings& settings) {
  const QList<int> sizes = splitter->sizes();
  // Built before the old ones go, so that a fault leaves the window as it was.
  auto* newPlot = new MPlot(queue, displayRing, settings);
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
  splitter->insertWidget(0, plot);
  splitter->insertWidget(1, eventList->getView());
  splitter->setSizes(sizes);
  plot->setListPtr(eventList);
  if (started) plot->start();
}

}  // namespace classification
