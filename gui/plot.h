// The live waveform (a min/max envelope drawn incrementally), a checkable
// legend with the waveform and one entry per class, and the event markers.
// Every 50 ms it takes what the display ring and the classified queue hold.
#pragma once

#include "gui/display_config.h"
#include "audio/ringbuffer.h"
#include "gui/curve_data.h"
#include "gui/list.h"
#include "gui/overlay.h"
#include "segmentation/event.h"
#include "segmentation/queue.h"

#include <qwt_interval.h>
#include <qwt_plot.h>

#include <QPoint>
#include <QVector>

#include <vector>

class QwtPlotCurve;
class QwtPlotDirectPainter;
class QwtPlotItem;

namespace classification {

class MPlot : public QwtPlot {
  Q_OBJECT

 public:
  MPlot(MQueue<MEvent*>* queue, RingBuffer* ringBuffer, const DisplaySettings& settings,
        QWidget* parent = nullptr);
  ~MPlot() override;

  void start();
  void setListPtr(MList* list);
  void replot() override;
  void setIntervalLength(double length);
  std::vector<MEvent*> getEvents() const { return events; }
  void initGradient();

  // One update tick (public so that tests can tick without a timer).
  void updatePlot();
  void updateEvents();
  void shiftMarker(float s);

  // The writer's side of the display ring's overflow hand-over (see
  // MCurveData); without it an overflow is not resynchronised.
  void setDisplaySync(DisplaySync* sync);
  // Resynchronisations so far, and events dropped because the waveform they
  // belonged to was dropped with the past.
  int getResyncCount() const { return resyncCount; }
  uint64_t getStaleEvents() const { return staleEvents; }

  MCurveData* curveData() const;
  QwtPlotCurve* waveformCurve() const { return waveCurve; }
  QwtPlotCurve* classCurve(int classId) const { return classCurves[static_cast<size_t>(classId)]; }
  MOverlay* getOverlay() const { return overlay; }
  const QVector<QPoint>& markersOf(int classId) const { return classMarkers[classId]; }
  bool isClassVisible(int classId) const { return classVisible[static_cast<size_t>(classId)]; }
  int getDrawnCount() const { return drawnCount; }
  // The legend entry's checked state, as the user sees it.
  bool legendChecked(QwtPlotItem* item) const;
  // What a click on a legend entry does.
  void toggleFromLegend(QwtPlotItem* item, bool on);

 signals:
  // Every event taken from the classified queue, after it has been placed
  // on the axis; it stays valid until control returns to the event loop.
  void eventTaken(const classification::MEvent* event);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private slots:
  void showCurve(QwtPlotItem* item, bool on);
  void legendItemChecked(const QVariant& itemInfo, bool on, int index);

 private:
  void appendMarker(const MEvent* event);
  void clearMarkers();
  void dropToPresent();
  // Whether an event belongs to the past that a resynchronisation dropped.
  bool isStale(const MEvent* event) const;

  MQueue<MEvent*>* queue;
  RingBuffer* ringBuffer;
  QwtPlotCurve* waveCurve = nullptr;
  int drawnCount = 0;
  QwtPlotDirectPainter* incrementalPainter = nullptr;
  QwtInterval xRange;
  int updateTimerId = -1;
  int numClasses = 0;
  std::vector<MEvent*> events;
  QVector<QPoint>* classMarkers = nullptr;
  MOverlay* overlay = nullptr;
  bool waveVisible = true;
  std::vector<bool> classVisible;
  std::vector<QwtPlotCurve*> classCurves;
  MList* eventList = nullptr;
  DisplaySync* displaySync = nullptr;
  uint64_t eventsTaken = 0;  // popped from the queue since the start
  uint64_t staleEvents = 0;
  int resyncCount = 0;
  bool trace = false;  // SC_TRACE_DISPLAY: every listed event on standard output
};

}  // namespace classification
