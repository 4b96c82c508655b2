#include "Interrupt.h"

#include <signal.h>

#include <atomic>

namespace Host {

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler may do no more than touch lock-free atomics.
std::atomic<int> FirstSignal{0};
std::atomic<int> SignalCount{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStopSignal(int Number) {
  int None = 0;
  FirstSignal.compare_exchange_strong(None, Number);
  SignalCount.fetch_add(1);
}

}  // namespace

void CatchStopSignals() {
  for (const int Number : StopSignals) {
    struct sigaction Current = {};
    if (sigaction(Number, nullptr, &Current) != 0 || Current.sa_handler == SIG_IGN) continue;
    struct sigaction Action = {};
    Action.sa_handler = OnStopSignal;
    Action.sa_flags = SA_RESTART;  // the handler stays in place: no SA_RESETHAND
    sigemptyset(&Action.sa_mask);
    sigaction(Number, &Action, nullptr);
  }
}

bool InterruptRequested() {
  return FirstSignal.load() != 0;
}

int InterruptCount() {
  return SignalCount.load();
}

const char* InterruptName() {
  switch (FirstSignal.load()) {
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "Ctrl-C";
  }
}

int CancelledExitStatus() {
  const int Number = FirstSignal.load();
  return 128 + (Number != 0 ? Number : SIGINT);
}

}  // namespace Host
