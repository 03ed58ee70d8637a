// The window without a display: the real MainWindow on the shipped
// configuration, a display ring and a classified queue filled by the test.
#include "gui/curve_data.h"
#include "gui/display_config.h"
#include "gui/list.h"
#include "gui/main_window.h"
#include "gui/plot.h"
#include "segmentation/detector.h"
#include "tests/support/keys.h"
#include "tests/support/qt_app.h"
#include "tests/support/shown_window.h"
#include "tests/support/testconfig.h"

#include <qwt_abstract_legend.h>
#include <qwt_legend_label.h>
#include <qwt_plot_curve.h>

#include <QAction>
#include <QDockWidget>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <QApplication>
#include <QImage>
#include <QStandardItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace classification;
using sctest::DisplayRing;
using sctest::ShownWindow;
using sctest::event;
using sctest::shipped;

namespace {

::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new sctest::QtOffscreen);

std::vector<QString> column(MList* list, int c) {
  std::vector<QString> out;
  for (int r = 0; r < list->getModel()->rowCount(); ++r) out.push_back(list->getModel()->item(r, c)->text());
  return out;
}

}  // namespace

// The shipped display: 44.1 kHz in blocks of 512, 5 s shown, 16 samples a point.
const CaptureKeys kCapture{512, 44100, 20};
const DisplayKeys kShown{5.0, 16};

TEST(CurveData, SettingsOfTheDefaultDisplay) {
  const DisplaySettings shippedDisplay = readDisplaySettings(shipped().userRoot(), shipped().systemRoot());
  EXPECT_EQ(shippedDisplay.capture.nBlock, kCapture.nBlock);
  EXPECT_EQ(shippedDisplay.capture.fs, kCapture.fs);
  EXPECT_EQ(shippedDisplay.shown.dispInterval, kShown.dispInterval);
  EXPECT_EQ(shippedDisplay.shown.m, kShown.m);
  MCurveData d(kCapture, kShown);
  EXPECT_EQ(d.getHalfSpan(), 2.5f);
  EXPECT_EQ(d.getHalfSpanValues(), 13782);
  EXPECT_EQ(d.getValuesPerBlock(), 64);
  EXPECT_EQ(d.getBlockRange(), 861);
  EXPECT_EQ(d.getBlocksShown(), 432);
  MDetector detector(shipped().userRoot(), shipped().systemRoot());
  EXPECT_EQ(detector.blockRange(), d.getBlockRange());
}

TEST(CurveData, EmptyRingWrappedRegionsAndPageTurns) {
  MCurveData d(kCapture, kShown);
  DisplayRing ring;
  EXPECT_FALSE(d.checkValues(&ring.rb, 2.5, -2.5));
  EXPECT_EQ(d.size(), 0u);
  // Value 0 belongs to block 1.
  EXPECT_FLOAT_EQ(d.getCoordinate(1), 0.0f);
  EXPECT_FLOAT_EQ(d.getCoordinate(11), 10 * 64 * 16 / 88200.0f);
  EXPECT_FLOAT_EQ(d.getCoordinate(0), 860 * 64 * 16 / 88200.0f);  // firstBlock - 1 wraps
  ring.blocks(215);  // 13760 values: the newest pair is just short of 2.5 s
  EXPECT_FALSE(d.checkValues(&ring.rb, 2.5, -2.5));
  EXPECT_EQ(d.size(), 13760u);
  EXPECT_DOUBLE_EQ(d.sample(2).x(), 16 / 44100.0);
  EXPECT_EQ(d.sample(3).x(), d.sample(2).x());
  ring.blocks(1);
  EXPECT_TRUE(d.checkValues(&ring.rb, 2.5, -2.5));  // first page turn: nothing dropped
  EXPECT_EQ(d.size(), 13824u);
  EXPECT_EQ(d.getXOrigin(), -2.5);
  EXPECT_FLOAT_EQ(d.getTimeShift(), 13782 * 16 / 88200.0f);
  EXPECT_EQ(d.getFirstBlock(), 1);
  ring.blocks(215);
  EXPECT_TRUE(d.checkValues(&ring.rb, 2.5, -2.5));  // second: the older half goes
  EXPECT_LT(d.sample(0).x(), -2.5 + 2 * 16 / 44100.0);
  EXPECT_GE(d.sample(0).x(), -2.5 - 1e-9);
  EXPECT_NEAR(d.getTimeShift(), 2.5, 2 * 16 / 44100.0);
  EXPECT_GT(d.getFirstBlock(), 1);
  // A block whose first values were dropped is placed where the next begins.
  const int first = d.getFirstBlock();
  if (d.getBlockOffset() != 0) {
    EXPECT_EQ(d.getCoordinate(first), d.getCoordinate(first + 1));
  }
  // The read regions wrap: the point after region 1 is region 2's first.
  DisplayRing wrap;
  MCurveData w(kCapture, kShown);
  std::vector<float> filler(512 * 1000, 0.0f);
  for (int i = 0; i < 1023; ++i) WriteRingBuffer_gui(&wrap.rb, filler.data(), 64, 16);
  AdvanceRingBufferReadIndex(&wrap.rb, 1023 * 64);
  wrap.blocks(2);
  EXPECT_FALSE(w.checkValues(&wrap.rb, 2.5, -2.5));
  ASSERT_EQ(w.size(), 128u);
  EXPECT_EQ(w.sample(64).y(), wrap.storage[0]);
  EXPECT_EQ(w.sample(127).y(), wrap.storage[63]);
  EXPECT_EQ(w.sample(63).y(), wrap.storage[65535]);
}

// A detector on the shipped documents fed a quiet room, a slightly louder
// stretch and a few loud blocks, read as the window reads it: the waveform
// reaches over the threshold line in exactly the blocks the segmentation
// judged louder than its threshold, and nowhere before it has one.
TEST(ThresholdLine, TheWaveformCrossesItExactlyWhereTheSegmentationHeardSound) {
  MDetector detector(shipped().userRoot(), shipped().systemRoot());
  const CallbackContext& ctx = detector.callbackContext();
  MCurveData d(kCapture, kShown);
  d.setJudgements(ctx.judged, ctx.judgedSlots);
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.002f);
  std::vector<float> block(512);
  std::vector<bool> active, initial;
  auto feed = [&](int n, float gain) {
    for (int b = 0; b < n; ++b) {
      initial.push_back(detector.segmentation().inspect().initial);
      for (float& x : block) x = gain * noise(rng);
      detector.feed(block.data());
      active.push_back(detector.segmentation().inspect().active);
    }
  };
  feed(130, 1.0f);
  feed(30, 1.6f);
  feed(4, 150.0f);
  feed(46, 1.0f);  // 210 blocks: no page turn yet
  EXPECT_FALSE(d.checkValues(detector.displayRing(), 2.5, -2.5));
  std::vector<QPointF> steps;
  d.thresholdSteps(steps, 1.25);
  ASSERT_EQ(steps.size(), 2 * active.size());
  int crossedInRoom = 0, crossedLoud = 0, measuring = 0;
  for (size_t j = 0; j < active.size(); ++j) {
    double peak = 0;
    for (size_t v = 64 * j; v < 64 * (j + 1); ++v) peak = std::max(peak, std::fabs(d.sample(v).y()));
    const double line = steps[2 * j].y();
    EXPECT_EQ(steps[2 * j + 1].y(), line);
    EXPECT_DOUBLE_EQ(steps[2 * j].x(), d.sample(64 * j).x());
    if (initial[j]) {
      ++measuring;
      EXPECT_EQ(line, 1.25) << j;  // off the axis: no line while the background is measured
      continue;
    }
    EXPECT_LT(line, 1.0) << j;
    EXPECT_EQ(peak > line, active[j]) << "block " << j << " peak " << peak << " line " << line;
    if (j < 130) crossedInRoom += peak > line;
    if (j >= 160 && j < 164) crossedLoud += peak > line;
  }
  EXPECT_GT(measuring, 40);
  EXPECT_EQ(crossedInRoom, 0);
  EXPECT_EQ(crossedLoud, 4);
  // What arrived, for "too quiet": its length and its loudest block over the
  // background; a quiet stretch after it is quiet.
  const MCurveData::Arrivals all = d.takeArrivals();
  EXPECT_NEAR(all.seconds, 210 * 512 / 44100.0, 1e-9);
  EXPECT_GT(all.loudest, 1000.0);
  EXPECT_TRUE(all.crossed);
  feed(3, 1.0f);
  d.checkValues(detector.displayRing(), 2.5, -2.5);
  const MCurveData::Arrivals quiet = d.takeArrivals();
  EXPECT_NEAR(quiet.seconds, 3 * 512 / 44100.0, 1e-9);
  EXPECT_GT(quiet.loudest, 0.0);
  EXPECT_LT(quiet.loudest, 4.0);
  EXPECT_FALSE(quiet.crossed);
}

TEST(CurveData, BlockWindowValidation) {
  MCurveData d(kCapture, kShown);
  EXPECT_TRUE(d.validateBlockNum(1));
  EXPECT_TRUE(d.validateBlockNum(433));
  EXPECT_FALSE(d.validateBlockNum(434));
}

struct WithDisplayRing {
  DisplayRing ring;
};

class WindowTest : public ::testing::Test, protected WithDisplayRing, protected ShownWindow {
 protected:
  WindowTest() : ShownWindow(&ring.rb) {}
};

TEST_F(WindowTest, EventsBecomeRowsNewestFirstAndMarkers) {
  EXPECT_TRUE(plot->legendChecked(plot->waveformCurve()));
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(plot->legendChecked(plot->classCurve(c)));
  EXPECT_EQ(plot->classCurve(2)->title().text(), "cough");
  ring.blocks(50);
  tick();  // nothing queued: no rows
  EXPECT_EQ(list->getRowCount(), 0);
  EXPECT_EQ(plot->getDrawnCount(), 50 * 64);
  queue.push(event(10, 0));
  queue.push(event(30, 2));
  queue.push(event(45, 1));
  tick();
  ASSERT_EQ(list->getRowCount(), 3);
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"knock", "cough", "clap"}));
  EXPECT_EQ(column(list, 0)[0], MList::formatTime(coordinateOf(45)));
  EXPECT_EQ(column(list, 0)[2], MList::formatTime(9 * 64 * 16 / 88200.0f));
  EXPECT_EQ(plot->markersOf(0).size(), 2);
  EXPECT_EQ(plot->markersOf(0)[0].x(), static_cast<int>(plot->transform(QwtPlot::xBottom, coordinateOf(10))));
  EXPECT_EQ(plot->markersOf(3).size(), 0);
  EXPECT_TRUE(queue.empty());
}

TEST_F(WindowTest, TheEventsScoreIsTheClassCellsToolTip) {
  ring.blocks(50);
  ClassifiedRecord scored = event(20, 1);
  scored.score = 0.916f;
  queue.push(event(10, 0));  // never scored
  queue.push(scored);
  tick();
  ASSERT_EQ(list->getRowCount(), 2);
  EXPECT_EQ(list->getModel()->item(0, 1)->toolTip(), "score 0.92");
  EXPECT_EQ(list->getModel()->item(1, 1)->toolTip(), "");
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"knock", "clap"}));  // the text as before
}

namespace {
ClassifiedRecord unknownEvent(int64_t firstBlock, int label, float margin) {
  ClassifiedRecord r = event(firstBlock, label);
  r.known = false;
  r.margin = margin;
  return r;
}

QColor iconColor(const QStandardItem* item) {
  return item->icon().pixmap(8, 8).toImage().pixelColor(4, 4);
}
}  // namespace

// A model without an open-set decision: no legend entry, and the window as it was.
TEST_F(WindowTest, AnUnknownEventIsAGreyUnknownRowAndMarkerBesideItsClass) {
  EXPECT_EQ(plot->unknownCurve(), nullptr);
  ring.blocks(50);
  ClassifiedRecord scored = unknownEvent(30, 1, -0.4f);
  scored.score = 0.97f;
  queue.push(event(10, 1));
  queue.push(scored);
  queue.push(unknownEvent(40, 2, std::nanf("")));
  tick();
  ASSERT_EQ(list->getRowCount(), 3);
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"unknown", "unknown", "knock"}));
  EXPECT_EQ(iconColor(list->getModel()->item(0, 0)), unknownColor());
  EXPECT_EQ(iconColor(list->getModel()->item(2, 0)), QColor("#3cb44b"));
  EXPECT_EQ(list->getModel()->item(1, 1)->toolTip(), "score 0.97; nearest knock, margin -0.40");
  EXPECT_EQ(list->getModel()->item(0, 1)->toolTip(), "nearest cough");
  // Their own markers, not their class's.
  EXPECT_EQ(plot->markersOf(1).size(), 2);
  EXPECT_EQ(plot->markersOf(2).size(), 0);
  ASSERT_EQ(plot->unknownMarkers().size(), 4);
  EXPECT_EQ(plot->unknownMarkers()[0].x(), static_cast<int>(plot->transform(QwtPlot::xBottom, coordinateOf(30))));
  plot->getOverlay()->repaint();
  EXPECT_EQ(plot->getOverlay()->getLinesDrawn()[1], 1);
  EXPECT_EQ(plot->getOverlay()->getLinesDrawn().back(), 2);
  EXPECT_EQ(plot->getOverlay()->getClassColors().back(), unknownColor());
  // Hiding their class does not hide them.
  plot->toggleFromLegend(plot->classCurve(1), false);
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"unknown", "unknown"}));
}

class OpenSetWindowTest : public ::testing::Test, protected WithDisplayRing, protected ShownWindow {
 protected:
  OpenSetWindowTest() : ShownWindow(&ring.rb, true) {}
};

TEST_F(OpenSetWindowTest, TheLegendsUnknownEntrySwitchesUnknownEventsAlone) {
  ASSERT_NE(plot->unknownCurve(), nullptr);
  EXPECT_EQ(plot->unknownCurve()->title().text(), "unknown");
  EXPECT_TRUE(plot->legendChecked(plot->unknownCurve()));
  for (int c = 0; c < 4; ++c) EXPECT_EQ(plot->classCurve(c)->title().text(), QString::fromStdString(sctest::shippedDisplay().classes.of(c).name));
  ring.blocks(50);
  queue.push(event(10, 0));
  queue.push(unknownEvent(20, 0, -1.f));
  tick();
  ASSERT_EQ(list->getRowCount(), 2);
  plot->toggleFromLegend(plot->unknownCurve(), false);
  EXPECT_FALSE(plot->isUnknownVisible());
  EXPECT_TRUE(plot->isClassVisible(0));
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"clap"}));
  plot->getOverlay()->repaint();
  EXPECT_EQ(plot->getOverlay()->getLinesDrawn().back(), 0);
  EXPECT_EQ(plot->getOverlay()->getLinesDrawn()[0], 1);
  // Arriving while hidden: not listed, but kept for when they are shown again.
  queue.push(unknownEvent(30, 3, -0.2f));
  tick();
  EXPECT_EQ(list->getRowCount(), 1);
  plot->toggleFromLegend(plot->unknownCurve(), true);
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"unknown", "unknown", "clap"}));
  // Ctrl+U does what the entry's click does.
  QAction* key = sctest::actionFor(plot, QKeySequence("Ctrl+U"));
  ASSERT_NE(key, nullptr);
  key->trigger();
  EXPECT_FALSE(plot->legendChecked(plot->unknownCurve()));
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"clap"}));
  key->trigger();
  EXPECT_TRUE(plot->isUnknownVisible());
  // And the class entry leaves them alone.
  plot->toggleFromLegend(plot->classCurve(0), false);
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"unknown", "unknown"}));
}

TEST_F(WindowTest, LegendHidesAndRestoresAClass) {
  ring.blocks(20);
  queue.push(event(5, 1));
  queue.push(event(12, 0));
  queue.push(event(18, 1));
  tick();
  ASSERT_EQ(list->getRowCount(), 3);
  plot->toggleFromLegend(plot->classCurve(1), false);
  EXPECT_FALSE(plot->isClassVisible(1));
  EXPECT_FALSE(plot->legendChecked(plot->classCurve(1)));
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"clap"}));
  EXPECT_EQ(plot->getEvents().size(), 3u);
  plot->getOverlay()->repaint();
  EXPECT_EQ(plot->getOverlay()->getLinesDrawn()[1], 0);
  EXPECT_EQ(plot->getOverlay()->getLinesDrawn()[0], 1);
  // Checked again after a page turn: the rows return at their shifted times.
  ring.blocks(200);
  tick();
  plot->toggleFromLegend(plot->classCurve(1), true);
  ASSERT_EQ(list->getRowCount(), 3);
  EXPECT_EQ(column(list, 1), (std::vector<QString>{"knock", "clap", "knock"}));
  EXPECT_EQ(column(list, 0)[0], MList::formatTime(plot->getEvents()[2].x));
  EXPECT_LT(plot->getEvents()[2].x, 0.0f);
  plot->getOverlay()->repaint();
  EXPECT_EQ(plot->getOverlay()->getLinesDrawn()[1], 2);
  // The threshold's one entry (and its key) switches both halves of the line.
  int thresholdEntries = 0;
  for (const QwtLegendLabel* label : plot->legend()->findChildren<QwtLegendLabel*>())
    thresholdEntries += label->data().title().text() == "threshold";
  EXPECT_EQ(thresholdEntries, 1);
  EXPECT_TRUE(plot->thresholdCurve()->isVisible());
  ASSERT_NE(sctest::actionFor(plot, QKeySequence("Ctrl+L")), nullptr);
  sctest::actionFor(plot, QKeySequence("Ctrl+L"))->trigger();
  EXPECT_FALSE(plot->thresholdCurve()->isVisible());
  EXPECT_FALSE(plot->legendChecked(plot->thresholdCurve()));
  plot->toggleFromLegend(plot->thresholdCurve(), true);
  EXPECT_TRUE(plot->thresholdCurve()->isVisible());
  // The waveform entry switches the curve.
  plot->toggleFromLegend(plot->waveformCurve(), false);
  EXPECT_FALSE(plot->waveformCurve()->isVisible());
  plot->toggleFromLegend(plot->waveformCurve(), true);
  EXPECT_TRUE(plot->waveformCurve()->isVisible());
}

TEST_F(WindowTest, PageTurnsShiftTimesAndDropOldEvents) {
  ring.blocks(100);
  queue.push(event(2, 0));
  queue.push(event(60, 1));
  tick();
  const QString before = column(list, 0)[0];
  ring.blocks(120);  // past the right end: first page turn
  tick();
  const float shift = plot->curveData()->getTimeShift();
  ASSERT_EQ(list->getRowCount(), 2);
  EXPECT_EQ(column(list, 0)[0], MList::formatTime(before.toFloat() - shift));
  EXPECT_EQ(plot->getEvents().size(), 2u);
  ring.blocks(100);  // the event of block 2 reaches the left end
  tick();
  ring.blocks(120);
  tick();
  EXPECT_EQ(plot->getEvents().size(), 0u);
  EXPECT_EQ(list->getRowCount(), 0);
  EXPECT_EQ(plot->markersOf(0).size(), 0);
}

TEST_F(WindowTest, ResizeKeepsMarkersAtTheirTimes) {
  ring.blocks(100);
  queue.push(event(40, 2));
  tick();
  const int x800 = plot->markersOf(2)[0].x();
  window.resize(1200, 500);
  QApplication::processEvents();
  const int x1200 = plot->markersOf(2)[0].x();
  EXPECT_NE(x800, x1200);
  EXPECT_EQ(x1200, static_cast<int>(plot->transform(QwtPlot::xBottom, coordinateOf(40))));
  EXPECT_EQ(plot->getOverlay()->size(), plot->size());
}

// A side panel opens beside the plot: the window grows by its width and, as
// far as the screen allows, to its whole height, so that nothing of it is
// below the fold; closed, the window is as before.
TEST_F(WindowTest, ASidePanelOpensBesideAndWholeAndClosesBackToTheWindow) {
  auto* panel = new QDockWidget("tall", &window);
  auto* scroll = new QScrollArea(panel);
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  body->setMinimumSize(200, 40);
  auto* layout = new QVBoxLayout(body);
  for (int i = 0; i < 16; ++i) layout->addWidget(new QPushButton(QString("part %1").arg(i), body));
  scroll->setWidget(body);
  panel->setWidget(scroll);
  window.addSidePanel(panel, QKeySequence(Qt::Key_F9), "tall panel");
  const QSize before = window.size();
  const QRect screen = window.windowHandle()->screen()->availableGeometry();
  const int screenHeight = screen.height();
  window.move(screen.left() + 300, screen.top());  // grown from here it would run past the right edge
  QTest::keyClick(&window, Qt::Key_F9);
  QApplication::processEvents();
  ASSERT_TRUE(panel->isVisible());
  if (window.frameGeometry().width() <= screen.width())
    EXPECT_TRUE(screen.contains(window.frameGeometry()));
  else
    EXPECT_EQ(window.frameGeometry().left(), screen.left());
  EXPECT_GE(window.width(), before.width());  // the offscreen screen is only 800 wide
  EXPECT_GT(window.height(), before.height());
  EXPECT_LE(window.height(), std::max(before.height(), screenHeight));
  if (body->sizeHint().height() + 60 < screenHeight) {
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
  }
  QTest::keyClick(&window, Qt::Key_F9);
  QTest::qWait(50);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(window.size(), before);
}

TEST_F(WindowTest, ScreenshotWithThreeClasses) {
  ring.blocks(180);
  for (int i = 0; i < 9; ++i) queue.push(event(8 + 19 * i, i % 3));
  tick();
  QApplication::processEvents();
  const QString path = QString(SC_BINARY_DIR) + "/gui_window.png";
  EXPECT_TRUE(window.grab().save(path));
  RecordProperty("screenshot", path.toStdString());
}

TEST(DisplayConfig, RelationsWithTheModelAreChecked) {
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"Number below NumClasses", R"(<Events Number="3"><E Name="a" ClassId="0"><Color Value="red"/></E><E Name="b" ClassId="1"><Color Value="red"/></E><E Name="c" ClassId="2"><Color Value="red"/></E></Events>)"},
      {"ClassId out of range", R"(<Events Number="4"><E Name="a" ClassId="4"><Color Value="red"/></E></Events>)"},
      {"duplicate ClassId", R"(<Events Number="4"><E Name="a" ClassId="0"><Color Value="red"/></E><E Name="a" ClassId="0"><Color Value="red"/></E></Events>)"},
      {"class without entry", R"(<Events Number="4"><E Name="a" ClassId="0"><Color Value="red"/></E><E Name="b" ClassId="1"><Color Value="red"/></E><E Name="c" ClassId="3"><Color Value="red"/></E></Events>)"},
  };
  for (const auto& [what, events] : bad) {
    std::string user = sctest::userDocument();
    const size_t a = user.find("<Events"), b = user.find("</Events>") + 9;
    user.replace(a, b - a, events);
    const sctest::Document u(user), s(sctest::systemDocument());
    EXPECT_THROW(readDisplaySettings(u.root(), s.root()), ConfigError) << what;
  }
  const sctest::Document u(sctest::userDocument({{"GraphicalUserInterface/M", "3"}})), s(sctest::systemDocument());
  EXPECT_THROW(readDisplaySettings(u.root(), s.root()), ConfigError);  // 3 does not divide 4
}

TEST(ListText, SixSignificantDigits) {
  for (const auto& [seconds, text] : std::vector<std::pair<double, QString>>{
           {0.5, "0.5"}, {1.234567, "1.23457"}, {0.00001, "1e-05"}, {-2.25, "-2.25"},
           {static_cast<double>(1.23457f - 0.5f), "0.73457"}})
    EXPECT_EQ(MList::formatTime(seconds), text) << seconds;
}

namespace {
// A display ring written as the audio callback writes it, with the overflow
// hand-over, read by a window that takes part in it.
struct SyncedDisplay {
  SyncedDisplay() : storage(65536) {
    InitializeRingBuffer(&ctx.displayRing, 8, 65536, storage.data());
    ctx.displayStorage = storage.data();
    ctx.decimation = 16;
  }
  // n blocks of 512 samples: silence, or a burst where loud.
  void blocks(int n, bool loud = false) {
    std::vector<float> block(512, 0.0f);
    if (loud)
      for (int i = 0; i < 512; ++i) block[i] = 0.5f * std::sin(0.1f * i);
    for (int b = 0; b < n; ++b) {
      number = (number + 1) % 861;
      writeDisplayBlock(&ctx, block.data(), 64, number, released);
    }
  }
  CallbackContext ctx;
  std::vector<double> storage;
  int number = 0;  // the segmentation's block number of the last block
  uint64_t released = 0;
};
}  // namespace

// A stall longer than the display ring holds (the ring overflows): the
// display drops to the present, the events of the past go with it, and the
// events after it are placed by their block numbers again.
TEST(DisplayResync, OverflowDropsToThePresentAndPlacesLaterEventsRight) {
  SyncedDisplay d;
  ShownWindow w(&d.ctx.displayRing);
  MPlot* plot = w.plot;
  MList* list = w.list;
  plot->setDisplaySync(&d.ctx.display);
  d.blocks(100);
  w.queue.push(event(50, 0));
  d.released = 1;
  w.tick();
  ASSERT_EQ(list->getRowCount(), 1);
  EXPECT_EQ(plot->getResyncCount(), 0);

  // The window stalls while 1500 blocks arrive (the ring holds 1024) and
  // three events are announced; what came after the overflow is dropped.
  for (int k = 0; k < 3; ++k) {
    d.blocks(300);
    w.queue.push(event(d.number - 10, 1));
    ++d.released;
  }
  d.blocks(600);
  EXPECT_EQ(d.ctx.display.overflows.load(), 1u);
  w.tick();  // the past is dropped: nothing shown, nothing listed
  EXPECT_EQ(plot->getResyncCount(), 1);
  EXPECT_EQ(list->getRowCount(), 0);
  EXPECT_EQ(plot->curveData()->size(), 0u);
  EXPECT_FALSE(w.queue.empty());  // the display cannot yet tell which events are past
  w.tick();
  EXPECT_EQ(plot->curveData()->size(), 0u);

  // The writer resumes: the display starts a fresh page at that block.
  d.blocks(1);
  const int resume = d.number;
  d.blocks(9);
  d.blocks(10, true);  // a sound at the 11th block after the resumption
  d.blocks(20);
  w.queue.push(event(resume + 10, 2));
  ++d.released;
  w.tick();
  EXPECT_EQ(plot->getStaleEvents(), 3u);
  ASSERT_EQ(list->getRowCount(), 1);
  const float at = 10 * 64 * 16 / 88200.0f;  // 10 blocks from the display's first value
  EXPECT_FLOAT_EQ(plot->curveData()->getCoordinate(resume + 10), at);
  EXPECT_EQ(column(list, 0)[0], MList::formatTime(at));
  EXPECT_EQ(column(list, 1)[0], "cough");
  ASSERT_EQ(plot->markersOf(2).size(), 2);
  EXPECT_EQ(plot->markersOf(2)[0].x(), static_cast<int>(plot->transform(QwtPlot::xBottom, at)));
  // The marker sits on the sound in the waveform, silence before it.
  EXPECT_GT(plot->curveData()->peakBetween(at, at + 0.1), 0.4);
  EXPECT_EQ(plot->curveData()->peakBetween(at - 0.1, at - 0.01), 0.0);
  EXPECT_EQ(plot->markersOf(1).size(), 0);
}

// Without the hand-over (tests, tools) a full ring just takes nothing more,
// as before; the writer never blocks.
TEST(DisplayResync, WriterWaitsForTheReaderAfterAnOverflow) {
  SyncedDisplay d;
  d.blocks(1024);
  EXPECT_EQ(GetRingBufferReadAvailable(&d.ctx.displayRing), 65536);
  EXPECT_EQ(d.ctx.display.state.load(), DisplaySync::kWriting);
  d.blocks(5);
  EXPECT_EQ(d.ctx.display.state.load(), DisplaySync::kOverflowed);
  // The reader empties the ring and says so; the next block is written
  // first and names itself.
  AdvanceRingBufferReadIndex(&d.ctx.displayRing, 65536);
  d.ctx.display.state.store(DisplaySync::kEmptied);
  d.released = 7;
  d.blocks(1);
  EXPECT_EQ(d.ctx.display.state.load(), DisplaySync::kWriting);
  EXPECT_EQ(d.ctx.display.resumeBlock.load(), d.number);
  EXPECT_EQ(d.ctx.display.releasedBefore.load(), 7u);
  EXPECT_EQ(GetRingBufferReadAvailable(&d.ctx.displayRing), 64);
  EXPECT_EQ(d.ctx.display.overflows.load(), 1u);
}
