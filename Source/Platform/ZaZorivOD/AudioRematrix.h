// How the pack turns mono into stereo: at full level on both front channels, so a mono clip sounds as
// loud converted as it does alone (swresample's default spreads it at -3 dB).
#pragma once

#include "Platform/ZaZorivOD/AVLib.h"

namespace ZaZorivOD {

// Sets Resampler's matrix when In is mono and Out has front left and right; nothing otherwise. Call it
// between swr_alloc_set_opts2 and swr_init. An FFmpeg error code, >= 0 on success.
int SetMonoAtFullLevel(const TAVLib& Lib, SwrContext* Resampler, const AVChannelLayout& In,
                       const AVChannelLayout& Out);

}  // namespace ZaZorivOD
