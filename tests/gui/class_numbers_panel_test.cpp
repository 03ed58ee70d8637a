// A class's number (digit key) and colour in the teach controller across
// trainings, undo, restarts, a rename and a removal. The stand-in trainer
// writes the user document as the real one does (the panel's class order,
// its numbers and colours), so that what a restart reads is what a training
// leaves.
#include "gui/teach_controller.h"
#include "files/atomic_file.h"
#include "parameters/config.h"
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

const char* const kUser = R"(<UserParameters>
  <!-- the user's own note -->
  <GraphicalUserInterface>
    <Events Number="4">
      <Event Name="clap" ClassId="0"><Color Value="#e6194b"/></Event>
      <Event Name="knock" ClassId="1"><Color Value="#3cb44b"/><MinScore Value="0.6"/></Event>
      <Event Name="cough" ClassId="2"><Color Value="#f58231"/></Event>
      <Event Name="other" ClassId="3"><Color Value="#911eb4"/></Event>
    </Events>
  </GraphicalUserInterface>
</UserParameters>
)";

std::string read(const std::string& path) {
  std::string text;
  readTextFile(path, text);
  return text;
}

std::vector<std::string> modelClasses(const std::string& userDocument) {
  std::vector<std::string> out;
  for (const NumberedClass& c : documentClasses(read(userDocument))) out.push_back(c.name);
  return out;
}

struct Window {
  sctest::TempDir& dir;
  TeachController* control = nullptr;
  std::vector<std::string> trainedOn;

  explicit Window(sctest::TempDir& d) : dir(d) {
    TeachSetup setup = sctest::teachSetupIn(dir);
    setup.shippedDir = dir.path() + "/shipped";
    // As the window does: the documents read again, the panel attached.
    setup.reload = [this](std::string&) {
      control->attach(modelClasses(dir.path() + "/user.xml"), 8000, nullptr);
      return true;
    };
    setup.train = [this](const TeachJob& job, const std::function<void(double, const std::string&)>&,
                         const std::atomic<bool>&) {
      TeachOutcome outcome;
      std::ifstream list(job.examplesDir + "/classes.txt");
      std::vector<std::string> classes;
      for (std::string line; std::getline(list, line);) classes.push_back(line);
      trainedOn = classes;
      std::vector<NumberedClass> entries;
      for (const std::string& c : classes)
        for (const NumberedClass& n : job.numbers)
          if (n.name == c) entries.push_back(n);
      std::string text = read(dir.path() + "/user.xml");
      outcome.ok = entries.size() == classes.size() && setEventEntries(text, entries, true, outcome.error) &&
                   writeFilesAtomically({{dir.path() + "/user.xml", text}, {dir.path() + "/system.xml", "<S/>"}},
                                        outcome.error);
      return outcome;
    };
    control = new TeachController(std::move(setup));
    control->attach(modelClasses(dir.path() + "/user.xml"), 8000, nullptr);
  }
  ~Window() { delete control; }

  // "number name colour" of every class, in the panel's order.
  std::vector<std::string> panel() const {
    std::vector<std::string> out;
    for (const NumberedClass& c : control->numbered())
      out.push_back(std::to_string(c.number) + " " + c.name + " " + c.color);
    return out;
  }
  void keep(const std::string& cls, int n) {
    const auto& names = control->classes();
    const int index = static_cast<int>(std::find(names.begin(), names.end(), cls) - names.begin());
    ClassifiedRecord e;
    e.samples.assign(128, 0.25f);
    for (int i = 0; i < n; ++i) control->keepAs(index, e);
  }
  bool train() { return sctest::trainAndWait(control); }
};

const std::vector<std::string> kTaught = {"1 clap #e6194b",  "2 knock #3cb44b", "3 cough #f58231", "4 other #911eb4",
                                          "5 steps #4363d8", "6 bell #42d4f4",  "7 door #f032e6"};

}  // namespace

TEST(ClassNumbersInThePanel, NumbersAndColoursSurviveTrainingUndoAndRestart) {
  sctest::TempDir dir;
  dir.file("user.xml", kUser);
  dir.file("system.xml", "<S/>");
  {
    Window w(dir);
    for (const char* c : {"steps", "bell", "door"}) ASSERT_TRUE(w.control->addClass(c));
    EXPECT_EQ(w.panel(), kTaught);
    for (const char* c : {"steps", "bell", "door"}) w.keep(c, 2);
    ASSERT_TRUE(w.train()) << w.control->message().toStdString();
    // The model's order is the panel's; the shipped classes without examples stay on their digits.
    EXPECT_EQ(w.trainedOn, (std::vector<std::string>{"steps", "bell", "door"}));
    EXPECT_EQ(modelClasses(dir.path() + "/user.xml"), w.trainedOn);
    EXPECT_EQ(w.panel(), kTaught);
    // The digit is the number, not the place in the model.
    w.control->toggleKeepNumber(6);
    EXPECT_EQ(w.control->classes()[static_cast<size_t>(w.control->keepingClass())], "bell");
    w.control->toggleKeepNumber(9);
    EXPECT_EQ(w.control->message(), "there is no class 9");
    w.control->undoTraining();
    EXPECT_EQ(read(dir.path() + "/user.xml"), kUser);
    EXPECT_EQ(w.panel(), kTaught);
    ASSERT_TRUE(w.train());
  }
  // A restart on what the training left: the same digits and colours.
  Window again(dir);
  EXPECT_EQ(again.panel(), kTaught);
  const std::string user = read(dir.path() + "/user.xml");
  EXPECT_NE(user.find("<!-- the user's own note -->"), std::string::npos) << user;
  EXPECT_NE(user.find("<Event Name=\"bell\" ClassId=\"1\" Key=\"6\"><Color Value=\"#42d4f4\"/>"), std::string::npos)
      << user;
  // A new class takes the next free number and a colour of its own, also
  // when it comes with the shipped recordings; knock stays where it was.
  for (const char* c : {"knock", "bird"}) {
    fs::create_directories(dir.path() + "/shipped/" + c);
    dir.file(std::string("shipped/") + c + "/1.wav", "");
  }
  again.control->startFromShipped();
  std::vector<std::string> more = kTaught;
  more.push_back("8 bird #9a6324");
  EXPECT_EQ(again.panel(), more);
}

TEST(ClassNumbersInThePanel, RenameKeepsNumberColourExamplesAndUndoAndRemoveRetrainsWithoutTheClass) {
  sctest::TempDir dir;
  dir.file("user.xml", kUser);
  dir.file("system.xml", "<S/>");
  Window w(dir);
  for (const char* c : {"steps", "bell", "door"}) {
    ASSERT_TRUE(w.control->addClass(c));
    w.keep(c, 2);
  }
  ASSERT_TRUE(w.train());

  // A class in the model: the folder and the document follow, no training.
  w.trainedOn.clear();
  ASSERT_TRUE(w.control->renameClass("bell", "chime"));
  EXPECT_TRUE(w.trainedOn.empty());
  EXPECT_EQ(w.panel()[5], "6 chime #42d4f4");
  EXPECT_EQ(w.control->examples().count("chime"), 2);
  EXPECT_FALSE(fs::exists(dir.path() + "/examples/bell"));
  EXPECT_EQ(modelClasses(dir.path() + "/user.xml"), (std::vector<std::string>{"steps", "chime", "door"}));
  // A shipped class no training has touched: only the document's name (knock's threshold stays).
  ASSERT_TRUE(w.control->renameClass("knock", "rap"));
  EXPECT_EQ(w.panel()[1], "2 rap #3cb44b");
  // Taken names and names that cannot be folders are refused, nothing changed.
  EXPECT_FALSE(w.control->renameClass("chime", "steps"));
  EXPECT_FALSE(w.control->renameClass("chime", "a/b"));
  EXPECT_FALSE(w.control->renameClass("nobody", "x"));
  EXPECT_EQ(w.panel()[5], "6 chime #42d4f4");
  // Undo brings the earlier model back, under the new names.
  w.control->undoTraining();
  const std::string undone = read(dir.path() + "/user.xml");
  EXPECT_NE(undone.find("<Event Name=\"rap\" ClassId=\"1\"><Color Value=\"#3cb44b\"/><MinScore Value=\"0.6\"/>"),
            std::string::npos)
      << undone;
  ASSERT_TRUE(w.train());

  // Removal asks first; another class chosen in between asks again.
  w.control->toggleKeepNumber(7);
  w.control->removeKeptClass();
  EXPECT_TRUE(fs::exists(dir.path() + "/examples/door"));
  w.control->toggleKeepNumber(5);
  w.control->toggleKeepNumber(7);
  w.control->removeKeptClass();
  EXPECT_TRUE(fs::exists(dir.path() + "/examples/door"));
  QSignalSpy done(w.control, &TeachController::trainingFinished);
  w.control->removeKeptClass();
  EXPECT_FALSE(fs::exists(dir.path() + "/examples/door"));
  // The model knew it: trained again on the others, whose numbers stay.
  ASSERT_TRUE(w.control->isTraining());
  done.wait(10000);
  EXPECT_EQ(w.trainedOn, (std::vector<std::string>{"steps", "chime"}));
  EXPECT_EQ(modelClasses(dir.path() + "/user.xml"), w.trainedOn);
  EXPECT_EQ(w.panel(), (std::vector<std::string>{"1 clap #e6194b", "2 rap #3cb44b", "3 cough #f58231",
                                                 "4 other #911eb4", "5 steps #4363d8", "6 chime #42d4f4"}));
  EXPECT_EQ(w.control->keepingClass(), -1);
  // Its number is free again.
  ASSERT_TRUE(w.control->addClass("door2"));
  EXPECT_EQ(w.panel().back(), "7 door2 #f032e6");
}
