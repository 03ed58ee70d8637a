/*
 * Shows the waveform read from the display ring on a Qwt plot whose time axis is centred on zero.
 * It adds the detection threshold as a mirrored pair of dashed curves, legend entries per class
 * and for unknown events, and an overlay of event markers. Each updatePlot does one of three
 * things: it starts over at the present after a resync, it shifts markers, list and waveform on a
 * page turn with a full replot, or it paints only the newly read points. Events are placed by
 * coordinate, kept in the order placed, turned into marker pixels for the overlay and handed on to
 * the list. Legend checks, whether clicked or keyed, all pass through showCurve, which keeps the
 * overlay, the list and the legend in step.
 */
#include "gui/plot.h"

#include "parameters/parameters.h"
#include "gui/display_config.h"
#include "segmentation/event.h"

#include <qwt_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_directpainter.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_layout.h>
#include <qwt_scale_map.h>
#include <qwt_series_data.h>

#include <QAction>
#include <QKeySequence>
#include <QLinearGradient>
#include <QResizeEvent>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace classification {

MPlot::MPlot(RingBuffer* ring, const DisplaySettings& settings, QWidget* parent)
    : QwtPlot(parent), ringBuffer(ring) {
  setFont(QFont("Times", 12, 75));
  // Paints the newly read stretch of a curve onto the canvas without a full replot; it is reset on
  // resize and deleted in the destructor.
  incrementalPainter = new QwtPlotDirectPainter();

  // Redrawing happens only through explicit replot calls, which also record how many points are on
  // screen.
  setAutoReplot(false);
  const double dispInterval = settings.shown.dispInterval;
  // An interval of 10 s gives -5 to 5; the list's left edge is the same -5.
  xRange = QwtInterval(-dispInterval * 0.5, dispInterval * 0.5);
  numClasses = std::max(0, settings.classes.numClasses);

  auto* plotCanvas = new QwtPlotCanvas();
  setCanvas(plotCanvas);
  plotCanvas->setPaintAttribute(QwtPlotCanvas::BackingStore, true);
  initGradient();
  plotLayout()->setAlignCanvasToScales(true);
  QwtText xTitle("Time [s]"), yTitle("Amplitude");
  xTitle.setFont(QFont("Times", 10));
  yTitle.setFont(QFont("Times", 10));
  setAxisTitle(QwtPlot::xBottom, xTitle);
  setAxisScale(QwtPlot::xBottom, xRange.minValue(), xRange.maxValue());
  setAxisTitle(QwtPlot::yLeft, yTitle);
  setAxisScale(QwtPlot::yLeft, -1.0, 1.0);

  auto* grid = new QwtPlotGrid();
  grid->setPen(Qt::gray, 0.0, Qt::DotLine);
  grid->enableX(true);
  grid->enableXMin(true);
  grid->enableY(true);
  grid->enableYMin(false);
  grid->attach(this);

  auto* legend = new QwtLegend();
  // Each entry is a checkbox; its checked signal is connected to legendItemChecked at the end of
  // the constructor.
  legend->setDefaultItemMode(QwtLegendData::Checkable);
  legend->setFont(QFont("Times", 12, 75));
  insertLegend(legend, QwtPlot::RightLegend);

  waveCurve = new QwtPlotCurve(QString::fromStdString(settings.waveform.name));
  waveCurve->setStyle(QwtPlotCurve::Lines);
  waveCurve->setPen(colorOf(settings.waveform.color), 0.0, Qt::SolidLine);
  waveCurve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
  waveCurve->setPaintAttribute(QwtPlotCurve::ClipPolygons, false);
  waveCurve->setData(new MCurveData(settings.capture, settings.shown));
  waveCurve->attach(this);

  // The detection threshold mirrored about the axis as the waveform's
  // envelope is: where the waveform pokes through, the block was loud enough
  // to count as sound.
  thresholdUp = new QwtPlotCurve("threshold");
  thresholdDown = new QwtPlotCurve("threshold");
  for (QwtPlotCurve* c : {thresholdUp, thresholdDown}) {
    c->setStyle(QwtPlotCurve::Lines);
    c->setPen(QColor(255, 230, 120), 0.0, Qt::DashLine);
    c->setPaintAttribute(QwtPlotCurve::ClipPolygons, false);
    // Both halves read the waveform's curve data, one with +1 and the other with -1 as sign.
    c->setData(new MThresholdLine(curveData(), c == thresholdUp ? 1.0 : -1.0));
    // One legend entry; set before attaching, when the entry is made.
    c->setItemAttribute(QwtPlotItem::Legend, c == thresholdUp);
    c->attach(this);
  }
  auto* thresholdKey = new QAction("show or hide the threshold", this);
  thresholdKey->setShortcut(QKeySequence("Ctrl+L"));
  thresholdKey->setShortcutContext(Qt::WindowShortcut);
  addAction(thresholdKey);
  connect(thresholdKey, &QAction::triggered, this,
          [this] { toggleFromLegend(thresholdUp, !legendChecked(thresholdUp)); });

  overlay = new MOverlay(canvas(), this, settings.classes);
  // One point list per class plus a last one for unknown events; the overlay reads them through
  // the pointer it is given.
  classMarkers = new QVector<QPoint>[static_cast<size_t>(numClasses) + 1];

  // One curve per class slot, with no data: these curves serve only as legend entries. Only the
  // slots with an entry get a title, a colour and a place in the legend.
  for (int i = 0; i < settings.classes.number; ++i) classCurves.push_back(new QwtPlotCurve(QString()));
  // Every slot, the unknown one included, starts visible.
  classVisible.assign(static_cast<size_t>(numClasses) + 1, true);
  for (const EventClass& entry : settings.classes.entries) {
    QwtPlotCurve* curve = classCurves[static_cast<size_t>(entry.classId)];
    curve->setTitle(QString::fromStdString(entry.name));
    curve->setPen(colorOf(entry.color), 0.0, Qt::SolidLine);
    curve->attach(this);
    // No list is set yet, so this reaches only the overlay and the legend; setListPtr brings the
    // list in step later.
    showCurve(curve, true);
  }
  // Only a model that can say "none of these" gets the entry: the legend of
  // any other stays as it was.
  if (settings.openSet) {
    unknownItem = new QwtPlotCurve(unknownName());
    unknownItem->setPen(unknownColor(), 0.0, Qt::SolidLine);
    unknownItem->attach(this);
    showCurve(unknownItem, true);
    // The legend's click, from the keyboard.
    auto* key = new QAction("show or hide unknown events", this);
    key->setShortcut(QKeySequence("Ctrl+U"));
    key->setShortcutContext(Qt::WindowShortcut);
    addAction(key);
    connect(key, &QAction::triggered, this, [this] { toggleFromLegend(unknownItem, !legendChecked(unknownItem)); });
  }
  waveVisible = true;
  showCurve(waveCurve, true);
  showCurve(thresholdUp, true);
  connect(legend, SIGNAL(checked(const QVariant&, bool, int)), this,
          SLOT(legendItemChecked(const QVariant&, bool, int)));
  // Any value of the variable turns on the per-event trace lines written by place.
  trace = qEnvironmentVariableIsSet("SC_TRACE_DISPLAY");
}

void MPlot::setJudgements(const BlockJudgement* judged, int count) {
  curveData()->setJudgements(judged, count);
  // The threshold depends on the judgements, so its lines are recomputed at once.
  refreshThreshold();
}

// Above the axis's end: a block judged against nothing draws no line.
void MPlot::refreshThreshold() {
  constexpr double kCeiling = 1.25;
  static_cast<MThresholdLine*>(thresholdUp->data())->refresh(kCeiling);
  static_cast<MThresholdLine*>(thresholdDown->data())->refresh(kCeiling);
}

void MPlot::setDisplaySync(DisplaySync* sync) {
  // Without a sync, isStale never drops an event.
  displaySync = sync;
  curveData()->setSync(sync);
}

MPlot::~MPlot() {
  delete incrementalPainter;
  for (QwtPlotCurve* c : classCurves) delete c;  // detaches
  delete unknownItem;
  delete thresholdUp;
  delete thresholdDown;
  delete[] classMarkers;
}

// Valid because the constructor gives the wave curve an MCurveData.
MCurveData* MPlot::curveData() const { return static_cast<MCurveData*>(waveCurve->data()); }

// A dark horizontal gradient that stretches across the canvas whatever its size.
void MPlot::initGradient() {
  QPalette palette = canvas()->palette();
  QLinearGradient gradient(0.0, 0.0, 1.0, 0.0);
  gradient.setCoordinateMode(QGradient::StretchToDeviceMode);
  gradient.setColorAt(0.0, QColor(28, 28, 28, 255));
  gradient.setColorAt(1.0, QColor(99, 99, 99, 255));
  palette.setBrush(QPalette::Window, QBrush(gradient));
  canvas()->setPalette(palette);
}

void MPlot::setListPtr(MList* list) {
  eventList = list;
  // Brings a newly given list up to the current legend choices and events, since the list may be
  // set after those have changed, as on a rebuild.
  eventList->updateVisibilityEvents(classVisible, events);
}

void MPlot::replot() {
  QwtPlot::replot();
  // Records what the full replot drew, so that updatePlot paints only the points added after it.
  drawnCount = static_cast<int>(curveData()->size());
  thresholdDrawn = static_cast<int>(thresholdUp->dataSize());
}

void MPlot::showEvent(QShowEvent* event) {
  QwtPlot::showEvent(event);
  replot();
}

void MPlot::setIntervalLength(double length) {
  // Keeps the left edge and moves the right one: from -5 to 5, a length of 6 gives -5 to 1. A
  // length that is not positive or is unchanged does nothing.
  if (length > 0.0 && length != xRange.width()) {
    xRange.setMaxValue(xRange.minValue() + length);
    setAxisScale(QwtPlot::xBottom, xRange.minValue(), xRange.maxValue());
    replot();
  }
}

void MPlot::updatePlot() {
  MCurveData* data = curveData();
  // Reads the ring into the curve data for the current range; the result says whether the display
  // turned to a new page.
  const bool turned = data->checkValues(ringBuffer, xRange.maxValue(), xRange.minValue());
  refreshThreshold();
  // A resync start takes precedence over a turn in the same call.
  if (data->takeResyncStart()) {
    dropToPresent();
  } else if (turned) {
    // Markers, placed events and list rows all move left by the same shift before the full replot.
    const float s = data->getTimeShift();
    shiftMarker(s);
    if (eventList) eventList->timeShift(s);
    replot();
  } else {
    const int n = static_cast<int>(data->size());
    if (n > drawnCount && waveVisible) {
      // Starts one point back so the new stroke joins the last drawn point: with 100 drawn and 140
      // read, points 99 to 139 are painted.
      const int from = drawnCount > 0 ? drawnCount - 1 : 0;
      // The clip is set only when the canvas paints through Qt's paint system rather than straight
      // on screen.
      if (!canvas()->testAttribute(Qt::WA_PaintOnScreen)) {
        const QRectF br = qwtBoundingRect(*data, from, n - 1);
        const QwtScaleMap xMap = canvasMap(waveCurve->xAxis());
        const QwtScaleMap yMap = canvasMap(waveCurve->yAxis());
        // Whole pixels around the new stroke, with room for antialiasing.
        const QRect clip = QwtScaleMap::transform(xMap, yMap, br).normalized().toAlignedRect().adjusted(-1, -1, 1, 1);
        incrementalPainter->setClipRegion(clip);
      }
      incrementalPainter->drawSeries(waveCurve, from, n - 1);
      drawnCount = n;
    }
    const int lines = static_cast<int>(thresholdUp->dataSize());
    // While the threshold is hidden, its new points still count as drawn below; showing it goes
    // through showCurve, which replots.
    if (lines > thresholdDrawn && thresholdUp->isVisible()) {
      const int from = thresholdDrawn > 0 ? thresholdDrawn - 1 : 0;
      if (!canvas()->testAttribute(Qt::WA_PaintOnScreen)) {
        QRectF br = qwtBoundingRect(*thresholdUp->data(), from, lines - 1);
        br = br.united(qwtBoundingRect(*thresholdDown->data(), from, lines - 1));
        const QRect clip = QwtScaleMap::transform(canvasMap(thresholdUp->xAxis()), canvasMap(thresholdUp->yAxis()), br)
                               .normalized()
                               .toAlignedRect()
                               .adjusted(-1, -1, 1, 1);
        incrementalPainter->setClipRegion(clip);
      }
      incrementalPainter->drawSeries(thresholdUp, from, lines - 1);
      incrementalPainter->drawSeries(thresholdDown, from, lines - 1);
    }
    thresholdDrawn = lines;
  }
}

float MPlot::coordinateOf(int64_t firstBlock) const {
  // The first block number is reduced modulo the display's block range to find its place: with a
  // range of 1000, block 2345 sits at 345.
  return curveData()->getCoordinate(firstBlock % curveData()->getBlockRange());
}

void MPlot::appendMarker(const PlacedEvent& event) {
  const ClassifiedRecord& r = *event.record;
  // A known event with a class id outside the classes gets no marker; unknown events go to the
  // slot after the classes.
  if (r.known && (r.classId < 0 || r.classId >= numClasses)) return;
  const int label = r.known ? r.classId : numClasses;
  const int x = static_cast<int>(transform(QwtPlot::xBottom, static_cast<double>(event.x)));
  // The line runs from just below the top of the amplitude axis to its bottom, in canvas pixels,
  // so these positions change when the plot is resized.
  const int yTop = static_cast<int>(transform(QwtPlot::yLeft, 0.97));
  const int yBottom = static_cast<int>(transform(QwtPlot::yLeft, -1.0));
  // Points go in pairs, top then bottom, and the overlay draws each pair as one line.
  classMarkers[label].append(QPoint(x, yTop));
  classMarkers[label].append(QPoint(x, yBottom));
}

void MPlot::clearMarkers() {
  for (int i = 0; i <= numClasses; ++i) classMarkers[i].clear();
}

// After an overflow of the display ring: what was shown is the past, and
// the events on it go with it; the display starts again at the present.
void MPlot::dropToPresent() {
  ++resyncCount;
  clearMarkers();
  events.clear();
  if (eventList) eventList->clear();
  // The overlay is given the marker array again and repainted, now with empty lists.
  overlay->setMarker(classMarkers);
  overlay->update();
  replot();
}

bool MPlot::isStale(float x) const {
  if (!displaySync) return false;
  // Announced before the block the display starts again with, or placed
  // beyond the present (it began before that block): its waveform is gone.
  return eventsTaken <= curveData()->releasedBeforeResync() || static_cast<double>(x) > xRange.maxValue();
}

// While a resync is pending, the window leaves records in the queue until a later tick.
bool MPlot::takesEvents() const { return !curveData()->resyncPending(); }

std::optional<PlacedEvent> MPlot::place(std::shared_ptr<const ClassifiedRecord> record) {
  // Counted before the stale check, so every record taken counts against the resync's released
  // count.
  ++eventsTaken;
  const float x = coordinateOf(record->firstBlock);
  if (isStale(x)) {
    ++staleEvents;
    // A stale event is counted for the report in eventsPlaced and handed to nobody.
    return std::nullopt;
  }
  if (trace) {
    const double t = static_cast<double>(x);
    // newest: the display's latest time; in a burst an event may come
    // before the waveform it sits on has been read (peaks -1).
    std::ostringstream line;
    line << "listed " << t << " block " << record->firstBlock % curveData()->getBlockRange() << " label "
         << record->classId << " peak " << curveData()->peakBetween(t, t + 0.1) << " before "
         << curveData()->peakBetween(t - 0.25, t - 0.03) << " newest " << curveData()->newestTime();
    writeLine(std::cout, line.str());
  }
  // Kept in the order placed; the returned copy shares the record with the stored one.
  events.push_back({std::move(record), x});
  appendMarker(events.back());
  return events.back();
}

void MPlot::eventsPlaced() {
  // Reports only the stale events since the last report, once per batch: 7 counted with 4 already
  // told prints 3.
  if (staleEvents > staleTold)
    std::cerr << "soundclassifier: " << staleEvents - staleTold << " events of the dropped past classified but not shown"
              << std::endl;
  staleTold = staleEvents;
  // The overlay is repainted once per batch rather than once per event.
  overlay->setMarker(classMarkers);
  overlay->update();
}

void MPlot::shiftMarker(float s) {
  clearMarkers();
  std::vector<PlacedEvent> stay;
  for (PlacedEvent& e : events) {
    // Every event moves left by the shift, and only those still right of the axis's left end keep
    // a place and a marker. With an axis from -5, an event at -4.5 shifted by 1 goes to -5.5 and
    // is dropped.
    e.x -= s;
    if (static_cast<double>(e.x) > xRange.minValue()) {
      appendMarker(e);
      stay.push_back(std::move(e));
    }
  }
  events = std::move(stay);
  overlay->setMarker(classMarkers);
  overlay->update();
}

void MPlot::resizeEvent(QResizeEvent* event) {
  // The direct painter's state belongs to the old canvas size.
  incrementalPainter->reset();
  QwtPlot::resizeEvent(event);
  // The axis maps follow the new size only after the layout has run.
  updateLayout();
  clearMarkers();
  // Marker pixels depend on the canvas size, so all of them are rebuilt from the events' times.
  for (const PlacedEvent& e : events) appendMarker(e);
  overlay->resize(event->size());
  overlay->setMarker(classMarkers);
  overlay->update();
}

void MPlot::showCurve(QwtPlotItem* item, bool on) {
  // The two threshold halves are shown and hidden together.
  if (item == thresholdUp) {
    thresholdUp->setVisible(on);
    thresholdDown->setVisible(on);
    replot();
  } else if (item == waveCurve) {
    waveVisible = on;
    // Reset so that the replot below sets a fresh count of drawn points.
    drawnCount = 0;
    waveCurve->setVisible(on);
    replot();
  } else if (item != nullptr && item == unknownItem) {
    classVisible[static_cast<size_t>(numClasses)] = on;
    overlay->setVisibilityMarker(classVisible);
    if (eventList) eventList->updateVisibilityEvents(classVisible, events);
  } else {
    // A class curve is found by pointer; an item found nowhere leaves visibility as it is, but the
    // overlay and list are still refreshed.
    for (int i = 0; i < numClasses; ++i) {
      if (classCurves[static_cast<size_t>(i)] == item) {
        classVisible[static_cast<size_t>(i)] = on;
        break;
      }
    }
    overlay->setVisibilityMarker(classVisible);
    if (eventList) eventList->updateVisibilityEvents(classVisible, events);
  }
  // Keeps the legend's check in step when the change came from code or a key rather than a click.
  if (auto* lg = qobject_cast<QwtLegend*>(legend()))
    if (auto* label = qobject_cast<QwtLegendLabel*>(lg->legendWidget(itemToInfo(item))))
      label->setChecked(on);
}

void MPlot::legendItemChecked(const QVariant& itemInfo, bool on, int) {
  // The index argument is not used.
  showCurve(infoToItem(itemInfo), on);
}

bool MPlot::legendChecked(QwtPlotItem* item) const {
  if (auto* lg = qobject_cast<const QwtLegend*>(legend()))
    if (auto* label = qobject_cast<QwtLegendLabel*>(lg->legendWidget(itemToInfo(item))))
      return label->isChecked();
  // An item without a legend label reads as unchecked.
  return false;
}

void MPlot::toggleFromLegend(QwtPlotItem* item, bool on) {
  auto* lg = qobject_cast<QwtLegend*>(legend());
  if (!lg) return;
  if (auto* label = qobject_cast<QwtLegendLabel*>(lg->legendWidget(itemToInfo(item)))) {
    // What a mouse click does: the label emits, the legend maps it to the item.
    label->setChecked(on);
    emit lg->checked(itemToInfo(item), on, 0);
  }
}

}  // namespace classification
