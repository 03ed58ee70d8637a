// The window: the signal plot above the event list in a vertical splitter.
#pragma once

#include "gui/display_config.h"
#include "audio/ringbuffer.h"
#include "segmentation/event.h"
#include "segmentation/queue.h"

#include <QMainWindow>

class QSplitter;

namespace classification {

class MPlot;
class MList;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(MQueue<MEvent*>* queue, RingBuffer* displayRing, const DisplaySettings& settings,
             QWidget* parent = nullptr);
  ~MainWindow() override;
  void start();
  MPlot* getPlot() const { return plot; }
  MList* getList() const { return eventList; }
  // A reload: the plot and the list built again from other documents, fed
  // by another pipeline's queue and display ring, in the same places of the
  // splitter; updating goes on if it was started. Throws ConfigError before
  // anything is replaced.
  void rebuild(MQueue<MEvent*>* queue, RingBuffer* displayRing, const DisplaySettings& settings);

 private:
  QSplitter* splitter = nullptr;
  bool started = false;
  MPlot* plot = nullptr;
  MList* eventList = nullptr;
};

}  // namespace classification
