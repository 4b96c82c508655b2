// Internal to the engine: the run of one task, from opening its output file to its trailer.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "Platform/ZaZorivOD/EncoderInput.h"
#include "Platform/ZaZorivOD/EncoderOutput.h"
#include "Platform/ZaZorivOD/FFEncoder.h"

namespace ZaZorivOD::Engine {

using TProgressSink = std::function<void(TProgressInfo& Info)>;

// Reads the inputs (one after another when they are joined, else side by side in time order), encodes
// and muxes. Progress gets a few dozen events per second at most, and one last event when the run is
// complete. Throws EEngineError when the run fails, and passes on what an event handler throws; either
// way the output is left unfinished (no trailer) and not committed: its temporary goes with it, and
// the target stays as it was.
void RunTask(const TAVLib& Lib, int TaskIndex, std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
             TEncoderOutput& Output, const TProgressSink& Progress);

}  // namespace ZaZorivOD::Engine
