// A comma-decimal locale for the C library while the object lives: the
// window switches to the user's locale, where strtod reads "2.5" as 2 and
// printf writes "0,5". Made by localedef in a folder of its own, so the
// machine needs no de_DE installed. POSIX only.
#pragma once
#ifndef _WIN32

#include "tests/support/process.h"
#include "tests/support/testconfig.h"

#include <clocale>
#include <cstdlib>
#include <string>

namespace sctest {

class CommaDecimalLocale {
 public:
  explicit CommaDecimalLocale(int category = LC_ALL) : category_(category) {
    const RunResult made = runCommand("localedef -i de_DE -f UTF-8 '" + dir_.path() + "/de_DE.UTF-8' 2>&1");
    if (made.status != 0) {
      problem_ = "localedef: " + made.out;
      return;
    }
    made_ = true;
    if (const char* old = std::getenv("LOCPATH")) oldPath_ = old;
    setenv("LOCPATH", dir_.path().c_str(), 1);
    active_ = std::setlocale(category_, "de_DE.UTF-8") != nullptr;
  }
  ~CommaDecimalLocale() {
    if (!made_) return;
    std::setlocale(category_, "C");
    if (oldPath_.empty()) unsetenv("LOCPATH");
    else setenv("LOCPATH", oldPath_.c_str(), 1);
  }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

  // False when localedef could not make it (a reason to skip, not a fault).
  bool made() const { return made_; }
  const std::string& problem() const { return problem_; }
  // Made and in force.
  bool active() const { return active_; }

 private:
  TempDir dir_;
  int category_;
  bool made_ = false, active_ = false;
  std::string problem_, oldPath_;
};

}  // namespace sctest
#endif
