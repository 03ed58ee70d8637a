// The tools' command-line parser: where it stops and what it hands back
// decide every tool's messages and exit statuses.
#include "tools/options.h"

#include <gtest/gtest.h>

using namespace classification;
using Status = ParsedCommand::Status;

namespace {

// A test tool whose option callbacks record what they get. A callback that returns false makes the
// parser stop with Status::Stopped, as the "-j 0" and "--help" cases below show.
struct Tool {
  bool quiet = false, help = false;
  std::string out, jobs;
  std::vector<CommandOption> options() {
    // A flag's callback receives an empty string, so "-q" sets quiet to true and returns true.
    // "--help" sets help but returns false, so parsing stops at it.
    return {{{"-q", "--quiet"}, false, [this](const std::string& v) { return quiet = v.empty(); }},
            {{"--help"}, false, [this](const std::string&) { return !(help = true); }},
            {{"--out"}, true, [this](const std::string& v) {
               out = v;
               return true;
             }},
            {{"-j"}, true, [this](const std::string& v) {
               jobs = v;
               // Refusing "0" gives the tests a value-taking option whose callback can fail.
               return v != "0";
             }}};
  }
  ParsedCommand parse(std::vector<const char*> args, bool operands = true) {
    // parseCommandLine expects the program name first, as in argv, so "tool" is put in front of
    // the test arguments.
    args.insert(args.begin(), "tool");
    return parseCommandLine(static_cast<int>(args.size()), args.data(), options(), operands);
  }
};

}  // namespace

TEST(CommandLine, FlagsAndValuesInAnyOrderAmongOperands) {
  Tool t;
  // Operands keep their order around the options, and a lone "-" is an operand rather than an
  // option.
  const ParsedCommand p = t.parse({"a.wav", "-q", "--out", "x.json", "-", "b.wav", "-j", "-3"});
  EXPECT_EQ(p.status, Status::Done);
  EXPECT_TRUE(t.quiet);  // a flag gets no value
  EXPECT_EQ(t.out, "x.json");
  EXPECT_EQ(t.jobs, "-3");  // a value may start with '-'
  EXPECT_EQ(p.operands, (std::vector<std::string>{"a.wav", "-", "b.wav"}));

  Tool longName, later;
  EXPECT_EQ(longName.parse({"--quiet"}).status, Status::Done);
  EXPECT_TRUE(longName.quiet);
  later.parse({"--out", "1", "--out", "2"});
  EXPECT_EQ(later.out, "2");  // the last one wins
  EXPECT_EQ(Tool().parse({}).status, Status::Done);
}

TEST(CommandLine, StopsAtTheFirstFaultNamingIt) {
  // Each case gives the arguments, the status expected and the argument reported at fault. In the
  // first case "--out" after "--bogus" is never reached, so no MissingValue is reported.
  for (const auto& [args, status, argument] : std::vector<std::tuple<std::vector<const char*>, Status, std::string>>{
           {{"--bogus", "--out"}, Status::Unknown, "--bogus"},
           {{"-x"}, Status::Unknown, "-x"},
           {{"--out=x.json"}, Status::Unknown, "--out=x.json"},  // only the separate form
           {{"--", "a.wav"}, Status::Unknown, "--"},            // no end-of-options marker
           {{"a.wav", "--out"}, Status::MissingValue, "--out"},
           {{"-j"}, Status::MissingValue, "-j"},
           {{"-j", "0", "--bogus"}, Status::Stopped, "-j"},  // a refused value
           {{"--help", "--bogus"}, Status::Stopped, "--help"},
       }) {
    Tool t;
    const ParsedCommand p = t.parse(args);
    EXPECT_EQ(p.status, status) << argument;
    EXPECT_EQ(p.argument, argument);
  }
  Tool t;
  t.parse({"--bogus", "--help"});
  EXPECT_FALSE(t.help);  // nothing after the fault is applied
}

TEST(CommandLine, OperandsRefusedByAToolWithoutThem) {
  Tool t;
  // With operands refused, "stray" is the first fault, so the "--bogus" after it is never
  // reported.
  const ParsedCommand p = t.parse({"--out", "x", "stray", "--bogus"}, false);
  EXPECT_EQ(p.status, Status::Unknown);
  EXPECT_EQ(p.argument, "stray");
  EXPECT_EQ(Tool().parse({"-"}, false).argument, "-");
  // An empty argument counts as an operand: it is refused here and kept as "" when operands are
  // allowed.
  EXPECT_EQ(Tool().parse({""}, false).status, Status::Unknown);
  EXPECT_EQ(Tool().parse({""}).operands, std::vector<std::string>{""});
}

TEST(CommandLine, NumberValuesAreWholeStringsWithinTheirRange) {
  long n = 7;
  EXPECT_TRUE(optionInteger("-12", -20, 20, n));
  EXPECT_EQ(n, -12);
  // "21" is above the upper bound of 20, and a string too long for a long fails as well.
  for (const char* bad : {"", "abc", "3x", "2.5", "21", "99999999999999999999999"}) {
    n = 7;
    EXPECT_FALSE(optionInteger(bad, -20, 20, n)) << bad;
    EXPECT_EQ(n, 7) << bad;  // left as it was
  }
  double d = 1;
  EXPECT_TRUE(optionNumber("2.5", 0, 10, d));
  EXPECT_EQ(d, 2.5);
  // "-1" and "11" fall outside 0..10, "2,5" fails because the whole string must be a number, and
  // "nan" and "inf" are refused.
  for (const char* bad : {"", "abc", "2,5", "-1", "nan", "inf", "11"}) EXPECT_FALSE(optionNumber(bad, 0, 10, d)) << bad;
  EXPECT_EQ(d, 2.5);
}
