// The command-line options of the tools: each tool declares its options and
// what to do with them; the parser walks argv and tells the tool where it
// stopped, so every tool keeps its own wording and exit statuses.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace classification {

struct CommandOption {
  std::vector<std::string> names;  // e.g. {"-j", "--jobs"}
  bool takesValue = false;         // the value is the next argument
  // Given the value (empty for a flag); false stops the parse at this option
  // (--help, or a value the tool refuses).
  std::function<bool(const std::string& value)> apply;
};

struct ParsedCommand {
  enum class Status {
    Done,          // every argument taken
    Stopped,       // an option's apply returned false
    Unknown,       // an option not declared, or an operand where none is taken
    MissingValue,  // an option that takes a value came last
  };
  Status status = Status::Done;
  std::string argument;               // the option or operand the parse stopped at
  std::vector<std::string> operands;  // the arguments that are not options, in order
};

// Arguments starting with '-' are options, except "-" itself (standard input
// or output, an operand). "--opt=value" and "--" are not special: both are
// unknown options unless declared.
ParsedCommand parseCommandLine(int argc, const char* const* argv, const std::vector<CommandOption>& options,
                               bool takesOperands);

// An option's value as a whole number or a decimal number (the C locale's
// point) within [min, max]: false for anything else (empty, trailing text,
// out of range), so that "abc" is refused instead of read as 0.
bool optionInteger(const std::string& text, long min, long max, long& out);
bool optionNumber(const std::string& text, double min, double max, double& out);

}  // namespace classification
