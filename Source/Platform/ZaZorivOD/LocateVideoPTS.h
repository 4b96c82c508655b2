// Frame location: positioning a decoder on the frame shown at a given time.
#pragma once

#include <cstdint>

#include "Platform/ZaZorivOD/FFDecoder.h"

namespace ZaZorivOD {

// Positions Decoder on the first frame at or after PTS (microseconds) and decodes it.
bool LocateVideoPTS(TFFDecoder& Decoder, int64_t PTS);

}  // namespace ZaZorivOD
