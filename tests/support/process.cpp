/*
 * Runs shell commands for the tool tests: one is waited for with both output streams captured, and
 * another is started in the background and later stopped.
 */
#include "tests/support/process.h"
#include "tests/support/files.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace sctest {

RunResult runCommand(const std::string& command) {
  char errPath[] = "/tmp/sctest-stderr.XXXXXX";
  const int fd = mkstemp(errPath);
  if (fd >= 0) close(fd);
  // The braces make the redirection catch standard error from every part of the command, sending
  // it to the file mkstemp named.
  FILE* p = popen(("{ " + command + " ; } 2>" + errPath).c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int rc = pclose(p);
  std::string err = readFile(errPath);
  unlink(errPath);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out, err};
}

int spawnCommand(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit keeps the child from flushing the stdio buffers it copied
    // from the parent.
    _exit(127);
  }
  return pid;
}

void endProcess(int& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace sctest
