// Every program refuses the same broken configurations with the same line
// and exit status 2 (the window stops before it opens, so it runs here too).
#include "tests/support/process.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

namespace {

// The program's standard error and exit status; its output is not needed.
sctest::RunResult run(const std::string& cmd) { return sctest::runCommand(cmd + " >/dev/null"); }

}  // namespace

TEST(Validation, EveryProgramRefusesWhatTheWindowRefuses) {
  struct Case {
    const char* doc;
    std::string from, to, expect;
    bool trainerToo;  // the trainer writes a new model and class list
  };
  const std::vector<Case> cases = {
      {"UserParameters.xml", "<Events Number=\"4\">", "<Events Number=\"3\">",
       "GraphicalUserInterface/Events: \"Number\" (3) is below the model's NumClasses (4)", false},
      // One entry more than the model has labels: names would not fit the
      // labels (at start here, on reload in the reload tests).
      {"UserParameters.xml", "<Events Number=\"4\">",
       "<Events Number=\"5\"><Event Name=\"snap\" ClassId=\"4\"><Color Value=\"#000000\"/></Event>",
       "GraphicalUserInterface/Events: \"Number\" (5) differs from the model's NumClasses (4)", false},
      {"UserParameters.xml", "ClassId=\"3\"", "ClassId=\"7\"", "\"ClassId\" 7 outside 0 ... 3", true},
      {"UserParameters.xml", "<Event Name=\"other\" ClassId=\"3\"><Color Value=\"#911eb4\"/></Event>", "",
       "GraphicalUserInterface/Events: no entry for class 3 of the model", false},
      {"SystemParameters.xml", "</AudioCapturing>", "</AudioCaptring>", "invalid closing tag name", true},
      {"UserParameters.xml", "<M Value=\"16\"/>", "<M Value=\"7\"/>", "GraphicalUserInterface/M: must divide NBlock",
       true},
  };
  std::vector<std::pair<std::string, std::string>> programs = {
      {"soundclassifier-offline", std::string(OFFLINE_RUNNER) + " --config DIR x.wav"},
      {"soundclassifier-train", std::string(TRAINER) + " --config DIR --data DIR --out DIR/m.xml"},
#ifdef RECORDER
      {"soundclassifier-record", std::string(RECORDER) + " --config DIR --out DIR/rec --seconds 1"},
#endif
#ifdef WINDOW
      {"soundclassifier", "cd DIR && QT_QPA_PLATFORM=offscreen " + std::string(WINDOW)},
#endif
  };
  for (const Case& c : cases) {
    sctest::TempDir dir;
    dir.copyShipped();
    sctest::replaceInFile(dir.path() + "/" + c.doc, c.from, c.to);
    for (const auto& [name, pattern] : programs) {
      if (name == "soundclassifier-train" && !c.trainerToo) continue;
      std::string cmd = pattern;
      for (size_t at = 0; (at = cmd.find("DIR", at)) != std::string::npos; at += dir.path().size())
        cmd.replace(at, 3, dir.path());
      const sctest::RunResult r = run(cmd);
      EXPECT_EQ(r.status, 2) << name << ": " << c.expect << "\n" << r.err;
      EXPECT_NE(r.err.find(c.expect), std::string::npos) << name << ": " << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
      EXPECT_EQ(r.err.rfind(name + ": ", 0), 0u) << r.err;
    }
  }
}

TEST(Validation, UsageErrorsExitWith2AndHelpWith0) {
  sctest::TempDir dir;
  for (const std::string& bin : {std::string(OFFLINE_RUNNER), std::string(TRAINER)
#ifdef RECORDER
                                , std::string(RECORDER)
#endif
       }) {
    EXPECT_EQ(run(bin + " --no-such-option").status, 2) << bin;
    EXPECT_EQ(run(bin).status, 2) << bin;
    EXPECT_EQ(run(bin + " --help").status, 0) << bin;
  }
  // A number option given no number is refused, not read as 0 (no limit,
  // automatic) without a word.
  for (const std::string& cmd : {std::string(TRAINER) + " --data x --components abc",
                                 std::string(TRAINER) + " --data x --seed 12x", std::string(OFFLINE_RUNNER) + " -j 2.5 x"
#ifdef RECORDER
                                 , std::string(RECORDER) + " --out x --seconds abc"
#endif
       }) {
    const auto r = run(cmd);
    EXPECT_EQ(r.status, 2) << cmd;
    EXPECT_NE(r.err.find("number"), std::string::npos) << cmd << ": " << r.err;
  }
}
