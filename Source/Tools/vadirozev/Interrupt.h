// Ctrl-C for the host: a SIGINT handler that only sets a flag, which the host's loops poll.
#pragma once

#include <signal.h>

namespace Host {

// Catches Ctrl-C while it lives. The handler resets itself, so a second Ctrl-C ends the process at once.
class TInterruptCatcher {
 public:
  TInterruptCatcher();
  ~TInterruptCatcher();
  TInterruptCatcher(const TInterruptCatcher&) = delete;
  TInterruptCatcher& operator=(const TInterruptCatcher&) = delete;

 private:
  struct sigaction Previous = {};
};

// Whether Ctrl-C has been pressed since the process started.
bool InterruptRequested();

}  // namespace Host
