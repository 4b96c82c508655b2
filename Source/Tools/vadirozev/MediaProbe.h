// What the host learns of a media file before a job starts, through the pack's decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Host {

struct TMediaFacts {
  bool HasVideo = false;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FrameRate = 0;  // frames per second, rounded; 0 when unknown
  bool HasAudio = false;
  int64_t Duration = 0;  // microseconds; 0 when unknown
};

// Opens FileName with the libraries of LibPath. TInputError naming What when the file cannot be read,
// is no media file, or the libraries cannot be loaded.
TMediaFacts ProbeMedia(const std::string& FileName, const std::string& LibPath, std::string_view What);

// The same, also requiring a picture (NeedVideo) or a sound (NeedAudio).
TMediaFacts ProbeMedia(const std::string& FileName, const std::string& LibPath, std::string_view What,
                       bool NeedVideo, bool NeedAudio);

}  // namespace Host
