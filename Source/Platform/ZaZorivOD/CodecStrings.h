// Internal to the pack: the codecs parameter of a stream (RFC 6381), as a page's <source type> names
// it so that a browser can tell whether it decodes the file before fetching it.
#pragma once

#include <string>

#include "Platform/ZaZorivOD/AVLib.h"

namespace ZaZorivOD {

// "av01.P.LLT.DD", "vp09.PP.LL.DD", "avc1.PPCCLL", "mp4a.40.2", "opus", "vorbis", ... from the stream's
// parameters as written (its codec configuration record first); empty for a codec without one.
// FrameRate serves the VP9 level, which the stream does not carry.
std::string CodecsParameter(const TAVLib& Lib, const AVCodecParameters& Par, AVRational FrameRate);

}  // namespace ZaZorivOD
