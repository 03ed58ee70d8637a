// The window: the signal plot above the event list in a vertical splitter.
// Every 50 ms it ticks the plot's waveform and takes the records of the
// classified events from the worker's queue, handing each to the plot (which
// places it), the list and whoever listens to eventTaken (the teach panel).
#pragma once

#include "gui/display_config.h"
#include "audio/ringbuffer.h"
#include "processing/event_sink.h"
#include "segmentation/queue.h"

#include <QMainWindow>

class QSplitter;

namespace classification {

class MPlot;
class MList;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(MQueue<ClassifiedRecord>* queue, RingBuffer* displayRing, const DisplaySettings& settings,
             QWidget* parent = nullptr);
  ~MainWindow() override;
  // Starts the 50 ms updates.
  void start();
  MPlot* getPlot() const { return plot; }
  MList* getList() const { return eventList; }
  // A reload: the plot and the list built again from other documents, fed
  // by another pipeline's queue and display ring, in the same places of the
  // splitter; updating goes on if it was started. Throws ConfigError before
  // anything is replaced.
  void rebuild(MQueue<ClassifiedRecord>* queue, RingBuffer* displayRing, const DisplaySettings& settings);

  // One update (public so that tests can tick without a timer).
  void tick();

 signals:
  // Every event shown, after the plot has placed it and the list has it.
  void eventTaken(const classification::ClassifiedRecord& record);

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void takeEvents();

  MQueue<ClassifiedRecord>* queue;
  QSplitter* splitter = nullptr;
  int timerId = -1;
  MPlot* plot = nullptr;
  MList* eventList = nullptr;
};

}  // namespace classification
