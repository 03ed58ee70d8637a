// The live waveform (a min/max envelope drawn incrementally), a checkable
// legend with the waveform and one entry per class, and the event markers.
// The window ticks it every 50 ms (it takes what the display ring holds) and
// hands it every classified event to place on its time axis.
#pragma once

#include "gui/display_config.h"
#include "audio/ringbuffer.h"
#include "gui/curve_data.h"
#include "gui/list.h"
#include "gui/overlay.h"
#include "processing/event_sink.h"

#include <qwt_interval.h>
#include <qwt_plot.h>

#include <QPoint>
#include <QVector>

#include <memory>
#include <optional>
#include <vector>

class QwtPlotCurve;
class QwtPlotDirectPainter;
class QwtPlotItem;

namespace classification {

class MPlot : public QwtPlot {
  Q_OBJECT

 public:
  MPlot(RingBuffer* ringBuffer, const DisplaySettings& settings, QWidget* parent = nullptr);
  ~MPlot() override;

  void setListPtr(MList* list);
  void replot() override;
  void setIntervalLength(double length);
  // The events on display, oldest first, with their places.
  const std::vector<PlacedEvent>& getEvents() const { return events; }
  void initGradient();

  // The waveform's update tick.
  void updatePlot();
  void shiftMarker(float s);

  // Events: while the display waits for the writer after emptying its ring
  // it cannot tell which events are past, and takes none.
  bool takesEvents() const;
  // Places an event on the axis and marks it; nothing when it belongs to the
  // past a resynchronisation dropped (counted, and told by eventsPlaced()).
  std::optional<PlacedEvent> place(std::shared_ptr<const ClassifiedRecord> record);
  // After a round of place(): the markers drawn, dropped events told.
  void eventsPlaced();

  // The writer's side of the display ring's overflow hand-over (see
  // MCurveData); without it an overflow is not resynchronised.
  void setDisplaySync(DisplaySync* sync);
  // How the detector judged every block: the threshold line is drawn from
  // it (none without).
  void setJudgements(const BlockJudgement* judged, int count);
  // Resynchronisations so far, and events dropped because the waveform they
  // belonged to was dropped with the past.
  int getResyncCount() const { return resyncCount; }
  uint64_t getStaleEvents() const { return staleEvents; }

  MCurveData* curveData() const;
  QwtPlotCurve* waveformCurve() const { return waveCurve; }
  // The threshold line: its upper half carries the legend entry, the lower
  // half follows it.
  QwtPlotCurve* thresholdCurve() const { return thresholdUp; }
  QwtPlotCurve* classCurve(int classId) const { return classCurves[static_cast<size_t>(classId)]; }
  // The legend entry of the unknown events; null for a model that never
  // says "none of these".
  QwtPlotCurve* unknownCurve() const { return unknownItem; }
  // The display's time of a block (absolute number).
  float coordinateOf(int64_t firstBlock) const;
  MOverlay* getOverlay() const { return overlay; }
  const QVector<QPoint>& markersOf(int classId) const { return classMarkers[classId]; }
  const QVector<QPoint>& unknownMarkers() const { return classMarkers[numClasses]; }
  bool isClassVisible(int classId) const { return classVisible[static_cast<size_t>(classId)]; }
  bool isUnknownVisible() const { return classVisible[static_cast<size_t>(numClasses)]; }
  int getDrawnCount() const { return drawnCount; }
  // The legend entry's checked state, as the user sees it.
  bool legendChecked(QwtPlotItem* item) const;
  // What a click on a legend entry does.
  void toggleFromLegend(QwtPlotItem* item, bool on);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private slots:
  void showCurve(QwtPlotItem* item, bool on);
  void legendItemChecked(const QVariant& itemInfo, bool on, int index);

 private:
  void appendMarker(const PlacedEvent& event);
  void clearMarkers();
  void dropToPresent();
  // Whether an event placed at x belongs to the past that a
  // resynchronisation dropped.
  bool isStale(float x) const;

  RingBuffer* ringBuffer;
  QwtPlotCurve* waveCurve = nullptr;
  int drawnCount = 0;
  QwtPlotCurve* thresholdUp = nullptr;
  QwtPlotCurve* thresholdDown = nullptr;
  int thresholdDrawn = 0;
  void refreshThreshold();
  QwtPlotDirectPainter* incrementalPainter = nullptr;
  QwtInterval xRange;
  int numClasses = 0;
  std::vector<PlacedEvent> events;
  // Markers and visibility per class, and after the classes one slot for the
  // unknown events.
  QVector<QPoint>* classMarkers = nullptr;
  MOverlay* overlay = nullptr;
  bool waveVisible = true;
  std::vector<bool> classVisible;
  std::vector<QwtPlotCurve*> classCurves;
  QwtPlotCurve* unknownItem = nullptr;
  MList* eventList = nullptr;
  DisplaySync* displaySync = nullptr;
  uint64_t eventsTaken = 0;  // handed to place() since the start
  uint64_t staleEvents = 0;
  uint64_t staleTold = 0;
  int resyncCount = 0;
  bool trace = false;  // SC_TRACE_DISPLAY: every listed event on standard output
};

}  // namespace classification
