// Signal handlers of the programs: one handler for a set of signals, and
// system calls they interrupt go on (SA_RESTART) where the system has it.
#pragma once

#include <csignal>
#include <initializer_list>

namespace classification {

inline void handleSignals(std::initializer_list<int> which, void (*handler)(int)) {
#ifndef _WIN32
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : which) sigaction(s, &sa, nullptr);
#else
  for (int s : which) std::signal(s, handler);
#endif
}

}  // namespace classification
