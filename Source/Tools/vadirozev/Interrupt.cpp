#include "Interrupt.h"

#include <atomic>

namespace Host {

namespace {

// A signal handler may do no more than set a lock-free flag.
std::atomic<bool> Requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
  Requested.store(true);
}

}  // namespace

TInterruptCatcher::TInterruptCatcher() {
  struct sigaction Action = {};
  Action.sa_handler = OnInterrupt;
  Action.sa_flags = SA_RESETHAND;
  sigemptyset(&Action.sa_mask);
  sigaction(SIGINT, &Action, &Previous);
}

TInterruptCatcher::~TInterruptCatcher() {
  sigaction(SIGINT, &Previous, nullptr);
}

bool InterruptRequested() {
  return Requested.load();
}

}  // namespace Host
