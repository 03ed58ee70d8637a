// The teach controller without a widget or a display: events in, examples
// on disk, a training with a stand-in trainer, and its undo all or nothing.
#include "gui/teach_controller.h"
#include "tests/support/qt_core_app.h"
#include "tests/support/teach_setup.h"
#include "tests/support/teach_wait.h"
#include "tests/support/testconfig.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace classification;
namespace fs = std::filesystem;

namespace {

::testing::Environment* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new sctest::QtCoreApp);

struct Controlled {
  sctest::TempDir dir;
  TeachController* control = nullptr;
  int reloads = 0;

  Controlled() {
    sctest::writeTeachDocuments(dir, 1);
    TeachSetup setup = sctest::teachSetupIn(dir);
    setup.reload = [this](std::string&) { return ++reloads, true; };
    setup.train = [this](const TeachJob&, const std::function<void(double, const std::string&)>&,
                         const std::atomic<bool>&) {
      sctest::writeTeachDocuments(dir, 2);
      TeachOutcome outcome;
      outcome.ok = true;
      return outcome;
    };
    control = new TeachController(std::move(setup));
    control->attach({"clap", "knock"}, 8000, nullptr);
  }
  ~Controlled() { delete control; }
  void event(int classIndex = -1) {
    ClassifiedRecord e;
    e.firstBlock = 5;
    e.samples.assign(2 * 64, 0.25f);
    if (classIndex < 0) control->onEvent(e);
    else control->keepAs(classIndex, e);
  }
  bool trainAndWait() { return sctest::trainAndWait(control); }
};

}  // namespace

TEST(TeachController, EventsKeptForTheToggledClassOrTheOneNamedAndEveryActionSaysSo) {
  Controlled c;
  QSignalSpy said(c.control, &TeachController::said);
  c.event();
  EXPECT_EQ(c.control->examples().count("clap"), 0);
  c.control->toggleKeep(1);
  c.event();
  c.event(0);  // "this was": whatever is toggled
  c.event(7);  // no such class: nothing kept
  EXPECT_EQ(c.control->examples().count("knock"), 1);
  EXPECT_EQ(c.control->examples().count("clap"), 1);
  EXPECT_FALSE(c.control->addClass("clap"));
  EXPECT_TRUE(c.control->addClass("whistle"));
  EXPECT_EQ(c.control->classes(), (std::vector<std::string>{"clap", "knock", "whistle"}));
  EXPECT_EQ(said.count(), 5);
  EXPECT_EQ(c.control->message(), said.last().at(0).toString());
}

TEST(TeachController, UndoPutsBothDocumentsBackOrNeither) {
  Controlled c;
  for (int k : {0, 1}) c.event(k);
  ASSERT_TRUE(c.trainAndWait());
  ASSERT_TRUE(c.trainAndWait());
  EXPECT_EQ(c.control->undoDepth(), 2);
  // The user document cannot be replaced (a folder stands in its place):
  // neither document changes.
  const std::string user = c.dir.path() + "/user.xml";
  fs::remove(user);
  fs::create_directories(user + "/in-the-way");
  c.control->undoTraining();
  EXPECT_EQ(sctest::readFile(c.dir.path() + "/system.xml"), "<S>system 2</S>");
  EXPECT_EQ(c.control->undoDepth(), 2);
  EXPECT_EQ(c.control->message().indexOf("not undone"), 0) << c.control->message().toStdString();
  EXPECT_EQ(c.reloads, 2);
  fs::remove_all(user);
  std::ofstream(user) << "<U>user 2</U>";
  c.control->undoTraining();
  // The texts from before the second training; then those from before the first.
  EXPECT_EQ(sctest::readFile(c.dir.path() + "/system.xml"), "<S>system 2</S>");
  c.control->undoTraining();
  EXPECT_EQ(sctest::readFile(c.dir.path() + "/user.xml"), "<U>user 1</U>");
  EXPECT_EQ(sctest::readFile(c.dir.path() + "/system.xml"), "<S>system 1</S>");
  EXPECT_EQ(c.control->undoDepth(), 0);
  EXPECT_EQ(c.reloads, 4);
}

// The strictness is moved in the user document as text: comments and the
// rest stay, the section is added when missing, and only well-formed
// documents are written.
TEST(Strictness, TheUserDocumentKeepsItsCommentsAndGainsTheKey) {
  std::string error;
  std::string text = "<?xml version=\"1.0\"?>\n<!-- mine -->\n<U>\n  <!-- <OpenSet> in a comment -->\n  <A Value=\"1\"/>\n</U>\n";
  ASSERT_TRUE(setOpenSetThreshold(text, -0.25, error)) << error;
  EXPECT_EQ(text, "<?xml version=\"1.0\"?>\n<!-- mine -->\n<U>\n  <!-- <OpenSet> in a comment -->\n  <A Value=\"1\"/>\n"
                  "  <OpenSet>\n    <Threshold Value=\"-0.25\"/>\n  </OpenSet>\n</U>\n");
  ASSERT_TRUE(setOpenSetThreshold(text, 0.5, error));
  EXPECT_NE(text.find("<Threshold Value=\"0.5\"/>"), std::string::npos) << text;
  EXPECT_EQ(text.find("-0.25"), std::string::npos) << text;
  EXPECT_NE(text.find("<!-- mine -->"), std::string::npos);

  std::string empty = "<U><OpenSet/></U>";
  ASSERT_TRUE(setOpenSetThreshold(empty, 1, error)) << error;
  EXPECT_EQ(empty, "<U><OpenSet>  <Threshold Value=\"1\"/>\n  </OpenSet></U>");
  std::string noValue = "<U><OpenSet><Threshold/></OpenSet></U>";
  ASSERT_TRUE(setOpenSetThreshold(noValue, 2, error)) << error;
  EXPECT_EQ(noValue, "<U><OpenSet><Threshold Value=\"2\"/></OpenSet></U>");

  std::string broken = "<U><OpenSet></U>";
  EXPECT_FALSE(setOpenSetThreshold(broken, 1, error));
  EXPECT_EQ(broken, "<U><OpenSet></U>");
  EXPECT_FALSE(error.empty());
}

// A model whose open-set decision has three strictness steps, the middle one trained.
const char* const kThreeSteps =
    "<S><Classifier><OpenSet><Threshold Value=\"0.3\"/><EverydayCurve><Share>0.01 0.03 0.1</Share>"
    "<Threshold>0.8 0.3 -0.2</Threshold></EverydayCurve></OpenSet></Classifier></S>";

TEST(Strictness, StepsFromTheModelAndTheUsersThreshold) {
  const std::string system = kThreeSteps;
  std::string error;
  Strictness s = readStrictness(system, "<U/>", error);
  ASSERT_TRUE(s.available);
  EXPECT_FALSE(s.overridden);
  EXPECT_EQ(s.step(), 1);
  EXPECT_DOUBLE_EQ(s.share(), 0.03f);
  s = readStrictness(system, "<U><OpenSet><Threshold Value=\"0.8\"/></OpenSet></U>", error);
  EXPECT_TRUE(s.overridden);
  EXPECT_EQ(s.step(), 0);
  // A threshold between the steps has no estimate of its own.
  s = readStrictness(system, "<U><OpenSet><Threshold Value=\"0.5\"/></OpenSet></U>", error);
  EXPECT_LT(s.share(), 0.0);
  EXPECT_FALSE(readStrictness("<S><Classifier/></S>", "<U/>", error).available);
}

TEST(TeachController, StrictnessMovesTheUserDocumentByTheModelsSteps) {
  Controlled c;
  c.dir.file("system.xml", kThreeSteps);
  c.dir.file("user.xml", "<U><!-- keep me --></U>");
  c.control->attach({"clap", "knock"}, 8000, nullptr);
  const int reloads = c.reloads;
  c.control->moveStrictness(+1);
  EXPECT_EQ(c.reloads, reloads + 1);
  const std::string user = sctest::readFile(c.dir.path() + "/user.xml");
  EXPECT_NE(user.find("<!-- keep me -->"), std::string::npos);
  EXPECT_NE(user.find("<Threshold Value=\"0.8\"/>"), std::string::npos) << user;
  EXPECT_EQ(c.control->strictness().step(), 0);
  EXPECT_TRUE(c.control->message().contains("1 of 100")) << c.control->message().toStdString();
  // At the strictest step nothing more is written.
  c.control->moveStrictness(+1);
  EXPECT_EQ(c.reloads, reloads + 1);
  EXPECT_TRUE(c.control->message().contains("strictest")) << c.control->message().toStdString();
  c.control->moveStrictness(-2);
  EXPECT_NE(sctest::readFile(c.dir.path() + "/user.xml").find("<Threshold Value=\"-0.2\"/>"), std::string::npos);

  // A model without the open-set decision: said, nothing written.
  c.dir.file("system.xml", "<S><Classifier/></S>");
  c.control->attach({"clap", "knock"}, 8000, nullptr);
  c.control->moveStrictness(+1);
  EXPECT_EQ(c.reloads, reloads + 2);
  EXPECT_TRUE(c.control->message().contains("none of these"));
}

// --- the kept trainings and the user's own folder

namespace {

const char* kTop =
    "<ClassificationSystem><UserEditableParameters>UserParameters.xml</UserEditableParameters>"
    "<SystemParameters>SystemParameters.xml</SystemParameters></ClassificationSystem>";

// Documents as the window reads them: a folder whose ClassificationSystem.xml
// names the two.
void documents(const fs::path& dir, const std::string& tag) {
  fs::create_directories(dir);
  std::ofstream(dir / "ClassificationSystem.xml") << kTop;
  std::ofstream(dir / "UserParameters.xml") << "<U>" << tag << "</U>";
  std::ofstream(dir / "SystemParameters.xml") << "<S>" << tag << "</S>";
}

std::string systemIn(const fs::path& dir) { return sctest::readFile((dir / "SystemParameters.xml").string()); }

// The window started in `started`; the user's folder is `home` (the same
// folder unless told otherwise); the shipped documents in `shipped`.
struct Kept {
  sctest::TempDir dir;
  fs::path home, started, shipped;
  std::unique_ptr<TeachController> control;
  int reloads = 0, trainings = 0, switches = 0;
  bool reloadFails = false;

  explicit Kept(bool startedElsewhere = false, bool withHome = true)
      : home(fs::path(dir.path()) / "config"),
        started(startedElsewhere ? fs::path(dir.path()) / "elsewhere" : home),
        shipped(fs::path(dir.path()) / "shipped") {
    documents(started, "started");
    documents(shipped, "shipped");
    for (int k : {0, 1}) {
      fs::create_directories(fs::path(dir.path()) / "examples" / (k ? "knock" : "clap"));
      std::ofstream(fs::path(dir.path()) / "examples" / (k ? "knock" : "clap") / "a.wav") << "x";
    }
    start(withHome);
  }
  // Also a restart: a new controller on the same folders.
  void start(bool withHome = true) {
    TeachSetup setup;
    setup.configDir = started.string();
    setup.userDocument = (started / "UserParameters.xml").string();
    setup.systemDocument = (started / "SystemParameters.xml").string();
    setup.examplesDir = dir.path() + "/examples";
    setup.onlyUserFolder = true;
    setup.userConfigDir = withHome ? home.string() : "";
    setup.shippedConfigDir = shipped.string();
    setup.modelsDir = dir.path() + "/models";
    setup.reload = [this](std::string& error) {
      ++reloads;
      if (reloadFails) error = "SystemParameters.xml: Classifier: broken";
      return !reloadFails;
    };
    setup.switchTo = [this](const std::string& to, std::string&) {
      ++switches;
      if (!fs::exists(fs::path(to) / "ClassificationSystem.xml")) fs::copy(started, to);
      return true;
    };
    // Writes where the job says, as the real trainer does.
    setup.train = [this](const TeachJob& job, const std::function<void(double, const std::string&)>&,
                         const std::atomic<bool>&) {
      documents(job.configDir, "trained " + std::to_string(++trainings));
      TeachOutcome outcome;
      outcome.ok = true;
      outcome.recall = {{"clap", 1.0}, {"knock", 0.5}};
      return outcome;
    };
    control = std::make_unique<TeachController>(std::move(setup));
    control->attach({"clap", "knock"}, 8000, nullptr);
  }
  bool trainAndWait() { return sctest::trainAndWait(control.get()); }
  std::string said() const { return control->message().toStdString(); }
};

}  // namespace

TEST(TeachController, EveryTrainingKeptAndAnyRestoredOrTheShippedOneAlsoAfterARestart) {
  Kept k;
  ASSERT_TRUE(k.trainAndWait());
  ASSERT_TRUE(k.trainAndWait());
  std::vector<StoredTraining> kept = k.control->trainings();
  ASSERT_EQ(kept.size(), 2u);
  ASSERT_TRUE(kept[0].usable) << kept[0].why;
  ASSERT_EQ(kept[0].classes.size(), 2u);
  EXPECT_EQ(kept[0].classes[1].name, "knock");
  EXPECT_EQ(kept[0].classes[1].examples, 1);
  EXPECT_DOUBLE_EQ(kept[0].classes[1].recall, 0.5);
  EXPECT_EQ(k.control->modelInUse(), kept[0].id);
  EXPECT_EQ(k.switches, 0);  // started in the user's folder: written in place

  k.start();  // a restart: the list is still there, undo is not
  EXPECT_EQ(k.control->trainings().size(), 2u);
  const int reloads = k.reloads;
  k.control->restoreTraining(kept[1].id);
  EXPECT_EQ(systemIn(k.home), "<S>trained 1</S>");
  EXPECT_EQ(sctest::readFile((k.home / "UserParameters.xml").string()), "<U>trained 1</U>");
  EXPECT_EQ(k.reloads, reloads + 1);
  EXPECT_EQ(k.control->modelInUse(), kept[1].id);
  EXPECT_NE(k.said().find("is in use"), std::string::npos) << k.said();

  k.control->restoreShipped();
  EXPECT_EQ(systemIn(k.home), "<S>shipped</S>");
  EXPECT_EQ(k.control->modelInUse(), TeachController::kShipped);
  // A restore is undone like a training.
  EXPECT_EQ(k.control->undoDepth(), 2);
  k.control->undoTraining();
  EXPECT_EQ(systemIn(k.home), "<S>trained 1</S>");
  EXPECT_EQ(k.control->trainings().size(), 2u);  // restores keep nothing new
}

TEST(TeachController, AfterARestartUndoStepsBackThroughTheKeptTrainingsToTheShippedModel) {
  Kept k;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(k.trainAndWait());
  // The middle one cannot be restored: it is stepped over.
  const std::string middle = k.control->trainings().at(1).id;
  fs::remove(fs::path(k.dir.path()) / "models" / middle / "summary.json");
  k.start();
  ASSERT_EQ(k.control->undoDepth(), 0);
  k.control->undoTraining();
  EXPECT_EQ(systemIn(k.home), "<S>trained 1</S>");
  k.control->undoTraining();
  EXPECT_EQ(systemIn(k.home), "<S>shipped</S>");
  const int reloads = k.reloads;
  k.control->undoTraining();  // nothing before the shipped model
  EXPECT_EQ(k.reloads, reloads);
  EXPECT_NE(k.said().find("no training to undo"), std::string::npos) << k.said();
  EXPECT_EQ(k.control->undoDepth(), 0);
}

TEST(TeachController, ARestoreThatCannotBeTakenIntoUseOrABrokenEntryChangesNothing) {
  Kept k;
  ASSERT_TRUE(k.trainAndWait());
  const std::string id = k.control->trainings().at(0).id;
  k.control->restoreShipped();
  ASSERT_EQ(systemIn(k.home), "<S>shipped</S>");
  const int depth = k.control->undoDepth();

  // The program refuses the restored pair: the documents go back.
  k.reloadFails = true;
  k.control->restoreTraining(id);
  EXPECT_EQ(systemIn(k.home), "<S>shipped</S>");
  EXPECT_EQ(sctest::readFile((k.home / "UserParameters.xml").string()), "<U>shipped</U>");
  EXPECT_NE(k.said().find("not restored, the model in use is kept: SystemParameters.xml"), std::string::npos)
      << k.said();
  EXPECT_EQ(k.control->undoDepth(), depth);

  // A kept training with a file missing: listed as broken, not restored.
  k.reloadFails = false;
  fs::remove(fs::path(k.dir.path()) / "models" / id / "UserParameters.xml");
  const StoredTraining broken = k.control->trainings().at(0);
  EXPECT_FALSE(broken.usable);
  const int reloads = k.reloads;
  k.control->restoreTraining(id);
  EXPECT_EQ(k.reloads, reloads);
  EXPECT_EQ(systemIn(k.home), "<S>shipped</S>");
  EXPECT_NE(k.said().find("UserParameters.xml is missing"), std::string::npos) << k.said();
}

TEST(TeachController, StartedElsewhereTheDocumentsStayAndTheUsersFolderTakesTheTraining) {
  Kept k(true);
  ASSERT_TRUE(k.trainAndWait()) << k.said();
  EXPECT_EQ(k.switches, 1);
  EXPECT_EQ(systemIn(k.started), "<S>started</S>");
  EXPECT_EQ(systemIn(k.home), "<S>trained 1</S>");
  EXPECT_EQ(k.control->setup().systemDocument, (k.home / "SystemParameters.xml").string());
  EXPECT_NE(k.said().find("stay as they are"), std::string::npos) << k.said();
  // From then on the user's folder is the one written, without moving again.
  k.control->restoreShipped();
  EXPECT_EQ(k.switches, 1);
  EXPECT_EQ(systemIn(k.home), "<S>shipped</S>");
  EXPECT_EQ(systemIn(k.started), "<S>started</S>");
  // Undo goes back to what the user's folder held.
  k.control->undoTraining();
  EXPECT_EQ(systemIn(k.home), "<S>trained 1</S>");

  // Without a folder of one's own nothing is written at all.
  Kept homeless(true, false);
  homeless.control->train();
  EXPECT_FALSE(homeless.control->isTraining());
  EXPECT_NE(homeless.said().find("not trained: there is no configuration folder"), std::string::npos)
      << homeless.said();
  homeless.control->restoreShipped();
  EXPECT_EQ(systemIn(homeless.started), "<S>started</S>");
  EXPECT_EQ(homeless.trainings, 0);
}

// Sounds keep coming while a class is kept and none becomes an event: said
// once, when they have gone on for 3 s; an event or a pause starts over, and
// nothing is said while no class is kept or for readings near the background.
TEST(TeachController, TooQuietToBeAnEventIsSaidWhenSoundsKeepComingWithoutAnEvent) {
  Controlled c;
  QSignalSpy said(c.control, &TeachController::said);
  auto hear = [&](double from, double to, double over) {
    for (double t = from; t <= to + 1e-9; t += 0.25) c.control->onLevel(t, over);
  };
  auto tooQuiet = [&] { return c.control->message().startsWith("too quiet to be an event"); };
  hear(0, 6, 50);  // no class kept
  EXPECT_EQ(said.count(), 0);
  c.control->toggleKeep(0);
  said.clear();
  hear(6.25, 12, 3.9);  // a little above the background is the room
  EXPECT_EQ(said.count(), 0);
  hear(12.25, 15, 5);  // 2.75 s of sound: not yet
  EXPECT_EQ(said.count(), 0);
  hear(15.25, 15.25, 5);
  ASSERT_EQ(said.count(), 1);
  EXPECT_TRUE(tooQuiet()) << c.control->message().toStdString();
  hear(15.5, 20, 5);  // said once for the whole stretch
  EXPECT_EQ(said.count(), 1);
  // Claps one second apart, each heard in one reading: a run as well, unless
  // an event comes in between.
  c.event();
  said.clear();
  for (double t = 21; t <= 23.5; t += 1) c.control->onLevel(t, 80);
  c.event();
  for (double t = 24; t <= 26.5; t += 1) c.control->onLevel(t, 80);
  EXPECT_EQ(said.count(), 1);  // the kept example, nothing else
  // A pause longer than 2 s between sounds starts over.
  c.event();
  said.clear();
  for (double t : {30.0, 31.0, 32.0, 34.5, 35.5, 36.5}) c.control->onLevel(t, 80);
  EXPECT_EQ(said.count(), 0);
  c.control->onLevel(37.5, 80);
  EXPECT_EQ(said.count(), 1);
  EXPECT_TRUE(tooQuiet());
  // A long sound whose event began before it: loud enough, never too quiet.
  c.event();
  said.clear();
  hear(40, 40, 80);
  for (double t = 40.25; t <= 45; t += 0.25) c.control->onLevel(t, 80, true);
  EXPECT_EQ(said.count(), 0);
  // Keeping stops: nothing more.
  c.control->toggleKeep(0);
  said.clear();
  hear(50, 56, 80);
  EXPECT_EQ(said.count(), 0);
}
