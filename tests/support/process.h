// Runs a program as a user would, through the shell, for the tests of the
// tools: its exit status, standard output and standard error.
#pragma once

#include <string>

namespace sctest {

struct RunResult {
  int status;  // -1 when it did not exit normally
  std::string out, err;
};

RunResult runCommand(const std::string& command);

// A shell command started in the background (a server, a reader); its
// process id.
int spawnCommand(const std::string& command);
// Ends a process spawnCommand started (SIGTERM) and waits for it; the id
// becomes -1. Nothing when it is already -1.
void endProcess(int& pid);

}  // namespace sctest
