// The history of the last events: what a row says, how much it keeps, the
// event log it starts from, and that it outlives a reload of the window.
#include "gui/history.h"
#include "gui/display_config.h"
#include "gui/main_window.h"
#include "tests/support/files.h"
#include "tests/support/keys.h"
#include "tests/support/qt_app.h"
#include "tests/support/shown_window.h"
#include "tests/support/testconfig.h"
#ifdef SC_HISTORY_WITH_LOG
#include "outputs/event_log.h"
#endif

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace classification;

namespace {

::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new sctest::QtOffscreen);

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// clap 0 (MinScore 0.5), knock 1.
EventClasses twoClasses() {
  EventClasses c;
  c.number = 2;
  c.entries.push_back({0, "clap", "red", 0.5, -1});
  c.entries.push_back({1, "knock", "blue", 0, -1});
  return c;
}

ClassifiedRecord heard(int label, float score, bool known = true, size_t samples = 100) {
  ClassifiedRecord r;
  r.classId = label;
  r.score = score;
  r.known = known;
  r.onsetTime = std::chrono::system_clock::now();
  r.samples.assign(samples, 0.25f);
  r.sampleRate = 44100;
  return r;
}

QString cell(const HistoryModel& m, int row, int column) {
  return m.data(m.index(row, column), Qt::DisplayRole).toString();
}

}  // namespace

TEST(History, RowsSayClassScoreAndWhetherActedOnNewestFirst) {
  HistoryModel m(nullptr, 3);
  m.setClasses(twoClasses());
  m.add(heard(0, 0.49f));  // below clap's MinScore: shown, not acted on
  m.add(heard(0, 0.5f));   // at it: acted on
  m.add(heard(1, kNaN));   // no score is no reason to hold back
  ASSERT_EQ(m.rowCount(), 3);
  EXPECT_EQ(cell(m, 0, HistoryModel::kClass), "knock");
  EXPECT_EQ(cell(m, 0, HistoryModel::kScore), "-");
  EXPECT_EQ(cell(m, 0, HistoryModel::kActed), "yes");
  EXPECT_EQ(cell(m, 1, HistoryModel::kScore), "0.50");
  EXPECT_EQ(cell(m, 1, HistoryModel::kActed), "yes");
  EXPECT_EQ(cell(m, 2, HistoryModel::kActed), "no");
  EXPECT_EQ(m.entry(2).color, QColor("red"));
  // Local clock time of the event, not a time on the plot's axis.
  EXPECT_EQ(cell(m, 0, HistoryModel::kTime).size(), 8);
  EXPECT_EQ(cell(m, 0, HistoryModel::kTime).count(':'), 2);

  // None of the classes: grey "unknown", never acted on however sure.
  m.add(heard(0, 0.99f, false));
  EXPECT_EQ(m.rowCount(), 3);  // the oldest went
  EXPECT_EQ(cell(m, 0, HistoryModel::kClass), "unknown");
  EXPECT_EQ(cell(m, 0, HistoryModel::kActed), "unknown");
  EXPECT_FALSE(m.entry(0).acted);
  EXPECT_EQ(m.entry(0).color, unknownColor());
  EXPECT_EQ(cell(m, 2, HistoryModel::kScore), "0.50");
  // Classes of a later document name later events; earlier rows keep theirs.
  EventClasses renamed = twoClasses();
  renamed.entries[1].name = "door";
  m.setClasses(renamed);
  m.add(heard(1, 0.7f));
  EXPECT_EQ(cell(m, 0, HistoryModel::kClass), "door");
  EXPECT_EQ(cell(m, 2, HistoryModel::kClass), "knock");
}

TEST(History, SamplesOfTheOldestGoFirstWhenTheBudgetIsFull) {
  // Room for the samples of three events of 100.
  HistoryModel m(nullptr, 10, 3 * 100 * sizeof(float));
  m.setClasses(twoClasses());
  for (int i = 0; i < 5; ++i) m.add(heard(0, 0.9f));
  ASSERT_EQ(m.rowCount(), 5);
  for (int row = 0; row < 3; ++row) EXPECT_TRUE(m.entry(row).record) << row;
  for (int row = 3; row < 5; ++row) EXPECT_FALSE(m.entry(row).record) << row;
  EXPECT_LE(m.samplesHeld(), 3 * 100 * sizeof(float));
  EXPECT_EQ(m.entry(0).record->samples, std::vector<float>(100, 0.25f));
  // An event without samples takes none of the budget.
  m.add(heard(1, 0.9f, true, 0));
  EXPECT_TRUE(m.entry(1).record && m.entry(3).record);

  // The defaults: 500 events at least, and a minute of shipped events
  // (20 blocks of 512 at 44.1 kHz) back to back still with their samples.
  HistoryModel full;
  EXPECT_GE(HistoryModel::kCapacity, 500u);
  const int perMinute = static_cast<int>(std::ceil(60.0 * 44100 / (20 * 512)));
  for (int i = 0; i < 600; ++i) full.add(heard(0, 0.9f, true, 20 * 512));
  EXPECT_EQ(full.size(), 600u);
  for (int row = 0; row < perMinute; ++row) ASSERT_TRUE(full.entry(row).record) << row;
  EXPECT_LE(full.samplesHeld(), HistoryModel::kSampleBytes);
}

TEST(History, LinesOfTheEventLogAreReadAndOthersRefused) {
  HistoryEntry e;
  ASSERT_TRUE(parseEventLogLine(
      R"({"class":"kno\"ck","classId":1,"score":0.25,"time":"2026-12-12T14:03:12.345Z","onset":3.5,)"
      R"("duration":0.232,"df":[1,-2.5e-3,null],"acted":false,"clip":"x.wav"})",
      e));
  EXPECT_EQ(e.name, "kno\"ck");
  EXPECT_EQ(e.classId, 1);
  EXPECT_FLOAT_EQ(e.score, 0.25f);
  EXPECT_FALSE(e.acted);
  EXPECT_TRUE(e.known);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(e.time.time_since_epoch()).count(),
            1797084192345LL);
  EXPECT_FALSE(e.record);
  ASSERT_TRUE(parseEventLogLine(
      R"({"class":"clap","classId":0,"score":null,"time":"2026-12-12T14:03:13.000Z","acted":true,"known":false})", e));
  EXPECT_TRUE(std::isnan(e.score));
  EXPECT_EQ(e.name, "unknown");
  EXPECT_FALSE(e.acted);
  for (const char* bad : {
           R"({"class":"clap","classId":0,"score":0.5,"time":"2026-12-12T14:03:1)",  // cut off
           R"({"class":"clap","classId":0,"score":0.5,"time":"2026-12-12T14:03:13.000Z"})",  // no "acted"
           R"({"class":"clap","classId":0,"score":0.5,"time":"yesterday","acted":true})",
           R"({"class":"clap","score":0.5x,"time":"2026-12-12T14:03:13.000Z","acted":true})", "", "[]",
           R"({"class":"clap","time":"2026-12-12T14:03:13.000Z","acted":true} trailing)"})
    EXPECT_FALSE(parseEventLogLine(bad, e)) << bad;
}

TEST(History, StartsWithTheNewestEventsOfTheLogAcrossDays) {
  sctest::TempDir dir;
  auto line = [](const char* cls, int id, const char* time) {
    return std::string(R"({"class":")") + cls + R"(","classId":)" + std::to_string(id) + R"(,"score":0.9,"time":")" +
           time + R"(","acted":true})" + "\n";
  };
  dir.file("2026-12-11.jsonl", line("clap", 0, "2026-12-11T20:00:00.000Z") + line("knock", 1, "2026-12-11T21:00:00.000Z"));
  dir.file("2026-12-12.jsonl", line("clap", 0, "2026-12-12T08:00:00.000Z") + "{\"class\":\"kn" + "\n" +
                                   line("cough", 2, "2026-12-12T09:00:00.000Z"));
  dir.file("notes.txt", "not a day file\n");
  HistoryModel m(nullptr, 3);
  m.setClasses(twoClasses());
  const HistoryModel::LogRead read = m.loadLog(dir.path());
  EXPECT_EQ(read.events, 3);
  EXPECT_EQ(read.skipped, 1);  // the line a crash cut off
  ASSERT_EQ(m.rowCount(), 3);
  EXPECT_EQ(m.entry(0).name, "cough");
  EXPECT_EQ(m.entry(1).name, "clap");
  EXPECT_EQ(m.entry(2).name, "knock");
  EXPECT_EQ(m.entry(1).color, QColor("red"));
  EXPECT_FALSE(m.entry(0).color.isValid());  // a class the documents do not have any more
  // Once running, the log is not read again (its lines are in the history).
  EXPECT_EQ(m.loadLog(dir.path()).events, 0);
  EXPECT_EQ(m.rowCount(), 3);
  // No folder: an empty history.
  HistoryModel none;
  EXPECT_EQ(none.loadLog(dir.path() + "/missing").events, 0);
}

#ifdef SC_HISTORY_WITH_LOG
// What the event log writes is what the history reads.
TEST(History, ReadsWhatTheEventLogWrites) {
  sctest::TempDir dir;
  EventLogSettings settings;
  settings.enabled = true;
  settings.folder = dir.path();
  MEventLog log(settings);
  ClassifiedRecord r = heard(1, 0.75f);
  r.className = "knock";
  r.df = {1.0f, kNaN};
  log.handle(r, false);
  HistoryModel m;
  m.setClasses(twoClasses());
  ASSERT_EQ(m.loadLog(dir.path()).events, 1);
  EXPECT_EQ(m.entry(0).name, "knock");
  EXPECT_FLOAT_EQ(m.entry(0).score, 0.75f);
  EXPECT_FALSE(m.entry(0).acted);
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(m.entry(0).time - r.onsetTime).count(), 0);
}
#endif

namespace {

struct HistoryWindow : sctest::ShownWindow {
  HistoryWindow() : sctest::ShownWindow(&ring.rb) {}
  QAction* key(const QKeySequence& k) { return sctest::actionFor(&window, k); }
  sctest::DisplayRing ring;
};

}  // namespace

// The history is the window's: fed by every event taken, kept across a
// reload, and relabelled from, long after the event left the display.
TEST(History, FedByTheWindowKeptAcrossAReloadAndRelabelledFrom) {
  HistoryWindow w;
  HistoryPanel* panel = w.window.getHistory();
  ASSERT_NE(panel, nullptr);
  w.ring.blocks(50);
  w.queue.push(sctest::event(10, 0, 0.25f));
  w.queue.push(sctest::event(30, 2, 0.5f));
  w.tick();
  ASSERT_EQ(panel->model()->rowCount(), 2);
  EXPECT_EQ(panel->model()->entry(0).name, "cough");

  const DisplaySettings settings = readDisplaySettings(sctest::shipped().userRoot(), sctest::shipped().systemRoot());
  w.window.rebuild(&w.queue, &w.ring.rb, settings);
  EXPECT_EQ(w.window.getHistory(), panel);
  EXPECT_EQ(panel->model()->rowCount(), 2);

  QString why;
  EXPECT_FALSE(panel->relabel(0, 1, why));  // nobody to keep it
  std::vector<std::pair<int, std::vector<float>>> kept;
  panel->setRelabel([] { return std::vector<std::string>{"clap", "knock", "cough"}; },
                    [&kept](int c, const ClassifiedRecord& r) { kept.emplace_back(c, r.samples); });
  // Far off the display by now: the history still has its samples.
  w.ring.blocks(2000);
  w.tick();
  ASSERT_TRUE(panel->relabel(0, 1, why)) << why.toStdString();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, 1);
  EXPECT_EQ(kept[0].second, std::vector<float>(20 * 512, 0.5f));
  EXPECT_FALSE(panel->relabel(5, 1, why));

  // The menu, answered by keys: "this was" -> clap, on the older row.
  panel->view()->setCurrentIndex(panel->model()->index(1, 0));
  sctest::answerThisWas(0);
  emit panel->view()->customContextMenuRequested(QPoint(5, 5));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1].first, 0);
  EXPECT_EQ(kept[1].second, std::vector<float>(20 * 512, 0.25f));
}

TEST(History, ClosedAtStartAndOpenedByItsKeyBesideTheWindow) {
  HistoryWindow w;
  HistoryPanel* panel = w.window.getHistory();
  EXPECT_TRUE(panel->isHidden());
  QAction* f3 = w.key(QKeySequence(Qt::Key_F3));
  ASSERT_NE(f3, nullptr);
  // Room for it on the test's screen (800 wide), past which the window does not grow.
  w.window.resize(300, 400);
  QApplication::processEvents();
  const QSize before = w.window.size();
  const int plotWidth = w.window.centralWidget()->width();
  f3->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(panel->isHidden());
  EXPECT_GT(w.window.width(), before.width());  // grown, not the plot shrunk
  EXPECT_EQ(w.window.centralWidget()->width(), plotWidth);
  f3->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(panel->isHidden());
  // Ctrl+Q and Ctrl+W close the window.
  for (const char* k : {"Ctrl+Q", "Ctrl+W"}) {
    w.window.show();
    QApplication::processEvents();
    ASSERT_NE(w.key(QKeySequence(k)), nullptr) << k;
    w.key(QKeySequence(k))->trigger();
    EXPECT_FALSE(w.window.isVisible()) << k;
  }
}
