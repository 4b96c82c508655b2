#include "Platform/ZaZorivOD/EncoderNames.h"

#include <strings.h>

#include <utility>

namespace ZaZorivOD {

namespace {

using TNameMap = std::pair<const char*, const char*>;

constexpr TNameMap VideoEncoders[] = {
    {"H.264", "libx264"},     {"H264", "libx264"},     {"x264", "libx264"}, {"VP8", "libvpx"},
    {"VP9", "libvpx-vp9"},    {"Theora", "libtheora"}, {"MPEG-4", "mpeg4"}, {"MPEG-1", "mpeg1video"},
    {"MPEG-2", "mpeg2video"}, {"WMV2", "wmv2"},      {"AV1", "libsvtav1"},
};

constexpr TNameMap AudioEncoders[] = {
    {"AAC", "aac"},   {"MP3", "libmp3lame"}, {"Vorbis", "libvorbis"}, {"Opus", "libopus"},
    {"MP2", "mp2"},   {"AC3", "ac3"},        {"AC-3", "ac3"},         {"PCM", "pcm_s16le"},
    {"FLAC", "flac"}, {"WMA", "wmav2"},      {"WMA2", "wmav2"},
};

template <size_t N>
AnsiString EncoderCode(const TNameMap (&Map)[N], const AnsiString& Name) {
  for (const auto& [Display, Code] : Map)
    if (strcasecmp(Display, Name.c_str()) == 0) return Code;
  return Name;
}

}  // namespace

AnsiString VideoEncoderCode(const AnsiString& Name) {
  return EncoderCode(VideoEncoders, Name);
}

AnsiString AudioEncoderCode(const AnsiString& Name) {
  return EncoderCode(AudioEncoders, Name);
}

}  // namespace ZaZorivOD
