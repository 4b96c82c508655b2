// Internal to the engine: the process's one core budget (see FF_SetCoreBudget in FFEncoder.h). Chunk
// encoders draw cores from it as claims; the multi-threaded codecs size their thread counts by it.
#pragma once

#include <cstdint>

namespace ZaZorivOD::Engine {

// The cores the process may use now: what the host set, else its CPU affinity.
int CoreBudget();

// The threads a codec of its own threading gets: the budget, at most Cap.
int CodecThreads(int Cap);

// One user's share of the budget: it asks for up to a number of cores, and is granted them as they
// come free, fairly among every claim of the process (the claim holding fewest goes first). Cores
// are returned one by one as the work that held them ends. Thread-safe.
class TCoreClaim {
 public:
  TCoreClaim();
  ~TCoreClaim();  // returns every core still held
  TCoreClaim(const TCoreClaim&) = delete;
  TCoreClaim& operator=(const TCoreClaim&) = delete;

  // Asks for Wanted cores in all (held ones included); the count newly granted since the last call.
  int Take(int Wanted);
  // One core held is free again.
  void Give();

 private:
  friend struct TBudgetState;
  int FHeld = 0;     // granted and not given back (newly granted ones included)
  int FGranted = 0;  // granted since the last Take
  int FWanted = 0;
};

}  // namespace ZaZorivOD::Engine
