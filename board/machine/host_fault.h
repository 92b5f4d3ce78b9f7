#pragma once
// Fault handlers that take only some faults of the process, the board's flash window and a
// harness's write-tracked buffers, on hosts with POSIX signals: each is installed in front of the
// handler that was there, and hands it every fault that is not its own.
#ifndef _WIN32
#include <signal.h>

namespace board {

// Installs `handler` for SIGSEGV and keeps the one it replaces in `previous`.
inline bool chainFaultHandler(void (*handler)(int, siginfo_t*, void*), struct sigaction& previous) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGSEGV, &action, &previous) == 0;
}

// A fault that is not ours: the handler that was there before sees it, or the default ends the
// process as the fault would have.
inline void passFaultOn(const struct sigaction& previous, int signal, siginfo_t* info, void* context) {
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_IGN && previous.sa_handler != SIG_DFL) {
    previous.sa_handler(signal);
  } else {
    ::signal(signal, SIG_DFL);  // the faulting access runs again and ends the process
  }
}

}  // namespace board
#endif
