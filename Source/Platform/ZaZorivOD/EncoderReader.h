// Internal to the engine: how the run reads an input. A file is read and decoded ahead on a thread of
// its own (a few frames in a bounded queue), so that decoding overlaps converting and encoding; a wave
// input is read on the job's thread, where its read event must be called.
#pragma once

#include <memory>
#include <vector>

#include "Platform/ZaZorivOD/EncoderInput.h"

namespace ZaZorivOD::Engine {

class TInputReader {
 public:
  virtual ~TInputReader() = default;
  // Hands the next decoded frame (or message) to Sink, on the calling thread; false at the input's end.
  // Rethrows, in its place in the sequence, what stopped the reading.
  virtual bool Step(TFrameSink& Sink) = 0;
  // Input time line position reached, for interleaving parallel inputs.
  virtual int64_t Position() const = 0;
};

// Begins the run of Input on Streams (Begin) and reads it; the reader's end ends the input's run (End).
std::unique_ptr<TInputReader> NewInputReader(const TAVLib& Lib, TEncoderInput& Input,
                                             const std::vector<int>& Streams, int TaskIndex);

}  // namespace ZaZorivOD::Engine
