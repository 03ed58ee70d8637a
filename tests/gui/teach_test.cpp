// Teaching without a display: the examples folder, the sample tap and the
// teach panel with a stand-in trainer (offscreen platform).
#include "audio/sample_tap.h"
#include "gui/examples_store.h"
#include "gui/teach_panel.h"
#include "tests/support/hooks.h"
#include "tests/support/keys.h"
#include "tests/support/qt_app.h"
#include "tests/support/shown_window.h"
#include "tests/support/teach_setup.h"
#include "tests/support/teach_wait.h"
#include "tests/support/testconfig.h"
#include "files/audiofile.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QMainWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

using namespace classification;
namespace fs = std::filesystem;

namespace {

::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new sctest::QtOffscreen);

std::vector<float> ramp(size_t n, float scale = 1e-3f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(static_cast<int>(i % 2001) - 1000);
  return v;
}

int wavFiles(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) n += it->path().extension() == ".wav";
  return n;
}

}  // namespace

// --- the examples folder

TEST(ExamplesStore, KeptExamplesAreTheEventsSamplesAndNeverCollide) {
  sctest::TempDir dir;
  ExamplesStore store(dir.path() + "/examples");
  const std::vector<float> samples = ramp(20 * 512);
  std::string error;
  std::set<std::string> paths;
  // Many in the same millisecond: every one gets a name of its own.
  for (int i = 0; i < 40; ++i) paths.insert(store.keep("whistle", samples.data(), static_cast<long>(samples.size()), 44100, error));
  EXPECT_EQ(paths.size(), 40u) << error;
  EXPECT_EQ(paths.count(""), 0u);
  EXPECT_EQ(store.count("whistle"), 40);
  // The trainer's reader gets the very samples back, at the capture rate.
  AudioFile audio;
  ASSERT_TRUE(readAudioFile(*paths.begin(), 44100, audio, error)) << error;
  EXPECT_EQ(audio.originalRate, 44100);
  EXPECT_FALSE(audio.resampled);
  ASSERT_EQ(audio.samples.size(), samples.size());
  EXPECT_EQ(audio.samples, samples);
  // A folder that cannot be made: an error, nothing counted.
  std::ofstream(dir.path() + "/examples/blocked") << "a file where the class folder would go";
  EXPECT_EQ(store.keep("blocked", samples.data(), 10, 44100, error), "");
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(store.undoDepth(), 40);
}

TEST(ExamplesStore, RemoveLastUndoesInOrderAndLeavesTheBackgroundAlone) {
  sctest::TempDir dir;
  ExamplesStore store(dir.path());
  const std::vector<float> s = ramp(1000);
  std::string error, cls;
  const std::string a = store.keep("snap", s.data(), 1000, 16000, error);
  const std::string b = store.keep("key", s.data(), 1000, 16000, error);
  const std::string c = store.keep("key", s.data(), 1000, 16000, error);
  ASSERT_FALSE(store.keepBackground(s.data(), 1000, 16000, error).empty()) << error;
  fs::remove(c);  // deleted by hand: the one before it is the last now
  ASSERT_TRUE(store.removeLast(cls, error)) << error;
  EXPECT_EQ(cls, "key");
  EXPECT_FALSE(fs::exists(b));
  ASSERT_TRUE(store.removeLast(cls, error));
  EXPECT_EQ(cls, "snap");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(store.removeLast(cls, error));
  EXPECT_NE(error.find("no example"), std::string::npos);
  EXPECT_EQ(wavFiles(fs::path(dir.path()) / ExamplesStore::kBackground), 1);
  // The background is no class.
  EXPECT_EQ(store.classFolders(), (std::vector<std::string>{"key", "snap"}));
}

TEST(ExamplesStore, ClassNamesThatCannotBeFoldersAreRefused) {
  sctest::TempDir dir;
  ExamplesStore store(dir.path());
  std::string why;
  for (const std::string& bad : std::vector<std::string>{"", "a/b", "..", ".hidden", "_background", std::string("tab\there"), std::string(65, 'x')})
    EXPECT_FALSE(ExamplesStore::validName(bad, why)) << bad;
  for (const std::string& good : std::vector<std::string>{"door bell", "Tür", "x", std::string(64, 'x')})
    EXPECT_TRUE(ExamplesStore::validName(good, why)) << good << ": " << why;
  std::string error;
  EXPECT_FALSE(store.addClass("../escape", error));
  EXPECT_NE(error.find("separator"), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(dir.path()).parent_path() / "escape"));
}

TEST(ExamplesStore, ShippedRecordingsCopiedOnceWithTheirClasses) {
  sctest::TempDir src, dst;
  const std::vector<float> s = ramp(100);
  std::string error;
  for (const char* f : {"clap/a.wav", "clap/b.wav", "knock/c.wav"}) {
    fs::create_directories((fs::path(src.path()) / f).parent_path());
    ASSERT_TRUE(writeWavFile(src.path() + "/" + f, s.data(), 100, 8000, error)) << error;
  }
  src.file("classes.txt", "clap\nknock\n");
  src.file("clap/notes.txt", "not a recording");
  ExamplesStore store(dst.path());
  EXPECT_EQ(store.copyFrom(src.path(), error), 3) << error;
  EXPECT_EQ(store.count("clap"), 2);
  EXPECT_EQ(store.count("knock"), 1);
  EXPECT_FALSE(fs::exists(fs::path(dst.path()) / "clap" / "notes.txt"));
  EXPECT_EQ(store.copyFrom(src.path(), error), 0);  // nothing twice
  EXPECT_EQ(store.undoDepth(), 0);                  // copies are not the user's examples
  EXPECT_EQ(store.copyFrom(src.path() + "/missing", error), -1);
  EXPECT_NE(error.find("missing"), std::string::npos);
}

// --- the sample tap

TEST(SampleTap, CopiesOnlyWhileArmedInOrderAndCountsWhatDidNotFit) {
  SampleTap tap(1000);  // 1024 places
  const std::vector<float> block = ramp(256);
  tap.write(block.data(), 256);
  std::vector<float> got;
  EXPECT_EQ(tap.drain(got), 0);  // disarmed: nothing
  tap.arm();
  for (int i = 0; i < 3; ++i) tap.write(block.data(), 256);
  EXPECT_EQ(tap.drain(got), 768);
  for (int i = 0; i < 5; ++i) tap.write(block.data(), 256);  // wraps; 256 do not fit
  EXPECT_EQ(tap.dropped(), 256);
  EXPECT_EQ(tap.drain(got), 1024);
  ASSERT_EQ(got.size(), 1792u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], block[i % 256]) << i;
  tap.write(block.data(), 100);
  tap.disarm();
  tap.arm();  // a new recording starts empty
  got.clear();
  EXPECT_EQ(tap.drain(got), 0);
  EXPECT_EQ(tap.dropped(), 0);
}

TEST(SampleTap, WriterNeitherAllocatesNorLocks) {
  SampleTap tap(4096);
  tap.arm();
  const std::vector<float> block = ramp(512);
  sctest::HookCounts counts;
  {
    sctest::HookProbe probe;
    for (int i = 0; i < 100; ++i) tap.write(block.data(), 512);  // overflows too
    counts = probe.counts();
  }
  EXPECT_GT(tap.dropped(), 0);
  EXPECT_EQ(counts.allocations, 0);
  EXPECT_EQ(counts.locks, 0);
}

TEST(SampleTap, ReaderOnAnotherThreadSeesEverySampleOnce) {
  constexpr int kBlocks = 2000, kBlock = 64;
  SampleTap tap(kBlocks * kBlock);  // room for all: any loss is a fault
  tap.arm();
  std::thread writer([&] {
    std::vector<float> b(kBlock);
    for (int i = 0; i < kBlocks; ++i) {
      for (int k = 0; k < kBlock; ++k) b[static_cast<size_t>(k)] = static_cast<float>(i * kBlock + k);
      tap.write(b.data(), kBlock);
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  std::vector<float> got;
  while (got.size() < static_cast<size_t>(kBlocks * kBlock) && tap.dropped() == 0) tap.drain(got);
  writer.join();
  tap.drain(got);
  ASSERT_EQ(tap.dropped(), 0);
  ASSERT_EQ(got.size(), static_cast<size_t>(kBlocks * kBlock));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<float>(i));
}

// --- the panel

namespace {

struct PanelFixture {
  sctest::TempDir dir;
  QMainWindow window;
  TeachPanel* panel = nullptr;
  int reloads = 0;
  bool reloadFails = false;
  TeachOutcome outcome;
  std::string trainedFrom, classList;
  TeachJob trained;

  explicit PanelFixture(bool withTrainer = true) {
    sctest::writeTeachDocuments(dir, 1);
    TeachSetup setup = sctest::teachSetupIn(dir);
    setup.shippedDir = dir.path() + "/none";
    setup.reload = [this](std::string& error) {
      ++reloads;
      if (reloadFails) error = "system.xml: Classifier: broken";
      return !reloadFails;
    };
    if (withTrainer)
      setup.train = [this](const TeachJob& job, const std::function<void(double, const std::string&)>& progress,
                           const std::atomic<bool>&) {
        trained = job;
        trainedFrom = job.examplesDir;
        classList = sctest::readFile(job.examplesDir + "/classes.txt");
        progress(0.5, "half way");
        if (outcome.ok) sctest::writeTeachDocuments(dir, 2);
        return outcome;
      };
    panel = new TeachPanel(std::move(setup), &window);
    window.addDockWidget(Qt::RightDockWidgetArea, panel);
    panel->attach({"clap", "knock"}, 8000, nullptr, nullptr, nullptr);
  }
  void event(int label = 0) {
    ClassifiedRecord e;
    e.samples = ramp(2 * 64);
    e.firstBlock = 5;
    e.classId = label;
    panel->onEvent(e);
  }
  bool trainAndWait() { return sctest::trainAndWait(panel); }
  QAction* action(const QKeySequence& key) { return sctest::actionFor(&window, key); }
};

}  // namespace

TEST(TeachPanel, EveryActionHasItsKey) {
  PanelFixture f;
  for (const char* key : {"1", "5", "9", "0", "Ctrl+N", "Ctrl+T", "Ctrl+Z", "Del", "Ctrl+Shift+S", "Ctrl+B", "Alt+Up", "Alt+Down",
                          "Alt+R", "Alt+S"})
    EXPECT_NE(f.action(QKeySequence(key)), nullptr) << key;
  // Ctrl+N: the name field appears with the keyboard focus; Enter adds.
  f.window.show();
  f.action(QKeySequence("Ctrl+N"))->trigger();
  auto* field = f.panel->findChild<QLineEdit*>();
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isVisible());
  QApplication::processEvents();
  EXPECT_TRUE(field->hasFocus());
  field->setText("whistle");
  emit field->returnPressed();
  EXPECT_FALSE(field->isVisible());
  EXPECT_EQ(f.panel->classes(), (std::vector<std::string>{"clap", "knock", "whistle"}));
  // Keys count from 1 in the order shown: 3 is the new class.
  f.action(QKeySequence("3"))->trigger();
  EXPECT_EQ(f.panel->keepingClass(), 2);
  f.action(QKeySequence("9"))->trigger();  // no class 9: said, nothing changes
  EXPECT_EQ(f.panel->keepingClass(), 2);
  EXPECT_NE(f.panel->message().indexOf("no class 9"), -1);
}

TEST(TeachPanel, EventsKeptWhileTheToggleIsOnAndTheLastRemoved) {
  PanelFixture f;
  f.event();
  EXPECT_EQ(f.panel->examples().count("clap"), 0);  // nothing on: nothing kept
  f.panel->toggleKeep(1);
  f.event(0);  // whatever the model said, the user's class counts
  f.event(1);
  EXPECT_EQ(f.panel->examples().count("knock"), 2);
  f.panel->toggleKeep(0);  // one class at a time
  EXPECT_EQ(f.panel->keepingClass(), 0);
  f.event();
  EXPECT_EQ(f.panel->examples().count("clap"), 1);
  EXPECT_EQ(f.panel->examples().count("knock"), 2);
  f.panel->toggleKeep(0);
  EXPECT_EQ(f.panel->keepingClass(), -1);
  f.panel->removeLastExample();
  EXPECT_EQ(f.panel->examples().count("clap"), 0);
  f.panel->removeLastExample();
  EXPECT_EQ(f.panel->examples().count("knock"), 1);
  // A bad name is said and not added.
  f.panel->addClass("a/b");
  EXPECT_EQ(f.panel->classes().size(), 2u);
  EXPECT_NE(f.panel->message().indexOf("separator"), -1);
  // Without a tap there is nothing to record the background from.
  f.panel->toggleBackground();
  EXPECT_FALSE(f.panel->isRecordingBackground());
}

TEST(TeachPanel, TrainingReplacesTheDocumentsReloadsAndUndoBringsThemBack) {
  PanelFixture f;
  f.panel->addClass("whistle");
  f.panel->toggleKeep(0);
  f.event();
  f.panel->toggleKeep(2);
  f.event();
  f.event();
  f.outcome.ok = true;
  f.outcome.recall = {{"clap", 1.0}, {"whistle", 0.5}};
  f.outcome.warnings = {"clap: 1 recording; 8 or more would help"};
  ASSERT_TRUE(f.trainAndWait());
  // knock had no examples: left out, and the class list says the order.
  EXPECT_EQ(f.classList, "clap\nwhistle\n");
  EXPECT_EQ(f.trainedFrom, f.dir.path() + "/examples");
  EXPECT_EQ(f.reloads, 1);
  EXPECT_EQ(f.panel->undoDepth(), 1);
  EXPECT_EQ(sctest::readFile(f.dir.path() + "/system.xml"), "<S>system 2</S>");
  const QString shown = f.panel->findChild<QPlainTextEdit*>()->toPlainText();
  EXPECT_NE(shown.indexOf("whistle: 50 %"), -1) << shown.toStdString();
  EXPECT_NE(shown.indexOf("8 or more would help"), -1);
  EXPECT_NE(shown.indexOf("left out (no examples): knock"), -1);

  f.panel->undoTraining();
  EXPECT_EQ(sctest::readFile(f.dir.path() + "/user.xml"), "<U>user 1</U>");
  EXPECT_EQ(sctest::readFile(f.dir.path() + "/system.xml"), "<S>system 1</S>");
  EXPECT_EQ(f.reloads, 2);
  EXPECT_EQ(f.panel->undoDepth(), 0);
  f.panel->undoTraining();  // nothing left: said, no reload
  EXPECT_EQ(f.reloads, 2);
  EXPECT_NE(f.panel->message().indexOf("no training to undo"), -1);
}

TEST(TeachPanel, AFailedTrainingOrReloadChangesNothingTheUserCannotUndo) {
  PanelFixture f;
  f.panel->toggleKeep(0);
  f.event();
  f.panel->toggleKeep(0);
  f.panel->train();  // one class only
  EXPECT_FALSE(f.panel->isTraining());
  EXPECT_NE(f.panel->message().indexOf("at least two classes"), -1);
  f.panel->toggleKeep(1);
  f.event();
  f.outcome.ok = false;
  f.outcome.error = "cancelled";
  EXPECT_FALSE(f.trainAndWait());
  EXPECT_EQ(f.reloads, 0);
  EXPECT_EQ(f.panel->undoDepth(), 0);
  EXPECT_NE(f.panel->message().indexOf("unchanged: cancelled"), -1);
  // Trained, but the new documents are refused: the error is shown and
  // the training can be undone.
  f.outcome.ok = true;
  f.reloadFails = true;
  EXPECT_FALSE(f.trainAndWait());
  EXPECT_NE(f.panel->message().indexOf("Classifier: broken"), -1);
  EXPECT_EQ(f.panel->undoDepth(), 1);
  f.reloadFails = false;
  f.panel->undoTraining();
  EXPECT_EQ(sctest::readFile(f.dir.path() + "/system.xml"), "<S>system 1</S>");
  // A build without the trainer says so.
  PanelFixture none(false);
  none.panel->train();
  EXPECT_NE(none.panel->message().indexOf("not available"), -1);
}

TEST(TeachPanel, BackgroundRecordsTheSetSecondsFromTheTapAndStopsByItself) {
  PanelFixture f;
  SampleTap tap(100000);
  f.panel->attach({"clap", "knock"}, 100, &tap, nullptr, nullptr);  // 20 s are 2000 samples
  const std::vector<float> room = ramp(2500);
  tap.write(room.data(), 500);  // before the recording: not kept
  f.action(QKeySequence("0"))->trigger();
  ASSERT_TRUE(f.panel->isRecordingBackground());
  EXPECT_TRUE(tap.isArmed());
  tap.write(room.data(), 1200);
  tap.write(room.data() + 1200, 1300);  // more than asked for: all of it kept
  EXPECT_TRUE(QTest::qWaitFor([&] { return !f.panel->isRecordingBackground(); }, 5000));
  EXPECT_FALSE(tap.isArmed());
  const fs::path folder = fs::path(f.dir.path()) / "examples" / ExamplesStore::kBackground;
  ASSERT_EQ(wavFiles(folder), 1);
  AudioFile audio;
  std::string error;
  ASSERT_TRUE(readAudioFile(fs::directory_iterator(folder)->path().string(), 100, audio, error)) << error;
  EXPECT_EQ(audio.samples, room);
  // Key 0 again during a recording ends it early with what has come.
  f.panel->toggleBackground();
  tap.write(room.data(), 300);
  f.panel->toggleBackground();
  EXPECT_EQ(wavFiles(folder), 2);
  EXPECT_EQ(f.panel->examples().undoDepth(), 0);  // the background is no example
}

// Recordings of the room go to every training; ticked (Ctrl+B), they are
// examples of "other" too, which joins the classes when it has none.
TEST(TeachPanel, TheRecordedBackgroundGoesToTheTrainingAndCanBeAClass) {
  PanelFixture f;
  for (int c : {0, 1}) {
    f.panel->toggleKeep(c);
    f.event();
  }
  f.panel->toggleKeep(1);
  f.action(QKeySequence("Ctrl+B"))->trigger();
  EXPECT_TRUE(f.panel->backgroundIsClass());
  EXPECT_NE(f.panel->message().indexOf("once it is recorded"), -1);
  f.trainAndWait();
  EXPECT_EQ(f.trained.backgroundDir, "");  // nothing recorded yet
  EXPECT_EQ(f.trained.backgroundClass, "");
  EXPECT_EQ(f.classList, "clap\nknock\n");

  const std::vector<float> room = ramp(300);
  std::string error;
  ASSERT_NE(f.panel->examples().keepBackground(room.data(), 300, 100, error), "") << error;
  f.trainAndWait();
  EXPECT_EQ(f.trained.backgroundDir, f.dir.path() + "/examples/" + ExamplesStore::kBackground);
  EXPECT_EQ(f.trained.backgroundClass, "other");
  EXPECT_EQ(f.classList, "clap\nknock\nother\n");
  f.action(QKeySequence("Ctrl+B"))->trigger();
  EXPECT_FALSE(f.panel->backgroundIsClass());
  f.trainAndWait();
  EXPECT_EQ(f.trained.backgroundDir, f.dir.path() + "/examples/" + ExamplesStore::kBackground);
  EXPECT_EQ(f.trained.backgroundClass, "");
  EXPECT_EQ(f.classList, "clap\nknock\n");
}

// The list's context menu: "this was" -> a class keeps the samples of the
// event on that row, whatever the model called it.
TEST(TeachPanel, ThisWasFromTheListKeepsThatEvent) {
  sctest::TempDir dir;
  sctest::DisplayRing ring;
  sctest::ShownWindow shown(&ring.rb);
  TeachSetup setup;
  setup.examplesDir = dir.path() + "/examples";
  auto* panel = new TeachPanel(std::move(setup), &shown.window);
  shown.window.addDockWidget(Qt::RightDockWidgetArea, panel);
  QTreeView* view = shown.list->getView();
  panel->attach({"clap", "knock", "cough", "other"}, 44100, nullptr, shown.plot, view);
  ring.blocks(50);
  shown.queue.push(sctest::event(10, 0, 0.25f));
  shown.queue.push(sctest::event(30, 2, 0.5f));
  shown.tick();
  ASSERT_EQ(shown.list->getRowCount(), 2);
  view->setCurrentIndex(view->model()->index(0, 0));  // the newest: the "cough" at block 30
  sctest::answerThisWas(1);
  emit view->customContextMenuRequested(QPoint(5, 5));
  ASSERT_EQ(panel->examples().count("knock"), 1);
  EXPECT_EQ(panel->examples().count("cough"), 0);
  const fs::path kept = fs::directory_iterator(fs::path(dir.path()) / "examples" / "knock")->path();
  AudioFile audio;
  std::string error;
  ASSERT_TRUE(readAudioFile(kept.string(), 44100, audio, error)) << error;
  EXPECT_EQ(audio.samples, std::vector<float>(20 * 512, 0.5f));
  // Delete takes it back like any other example.
  panel->removeLastExample();
  EXPECT_EQ(panel->examples().count("knock"), 0);
}

// Digits are class keys and Escape the way back to the window whatever box
// has the focus; the countdown while the room is recorded; an empty
// progress bar once nothing runs.
TEST(TeachPanel, KeysFromTheBoxesCountdownAndAnIdleProgressBar) {
  PanelFixture f;
  f.window.show();
  QApplication::setActiveWindow(&f.window);
  QApplication::processEvents();
  auto* spin = f.panel->findChild<QSpinBox*>();
  ASSERT_NE(spin, nullptr);
  spin->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(spin->hasFocus());
  const int seconds = spin->value();
  QTest::keyClick(f.window.windowHandle(), Qt::Key_2);
  EXPECT_EQ(f.panel->keepingClass(), 1);
  EXPECT_EQ(spin->value(), seconds);  // not typed into the box
  QTest::keyClick(f.window.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(spin->hasFocus());
  // The name field: a digit keeps examples, Escape closes it.
  f.action(QKeySequence("Ctrl+N"))->trigger();
  auto* field = f.panel->findChild<QLineEdit*>("");
  QApplication::processEvents();
  ASSERT_TRUE(field->hasFocus());
  QTest::keyClick(f.window.windowHandle(), Qt::Key_1);
  EXPECT_EQ(f.panel->keepingClass(), 0);
  EXPECT_EQ(field->text(), "");
  QTest::keyClick(f.window.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(field->isVisible());
  f.panel->toggleKeep(0);

  SampleTap tap(100000);
  f.panel->attach({"clap", "knock"}, 100, &tap, nullptr, nullptr);
  f.panel->toggleBackground();
  const std::vector<float> room = ramp(2000);
  tap.write(room.data(), 1050);  // 9.5 of 20 s left: 10 s said
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.panel->message().indexOf("10 s left") >= 0; }, 3000))
      << f.panel->message().toStdString();
  f.panel->toggleBackground();

  auto* bar = f.panel->findChild<QProgressBar*>();
  ASSERT_NE(bar, nullptr);
  f.panel->toggleKeep(0);
  f.event(0);
  f.panel->toggleKeep(1);
  f.event(1);
  f.outcome.ok = true;
  ASSERT_TRUE(f.trainAndWait());
  EXPECT_EQ(bar->value(), 0);
  bar->setValue(500);
  f.panel->undoTraining();
  EXPECT_EQ(bar->value(), 0);
}
