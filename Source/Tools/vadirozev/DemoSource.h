// The demo's source video, made with the pack's own encoder: the pack has no generator input, so a still
// base picture (a PPM, looped by FFmpeg's image2 demuxer) is the picture input and the encoder's video
// hook draws the moving parts on every frame; a wave-input adapter gives the sound, a tone.
#pragma once

#include <cstdint>
#include <string>

#include "Reporter.h"

namespace Host {

struct TDemoSourceRecipe {
  int32_t Width = 640;
  int32_t Height = 360;
  int32_t FrameRate = 25;
  int64_t Duration = 10000000;  // microseconds
  int32_t SampleRate = 44100;
  int32_t Channels = 2;
  double ToneFrequency = 440;  // heard throughout, with a beep of twice the frequency at each second
};

// Writes FileName (its extension picks the container), showing its progress through Reporter. TInputError
// when the libraries cannot be loaded or the encoder fails; TCancelled on Ctrl-C. A partly written file is
// removed.
void MakeDemoSource(const std::string& FileName, const TDemoSourceRecipe& Recipe, const std::string& LibPath,
                    const std::string& TempFolder, TReporter& Reporter);

}  // namespace Host
