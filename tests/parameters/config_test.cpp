/*
 * Tests for reading the configuration: the number-list parsers, loadXML's text joining, the cfg
 * and param readers with their error messages and limits, and the two-document ConfigSet. The
 * ConfigSet cases run config_probe as a child process, because a bad configuration must end a
 * program with status 2 and a single output line. The last test repeats several reads under a
 * comma-decimal C locale to show they give the same numbers as in the "C" locale.
 */
#include "parameters/config.h"
#include "parameters/parameters.h"
#include "tests/support/comma_locale.h"
#include "tests/support/config_error.h"
#include "tests/support/process.h"
#include "tests/support/testconfig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace classification;
namespace fs = std::filesystem;

namespace {

using sctest::TempDir;

#ifndef _WIN32
// The probe loads a configuration as the programs do, in its own process.
sctest::RunResult runProbe(const std::string& dir) {
  // Stderr is merged into stdout, so the probe's one-line configuration error shows up in
  // RunResult::out next to a plain "OK".
  return sctest::runCommand(std::string(CONFIG_PROBE) + " '" + dir + "' 2>&1");
}
#endif

using sctest::errorFrom;

}  // namespace

TEST(NumberLists, ParseTokensLikeStrtod) {
  EXPECT_EQ(getArrayF("  0.5   1e-3 -2  "), (std::vector<float>{0.5f, 0.001f, -2.0f}));
  EXPECT_TRUE(getArrayF("").empty());
  EXPECT_TRUE(getArrayF("     ").empty());
  // A token that does not parse gives 0 instead of being skipped, so "a 3" still yields two
  // values.
  EXPECT_EQ(getArrayF("a 3"), (std::vector<float>{0.0f, 3.0f}));
  // The comma ends the number as strtod reads it and the rest of the token is dropped: "1,5" gives
  // 1, not 1.5 and not two values.
  EXPECT_EQ(getArrayF("1,5"), (std::vector<float>{1.0f}));
  EXPECT_EQ(getArrayF("7"), (std::vector<float>{7.0f}));
  // Only the space separates: a tab stays inside the token.
  EXPECT_EQ(getArrayF("1\t2 3"), (std::vector<float>{1.0f, 3.0f}));
  // Integers come from the leading digits of each token: "x" gives 0 and "4.9" is cut to 4.
  EXPECT_EQ(getArrayI(" 1 2  13 x 4.9 -5"), (std::vector<int>{1, 2, 13, 0, 4, -5}));
}

TEST(LoadXML, JoinsLinesWithoutBreaksAndKeepsCarriageReturns) {
  TempDir dir;
  auto text = loadXML(dir.file("a.xml", "<a>1 2\n3 4</a>\n"));
  // The line break is removed without putting a space in its place, so "2\n3" joins into the
  // single token "23".
  EXPECT_STREQ(text.data(), "<a>1 23 4</a>");
  // The joined text therefore holds three numbers, 1, 23 and 4, where the file showed four.
  EXPECT_EQ(getArrayF("1 23 4").size(), 3u);
  text = loadXML(dir.file("b.xml", "<a>\r\nx</a>\r\n"));
#ifdef _WIN32
  EXPECT_STREQ(text.data(), "<a>x</a>");  // text mode drops the carriage returns there
#else
  EXPECT_STREQ(text.data(), "<a>\rx</a>\r");
#endif
  bool opened = true;
  // For a missing file, loadXML clears the opened flag and returns a buffer holding only the
  // terminating null, so callers still get a valid empty C string.
  text = loadXML(dir.path() + "/missing.xml", nullptr, &opened);
  EXPECT_FALSE(opened);
  ASSERT_EQ(text.size(), 1u);
  EXPECT_EQ(text[0], '\0');
}

TEST(ConfigDocument, ParsesTextValuesAndAttributes) {
  // "512abc" reads as 512 and "4.41e4" as 44100, and the text of L comes back with &amp;
  // unescaped.
  const sctest::Document doc("<Root><AudioCapturing><NBlock Value=\"512abc\"/><Fs Value=\"4.41e4\"/>"
                             "</AudioCapturing><nblock Value=\"1\"/><L> 1 2 &amp; </L></Root>");
  XmlNode* capture = cfg::element(doc.root(), "AudioCapturing");
  EXPECT_EQ(cfg::integer(cfg::element(capture, "NBlock")), 512);
  EXPECT_DOUBLE_EQ(cfg::real(cfg::element(capture, "Fs")), 44100.0);
  EXPECT_STREQ(cfg::text(cfg::element(doc.root(), "L")), " 1 2 & ");
  // findElement returns null instead of throwing: NBlock sits one level below the root, and the
  // root's own "nblock" differs in case.
  EXPECT_EQ(cfg::findElement(doc.root(), "NBlock"), nullptr);  // case-sensitive, one level
}

TEST(ConfigDocument, ErrorsNameTheFileTheElementAndTheFault) {
  const sctest::Document doc("<Root><Segmentation><FacVar/></Segmentation></Root>");
  const std::string path = doc.path();
  // Messages take the form "file: Section/Key: fault", so a user can find the bad entry.
  EXPECT_STREQ(errorFrom([&] { param::getReal(doc.root(), "Segmentation", "FacVar"); }).what(),
               (path + ": Segmentation/FacVar: missing attribute \"Value\"").c_str());
  EXPECT_STREQ(errorFrom([&] { param::getReal(doc.root(), "Segmentation", "Alpha"); }).what(),
               (path + ": Segmentation/Alpha: missing element").c_str());
  EXPECT_EQ(errorFrom([&] { param::getInt(doc.root(), "Event", "NEvent"); }).element(), "Event");
  // Parse errors are reported at the line and column of the original file;
  // a misspelt closing tag is a malformed document, not a silent match.
  TempDir dir;
  // Each pair is a broken document and the text its ConfigError problem must contain, either a
  // line and column or the fault.
  for (const auto& [text, where] : std::vector<std::pair<std::string, std::string>>{
           {"<Root>\n  <A Value=\"1\">\n</Root>\n", "line 3, column 7"},
           {"<Root>\n<A Value=1/>\n</Root>\n", "line 2, column 10"},
           {"<Root>\n<AudioCapturing><Fs Value=\"1\"/>\n</AudioCaptring>\n</Root>\n",
            "line 3, column 16: invalid closing tag name"}}) {
    const std::string bad = dir.file("bad.xml", text);
    const ConfigError e = errorFrom([&] { ConfigDocument d(bad); });
    EXPECT_EQ(e.document(), bad);
    EXPECT_NE(e.problem().find(where), std::string::npos) << e.problem();
  }
  EXPECT_THROW(ConfigDocument(dir.path() + "/nope.xml"), ConfigError);
  // An empty file is rejected just like a missing one.
  EXPECT_THROW(ConfigDocument(dir.file("empty.xml", "")), ConfigError);
}

TEST(ConfigDocument, LimitsAreCheckedThroughTheTable) {
  const sctest::Document doc("<R><AudioCapturing><NBlock Value=\"0\"/></AudioCapturing>"
                             "<Classifier><Temperature Value=\"inf\"/></Classifier></R>");
  // NBlock 0 breaks its lower limit and Temperature "inf" is not finite, so both reads throw.
  EXPECT_THROW(param::getInt(doc.root(), "AudioCapturing", "NBlock"), ConfigError);
  EXPECT_THROW(param::getReal(doc.root(), "Classifier", "Temperature"), ConfigError);
}

#ifndef _WIN32  // the probe runs as a separate process
// A complete configuration set written into a directory; tests then spoil it.
class ConfigSetTest : public ::testing::Test {
 protected:
  // The index file lists the user document first and the system document second, and the second
  // element may have any name, since documents are found by position.
  void write(const std::string& user, const std::string& system,
             const std::string& second = "Whatever") {
    dir.file("ClassificationSystem.xml",
             "<ClassificationSystem><UserEditableParameters>u.xml</UserEditableParameters><" +
                 second + ">s.xml</" + second + "></ClassificationSystem>");
    dir.file("u.xml", user);
    dir.file("s.xml", system);
  }
  const std::string goodUser =
      "<U><GraphicalUserInterface><DispInterval Value=\"5\"/><M Value=\"16\"/></GraphicalUserInterface></U>";
  const std::string goodSystem =
      "<S><AudioCapturing><NBlock Value=\"512\"/><Fs Value=\"44100\"/></AudioCapturing>"
      "<Event><NEvent Value=\"20\"/></Event></S>";
  TempDir dir;
};

TEST_F(ConfigSetTest, FindsBothDocumentsByPosition) {
  write(goodUser, goodSystem, "AnyNameAtAll");
  ConfigSet set(dir.path());
  EXPECT_STREQ(set.userRoot()->name(), "U");
  EXPECT_STREQ(set.systemRoot()->name(), "S");
  EXPECT_EQ(runProbe(dir.path()).out, "OK\n");
}

TEST_F(ConfigSetTest, EveryKindOfBadConfigurationStopsWithOneLineAndStatus2) {
  struct Case {
    std::string user, system, expect;
  };
  // Each case spoils one document in one way. For M, 5 fails because 512 % 5 = 2, whereas
  // goodUser's 16 divides 512 evenly into 32.
  const std::vector<Case> cases = {
      {goodUser, "<S><AudioCapturing><NBlock Value=\"512\"/></AudioCapturing></S>",
       "s.xml: AudioCapturing/Fs: missing element"},
      {goodUser, "<S><AudioCapturing><NBlock/><Fs Value=\"1\"/></AudioCapturing></S>",
       "s.xml: AudioCapturing/NBlock: missing attribute \"Value\""},
      {goodUser, "<S><AudioCapturing><NBlock Value=\"512\"/>", "s.xml: malformed XML at line 1"},
      {goodUser,
       "<S><AudioCapturing><NBlock Value=\"0\"/><Fs Value=\"44100\"/></AudioCapturing>"
       "<Event><NEvent Value=\"20\"/></Event></S>",
       "s.xml: AudioCapturing/NBlock: value 0 must be at least 1"},
      {"<U><GraphicalUserInterface><DispInterval Value=\"5\"/><M Value=\"5\"/></GraphicalUserInterface></U>",
       goodSystem,
       "u.xml: GraphicalUserInterface/M: must divide NBlock"},
      {"<U/>", goodSystem, "u.xml: GraphicalUserInterface: missing element"},
  };
  for (const Case& c : cases) {
    write(c.user, c.system);
    const sctest::RunResult r = runProbe(dir.path());
    EXPECT_EQ(r.status, 2) << c.expect;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
    // Exactly one newline means the probe writes a single error line and nothing else.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  // Once the user document is missing the failure becomes "cannot open file", and once the index
  // file is missing the run still exits with 2.
  fs::remove(fs::path(dir.path()) / "u.xml");
  const sctest::RunResult r = runProbe(dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("u.xml: cannot open file"), std::string::npos) << r.out;
  fs::remove(fs::path(dir.path()) / "ClassificationSystem.xml");
  EXPECT_EQ(runProbe(dir.path()).status, 2);
}

TEST(ShippedConfiguration, LoadsAndPassesTheProbe) {
  const sctest::RunResult r = runProbe(sctest::shippedConfig());
  EXPECT_EQ(r.status, 0) << r.out;
}
#endif

#ifndef _WIN32
// The application object switches the C library to the user's locale; in a
// comma-decimal one strtod reads "2.5" as 2. Documents and number lists must
// read the same there as in the "C" locale.
TEST(Numbers, ReadTheSameUnderACommaDecimalLocale) {
  sctest::CommaDecimalLocale de;
  // The test is skipped instead of failing when the system cannot create a comma-decimal locale.
  if (!de.made()) GTEST_SKIP() << de.problem();
  ASSERT_TRUE(de.active());
  EXPECT_EQ(std::strtod("2.5", nullptr), 2.0);  // the locale is in force
  const sctest::Document doc(R"(<U><GraphicalUserInterface><DispInterval Value="2.5"/></GraphicalUserInterface></U>)");
  EXPECT_EQ(param::getReal(doc.root(), "GraphicalUserInterface", "DispInterval"), 2.5);
  // "-2,5" gives -2 because tokens are read as in the "C" locale, where the comma ends the number.
  EXPECT_EQ(getArrayF(" 0.5 1e-3 -2,5 "), (std::vector<float>{0.5f, 0.001f, -2.0f}));
  // strtodC reads '.' as the decimal point whatever the locale is, so "1.25e1" gives 12.5.
  EXPECT_EQ(strtodC("1.25e1"), 12.5);
}
#endif
