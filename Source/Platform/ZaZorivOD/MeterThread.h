// A loudness meter that measures on threads of its own, so that the thread handing it the sound (an
// encoder's) does not wait for the true peak's oversampling.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/ZaZorivOD/Loudness.h"

namespace ZaZorivOD {

// The same figures as a TLoudnessMeter given the same frames. Add and Finish belong to the thread that
// built it; memory stays at a few blocks of frames however long the sound is.
class TMeterThread {
 public:
  TMeterThread(int Channels, int Rate, const std::vector<int>& Roles = {});
  // Stops the threads; frames not yet measured are dropped (the sound was given up).
  ~TMeterThread();
  TMeterThread(const TMeterThread&) = delete;
  TMeterThread& operator=(const TMeterThread&) = delete;

  // Takes interleaved frames; waits while every block is still being measured.
  void Add(const float* Samples, int64_t Frames);
  // Waits until every frame is measured, ends the threads and gives the figures (again when called
  // again). No Add after it.
  TLoudness Finish();

 private:
  struct TPart;  // one meter and its thread

  void Publish();  // hands the block being filled to the threads
  void Measure(TPart& Part);
  void Stop(bool Drop);
  size_t Slowest() const;  // the fewest blocks a part has measured (guarded)

  const int FChannels;
  std::mutex FMutex;
  std::condition_variable FChanged;
  // A ring: block N % size is filled by the owner while every part has measured block N - size, then
  // read by every part. Their vectors are not resized while the threads run.
  std::vector<std::vector<float>> FBlocks;
  size_t FPublished = 0;   // blocks handed to the threads (guarded)
  bool FClosing = false;   // no more blocks: measure what was handed over, then end (guarded)
  bool FDropping = false;  // end now (guarded)
  bool FJoined = false;    // the owner's
  std::vector<std::unique_ptr<TPart>> FParts;  // last: their threads start once everything above is built
};

}  // namespace ZaZorivOD
