// Internal to the pack: samples of FFmpeg's sample formats as the interleaved floats (full scale 1.0)
// that the loudness meter and the limiter take, and the channels of a layout as the meter weighs them.
// Every sound encoder of the pack (an output's sound stream, the streaming ladder's sound) measures and
// shapes its samples through these.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/ZaZorivOD/AVLib.h"

namespace ZaZorivOD::Engine {

// ToFloats: the first Count samples of Data (Format, planar or not) into Floats; otherwise Floats into
// Data. Fails for a sample format it does not know.
void ConvertSamples(AVSampleFormat Format, bool Planar, uint8_t* const* Data, int Channels, int64_t Count,
                    float* Floats, bool ToFloats);

// The FFmpeg channels of Layout in order, for the meter's weights; empty when the layout does not say.
std::vector<int> ChannelRoles(const AVChannelLayout& Layout);

}  // namespace ZaZorivOD::Engine
