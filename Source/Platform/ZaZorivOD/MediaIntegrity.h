// Internal to the pack: what proves a media file cut short or damaged. The demuxer and the decoders are
// the judges; a stream header's frame count is not (AVI keeps it loosely, the ffmpeg tool's own AVIs
// list one video frame more than they hold).
#pragma once

#include <cstdint>

#include "Platform/ZaZorivOD/AVLib.h"

namespace ZaZorivOD {

// How many bytes the container's own index of Stream lists past the end of the file (an MP4's sample
// table gives every sample's place and size); 0 when it lists none, or when the file's size is not known.
int64_t IndexOverrun(const TAVLib& Lib, AVFormatContext* Context, int Stream);

}  // namespace ZaZorivOD
