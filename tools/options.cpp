/*
 * Walks argv once from its second entry. Each argument longer than one character that starts with
 * '-' is matched against the declared names, and any value is handed to that option's apply
 * callback. Other arguments are collected as operands. The first unknown argument, missing value
 * or refusing callback ends the walk, and its status and argument are recorded. The two number
 * readers refuse partial or out-of-range text instead of reading it as zero.
 */
#include "tools/options.h"

#include "parameters/config.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace classification {

ParsedCommand parseCommandLine(int argc, const char* const* argv, const std::vector<CommandOption>& options,
                               bool takesOperands) {
  ParsedCommand r;
  auto stop = [&r](ParsedCommand::Status status, const std::string& argument) {
    r.status = status;
    r.argument = argument;
    return r;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool isOption = a.size() > 1 && a[0] == '-';
    if (!isOption) {
      if (!takesOperands) return stop(ParsedCommand::Status::Unknown, a);
      r.operands.push_back(a);
      continue;
    }
    const auto o = std::find_if(options.begin(), options.end(), [&a](const CommandOption& c) {
      return std::find(c.names.begin(), c.names.end(), a) != c.names.end();
    });
    if (o == options.end()) return stop(ParsedCommand::Status::Unknown, a);
    std::string value;
    if (o->takesValue) {
      // For argv {"tool", "--out"}, where --out takes a value, this stops with MissingValue and
      // argument "--out".
      if (i + 1 >= argc) return stop(ParsedCommand::Status::MissingValue, a);
      value = argv[++i];
    }
    if (o->apply && !o->apply(value)) return stop(ParsedCommand::Status::Stopped, a);
  }
  return r;
}

bool optionInteger(const std::string& text, long min, long max, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // errno is cleared first so that ERANGE below can only come from this strtol call.
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  // A nonzero *end means trailing text, so "12x" is refused rather than read as 12.
  if (*end || errno == ERANGE || v < min || v > max) return false;
  out = v;
  return true;
}

bool optionNumber(const std::string& text, double min, double max, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = strtodC(text.c_str(), &end);
  // Written as a negated range test so that a NaN result fails too.
  if (*end || !(v >= min && v <= max)) return false;
  out = v;
  return true;
}

}  // namespace classification
