// The core budget: one count of cores for the process, shared by the claims of every running chunked
// encoder; a claim waiting for cores gets the next free one when it holds the fewest.
#include "Platform/ZaZorivOD/CoreBudget.h"

#include <sched.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <utility>

#include "Platform/ZaZorivOD/FFEncoder.h"

namespace ZaZorivOD {

namespace Engine {

struct TBudgetState {
  std::mutex Mutex;
  int Set = 0;   // what the host set; 0: the affinity
  int Used = 0;  // cores held by claims
  std::list<TCoreClaim*> Claims;

  static TBudgetState& Instance() {
    static TBudgetState State;
    return State;
  }

  static int Affinity() {
    cpu_set_t Set;
    if (sched_getaffinity(0, sizeof(Set), &Set) != 0) return 1;
    return std::max(CPU_COUNT(&Set), 1);
  }

  int Size() const { return Set > 0 ? Set : Affinity(); }

  // Hands free cores to the claims that want more, fewest held first. Caller holds Mutex.
  void Distribute() {
    const int Cores = Size();
    while (Used < Cores) {
      TCoreClaim* Next = nullptr;
      for (TCoreClaim* C : Claims)
        if (C->FHeld < C->FWanted && (!Next || C->FHeld < Next->FHeld)) Next = C;
      if (!Next) return;
      ++Next->FHeld;
      ++Next->FGranted;
      ++Used;
    }
  }
};

int CoreBudget() {
  TBudgetState& State = TBudgetState::Instance();
  std::lock_guard<std::mutex> Lock(State.Mutex);
  return State.Size();
}

int CodecThreads(int Cap) {
  return std::clamp(CoreBudget(), 1, std::max(Cap, 1));
}

TCoreClaim::TCoreClaim() {
  TBudgetState& State = TBudgetState::Instance();
  std::lock_guard<std::mutex> Lock(State.Mutex);
  State.Claims.push_back(this);
}

TCoreClaim::~TCoreClaim() {
  TBudgetState& State = TBudgetState::Instance();
  std::lock_guard<std::mutex> Lock(State.Mutex);
  State.Claims.remove(this);
  State.Used -= FHeld;
  State.Distribute();
}

int TCoreClaim::Take(int NewWanted) {
  TBudgetState& State = TBudgetState::Instance();
  std::lock_guard<std::mutex> Lock(State.Mutex);
  FWanted = NewWanted;
  State.Distribute();
  return std::exchange(FGranted, 0);
}

void TCoreClaim::Give() {
  TBudgetState& State = TBudgetState::Instance();
  std::lock_guard<std::mutex> Lock(State.Mutex);
  --FHeld;
  --State.Used;
  State.Distribute();
}

}  // namespace Engine

void FF_SetCoreBudget(int32_t Cores) {
  Engine::TBudgetState& State = Engine::TBudgetState::Instance();
  std::lock_guard<std::mutex> Lock(State.Mutex);
  State.Set = std::max(Cores, 0);
  State.Distribute();
}

int32_t FF_CoreBudget() {
  return Engine::CoreBudget();
}

}  // namespace ZaZorivOD
