// The window: the signal plot above the event list in a vertical splitter.
// Every 50 ms it ticks the plot's waveform and takes the records of the
// classified events from the worker's queue, handing each to the plot (which
// places it), the list and whoever listens to eventTaken (the history, the
// teach panel). Side panels (the history, the teach panel) are docks at its
// right, closed at start and opened by a key each; the window grows by
// their width, so that the plot and the list keep theirs.
#pragma once

#include "gui/display_config.h"
#include "audio/ringbuffer.h"
#include "processing/event_sink.h"
#include "segmentation/queue.h"

#include <QHash>
#include <QMainWindow>

#include <functional>

class QDockWidget;
class QLabel;
class QSplitter;

namespace classification {

class MPlot;
class MList;
class HistoryPanel;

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
  HistoryPanel* getHistory() const { return history; }

  // A dock at the right, closed, shown and hidden by the key; the status
  // line names the key.
  void addSidePanel(QDockWidget* panel, const QKeySequence& key, const QString& what);
  // Opens or closes a side panel, growing or shrinking the window by its
  // width unless the window is maximised or the panel floats.
  void showSidePanel(QDockWidget* panel, bool shown);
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
  void addKey(const QString& text, const QKeySequence& key, const std::function<void()>& run);

  MQueue<ClassifiedRecord>* queue;
  QSplitter* splitter = nullptr;
  int timerId = -1;
  MPlot* plot = nullptr;
  MList* eventList = nullptr;
  HistoryPanel* history = nullptr;
  QLabel* keysHint = nullptr;
  QHash<QDockWidget*, int> grownBy;        // width each open side panel added
  QHash<QDockWidget*, int> grownHigherBy;  // and height
  QString hint;
};

}  // namespace classification
