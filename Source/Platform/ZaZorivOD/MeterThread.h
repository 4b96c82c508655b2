// A loudness meter that measures on a thread of its own, so that the thread handing it the sound (an
// encoder's) does not wait for the true peak's oversampling.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/ZaZorivOD/Loudness.h"

namespace ZaZorivOD {

// The same figures as a TLoudnessMeter given the same frames: they reach it in the same order. Add and
// Finish belong to the thread that built it; memory stays at a few blocks of frames however long the
// sound is.
class TMeterThread {
 public:
  TMeterThread(int Channels, int Rate, const std::vector<int>& Roles = {});
  // Stops the thread; frames not yet measured are dropped (the sound was given up).
  ~TMeterThread();
  TMeterThread(const TMeterThread&) = delete;
  TMeterThread& operator=(const TMeterThread&) = delete;

  // Takes interleaved frames; waits while every block is still queued.
  void Add(const float* Samples, int64_t Frames);
  // Waits until every frame is measured, ends the thread and gives the figures (again when called
  // again). No Add after it.
  TLoudness Finish();

 private:
  void Queue();  // hands the filled block to the thread
  void Measure();

  TLoudnessMeter FMeter;  // the thread's while it runs, the owner's after Finish
  const int FChannels;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::vector<float>> FFree;    // blocks to fill (guarded)
  std::deque<std::vector<float>> FQueued;  // filled blocks in order (guarded)
  bool FClosing = false;                   // no more blocks: measure what is queued, then end (guarded)
  bool FDropping = false;                  // end now (guarded)
  std::vector<float> FFilling;             // the owner's: the block being filled
  std::thread FWorker;                     // last: started once everything above is built
};

}  // namespace ZaZorivOD
