// Reloading the running program from its documents (offscreen window): a
// change on disk rebuilds the pipeline and the window's contents, a broken
// document keeps the running pipeline, a touch that changes nothing does
// not reload.
#include "app/reload.h"
#include "app/supervisor.h"
#include "gui/main_window.h"
#include "gui/plot.h"
#include "tests/support/events.h"
#include "tests/support/qt_app.h"
#include "tests/support/testconfig.h"

#include <qwt_plot_curve.h>

#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>

using namespace classification;
namespace fs = std::filesystem;

namespace {

::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new sctest::QtOffscreen);

using sctest::replaceInFile;

// The shipped documents in a folder of their own, the program's window on
// them.
struct Running {
  sctest::TempDir dir;
  std::unique_ptr<LiveSession> session;
  std::unique_ptr<MainWindow> window;

  Running() {
    dir.copyShipped();
    session = std::make_unique<LiveSession>(dir.path());
    session->current().start();
    LivePipeline& p = session->current();
    window = std::make_unique<MainWindow>(p.queue(), p.displayRing(), p.display());
    session->setWindow(window.get());
    window->start();
  }
  ~Running() {
    session->current().stop();
    window.reset();
  }
  std::string user() const { return dir.path() + "/UserParameters.xml"; }
  std::string system() const { return dir.path() + "/SystemParameters.xml"; }
  QString legendTitle(int classId) const { return window->getPlot()->classCurve(classId)->title().text(); }

  // Seconds of a quiet room with a click 60 blocks before their end, through
  // the running detector as the device would deliver them.
  void click(int seconds, unsigned seed) {
    LivePipeline& p = session->current();
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.002f);
    std::vector<float> block(static_cast<size_t>(p.detector().nBlock()));
    const int blocks = seconds * p.sampleRate() / p.detector().nBlock();
    for (int b = 0; b < blocks; ++b) {
      const bool loud = b >= blocks - 60 && b < blocks - 50;
      for (float& x : block) x = noise(rng) * (loud ? 200.0f : 1.0f);
      p.detector().feed(block.data());
    }
  }
  // A click's event as it comes out classified.
  std::optional<ClassifiedRecord> anEvent() {
    LivePipeline& p = session->current();
    click(5, 3);
    std::vector<ClassifiedRecord> events = sctest::takeEvents(p.queue(), 1, std::chrono::seconds(5));
    if (events.empty()) return std::nullopt;
    return std::move(events.front());
  }
  bool classifiesAnEvent() {
    const std::optional<ClassifiedRecord> event = anEvent();
    return event && !event->df.empty();
  }
};

}  // namespace

TEST(Reload, ChangedDocumentsRebuildThePipelineAndTheWindow) {
  Running r;
  ASSERT_EQ(r.session->current().classNames().at(0), "clap");
  const LivePipeline* before = &r.session->current();
  const MPlot* plotBefore = r.window->getPlot();
  // The running detector has settled on the room.
  const std::optional<ClassifiedRecord> first = r.anEvent();
  ASSERT_TRUE(first && !first->df.empty());
  QThread::msleep(1000);
  replaceInFile(r.user(), "Name=\"clap\"", "Name=\"hand clap\"");
  QSignalSpy reloaded(r.session.get(), &LiveSession::reloaded);
  std::string error;
  ASSERT_TRUE(r.session->reload(error)) << error;
  EXPECT_EQ(reloaded.count(), 1);
  EXPECT_NE(&r.session->current(), before);
  // ... and the new one goes on from that background instead of measuring.
  EXPECT_FALSE(r.session->current().detector().segmentation().inspect().initial);
  EXPECT_NE(r.window->getPlot(), plotBefore);
  EXPECT_EQ(r.session->current().classNames().at(0), "hand clap");
  EXPECT_EQ(r.legendTitle(0), "hand clap");
  // The list is the splitter's second pane again, below the new plot.
  EXPECT_EQ(r.window->getList()->getView()->parentWidget(), r.window->getPlot()->parentWidget());
  // Onsets go on counting from the program's start, not from the reload.
  const std::optional<ClassifiedRecord> after = r.anEvent();
  ASSERT_TRUE(after && !after->df.empty());
  EXPECT_GT(after->onset, first->onset + 0.5);
}

// An event the old pipeline classified just before the swap still reaches
// the window's listeners (the history, the teach panel) once.
TEST(Reload, TheLastEventsOfTheOldPipelineAreTaken) {
  Running r;
  QSignalSpy taken(r.window.get(), &MainWindow::eventTaken);
  LivePipeline& p = r.session->current();
  r.click(3, 5);
  ASSERT_EQ(p.detector().segmentation().counts().released, 1u);
  std::string error;
  ASSERT_TRUE(r.session->reload(error)) << error;  // before the window's timer took it
  r.window->tick();
  EXPECT_EQ(taken.count(), 1);
}

TEST(Reload, ABrokenDocumentKeepsTheRunningPipelineAndSaysWhy) {
  Running r;
  const LivePipeline* before = &r.session->current();
  const MPlot* plotBefore = r.window->getPlot();
  QSignalSpy failed(r.session.get(), &LiveSession::reloadFailed);
  // Malformed XML, then a well-formed display section that names class 0
  // twice and class 3 never: both refused, each with one line naming the
  // file.
  replaceInFile(r.system(), "<Classifier>", "<Classifier");
  std::string error;
  EXPECT_FALSE(r.session->reload(error));
  EXPECT_NE(error.find("SystemParameters.xml"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos);
  replaceInFile(r.system(), "<Classifier", "<Classifier>");
  replaceInFile(r.user(), "Name=\"other\" ClassId=\"3\"", "Name=\"other\" ClassId=\"0\"");
  EXPECT_FALSE(r.session->reload(error));
  EXPECT_NE(error.find("UserParameters.xml"), std::string::npos) << error;
  // One class more than the model knows: its labels would be shown under
  // other classes' names.
  replaceInFile(r.user(), "Name=\"other\" ClassId=\"0\"", "Name=\"other\" ClassId=\"3\"");
  replaceInFile(r.user(), "<Events Number=\"4\">",
                "<Events Number=\"5\"><Event Name=\"snap\" ClassId=\"4\"><Color Value=\"#000000\"/></Event>");
  EXPECT_FALSE(r.session->reload(error));
  EXPECT_NE(error.find("UserParameters.xml: GraphicalUserInterface/Events: \"Number\" (5) differs"), std::string::npos)
      << error;
  EXPECT_EQ(failed.count(), 3);
  EXPECT_EQ(&r.session->current(), before);
  EXPECT_EQ(r.window->getPlot(), plotBefore);
  EXPECT_EQ(r.legendTitle(0), "clap");
  // The old pipeline still detects and classifies.
  EXPECT_TRUE(r.classifiesAnEvent());
}

// A storm of signals is one reload: one pipeline built, not a hundred.
TEST(Reload, ABurstOfRequestsIsOneReload) {
  Running r;
  QSignalSpy reloaded(r.session.get(), &LiveSession::reloaded);
  testing::internal::CaptureStderr();
  for (int i = 0; i < 100; ++i) {
    r.session->requestReload("SIGHUP");
    QCoreApplication::processEvents();
    QThread::msleep(10);
  }
  EXPECT_TRUE(reloaded.wait(3000));
  EXPECT_FALSE(reloaded.wait(600));
  EXPECT_EQ(reloaded.count(), 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("soundclassifier: documents reloaded (SIGHUP)\n"), std::string::npos) << err;
  EXPECT_TRUE(r.classifiesAnEvent());
}

TEST(Reload, OnlyARealChangeOnDiskReloads) {
  Running r;
  r.session->watchDocuments();
  QSignalSpy reloaded(r.session.get(), &LiveSession::reloaded);
  testing::internal::CaptureStderr();
  // Written again with the same text (as an editor's save does): nothing.
  const std::string text = sctest::readFile(r.user());
  std::ofstream(r.user(), std::ios::trunc) << text;
  EXPECT_FALSE(reloaded.wait(1200));
  // Replaced by a rename with a new text, twice: each is seen, the watch
  // follows the new files.
  for (const char* name : {"hand clap", "snap"}) {
    std::string changed = sctest::readFile(r.user());
    const size_t at = changed.find("ClassId=\"0\"");
    ASSERT_NE(at, std::string::npos);
    const size_t open = changed.rfind("Name=\"", at) + 6;
    changed.replace(open, changed.find('"', open) - open, name);
    std::ofstream(r.dir.path() + "/new.xml") << changed;
    fs::rename(r.dir.path() + "/new.xml", r.user());
    ASSERT_TRUE(reloaded.wait(5000)) << name;
    EXPECT_EQ(r.legendTitle(0), name);
    reloaded.clear();
  }
  // Told as a reload on SIGHUP is, once each.
  const std::string err = testing::internal::GetCapturedStderr();
  size_t told = 0;
  for (size_t at = 0; (at = err.find("soundclassifier: documents reloaded (changed on disk)\n", at)) != std::string::npos;
       ++at)
    ++told;
  EXPECT_EQ(told, 2u) << err;
}

// What the capture lost stays in the status line while the outputs write
// their status there every half second, and a reload's new watch takes the
// same field over.
TEST(Reload, LossesKeepTheirOwnFieldBesideTheOutputsStatus) {
  Running r;
  auto supervise = [&r] {
    LivePipeline& p = r.session->current();
    auto s = std::make_unique<CaptureSupervisor>(p.audio(), p.detector(), *r.window, p.capturing());
    s->countSilence(&p.stage());
    return s;
  };
  auto watch = supervise();
  r.window->statusBar()->showMessage("mqtt: connected");
  r.session->current().detector().callbackContext().skippedEvents.fetch_add(2);
  watch->tick();
  r.window->statusBar()->showMessage("mqtt: connected, 3 sent");
  QLabel* field = r.window->statusBar()->findChild<QLabel*>("captureState");
  ASSERT_NE(field, nullptr);
  EXPECT_FALSE(field->isHidden());
  EXPECT_NE(field->text().indexOf("2 events lost"), -1) << field->text().toStdString();
  EXPECT_EQ(r.window->statusBar()->currentMessage(), "mqtt: connected, 3 sent");

  std::string error;
  ASSERT_TRUE(r.session->reload(error)) << error;
  watch = supervise();
  r.session->current().detector().callbackContext().inputOverflows.fetch_add(1);
  watch->tick();
  EXPECT_EQ(r.window->statusBar()->findChildren<QLabel*>("captureState").size(), 1);
  EXPECT_NE(field->text().indexOf("1 input overflows"), -1) << field->text().toStdString();
}
