// PCM mixing: adding one buffer of signed 16-bit samples into another, with saturation.
#pragma once

#include <cstdint>

namespace ZaZorivOD {

// Adds Length bytes of signed 16-bit samples at Source into Destination, saturating; Volume 128 adds at
// full scale (lower values attenuate, higher amplify).
void MixAudio(const void* Source, void* Destination, int32_t Length, int32_t Volume);
// MixAudio that answers how many samples of the sum it held at the 16-bit limit.
int64_t MixAudioCounting(const void* Source, void* Destination, int32_t Length, int32_t Volume);

}  // namespace ZaZorivOD
