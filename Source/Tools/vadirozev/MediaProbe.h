// What the host learns of a media file before a job starts, through the pack's decoder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <VaDirozEv.h>
#include "Values.h"

namespace Host {

struct TMediaFacts {
  std::string Container;  // the demuxer's name ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "ogg")
  int64_t BitRate = 0;    // bits per second of the whole file; 0 when unknown
  bool HasVideo = false;
  int32_t VideoStreams = 0;  // pictures, cover art not counted
  std::string VideoCodec;    // FFmpeg's codec name ("h264", "hevc", "vp9")
  std::string Profile;       // "High", "Main 10"; empty when unknown
  std::string PixelFormat;   // "yuv420p"; empty when unknown
  // The picture as it is shown: a stored picture turned a quarter has width and height (and its pixel
  // shape below) swapped here.
  int32_t Width = 0;
  int32_t Height = 0;
  // How the stored picture is shown (the file's display matrix): turned clockwise by Rotation degrees
  // (0, 90, 180, 270), then mirrored when Mirrored.
  int32_t Rotation = 0;
  bool Mirrored = false;
  TFieldOrder FieldOrder = foUnknown;
  int32_t FrameRate = 0;  // frames per second, rounded; 0 when unknown
  // The size of the first picture the stream decodes to (a damaged header may give another), shown as
  // Width and Height are; 0 when no picture decodes or none was asked for (NeedVideo).
  int32_t DecodedWidth = 0;
  int32_t DecodedHeight = 0;
  // The shape of one pixel, width to height; 1:1 when the file does not say.
  int32_t SampleAspectNum = 1;
  int32_t SampleAspectDen = 1;
  bool HasAudio = false;
  std::vector<std::string> AudioCodecs;  // of every sound stream, in file order
  int64_t Duration = 0;                  // microseconds, as the header gives it; 0 when unknown
  int32_t Streams = 0;                   // of every kind (subtitles, chapter tracks, data too)
  // Microseconds to where the sound stream really ends, read through (ProbeSound); else Duration.
  int64_t SoundLength = 0;
};

// What the jobs do to the picture before anything else, in the user's terms ("deinterlaced (top
// field first), turned upright (shown turned 90 degrees clockwise)"); empty when it is taken as it is.
std::string PictureTreatment(const TMediaFacts& Facts);

// Opens FileName with the libraries of LibPath. TInputError naming What when the file cannot be read,
// is no media file, or the libraries cannot be loaded.
TMediaFacts ProbeMedia(const std::string& FileName, const std::string& LibPath, std::string_view What);

// The same, also requiring a picture (NeedVideo: its first frame is decoded, for its size) or a sound
// (NeedAudio).
TMediaFacts ProbeMedia(const std::string& FileName, const std::string& LibPath, std::string_view What,
                       bool NeedVideo, bool NeedAudio);

// The facts of a file that must hold a sound, with SoundLength measured from the stream itself, as a
// damaged header may claim another length.
TMediaFacts ProbeSound(const std::string& FileName, const std::string& LibPath, std::string_view What);

// The frame size Asked with a side given as 0 filled in so that the picture keeps the shape it is shown
// in (an even number, as 4:2:0 pictures need); a size with both sides stays as it is.
TSize KeepShape(TSize Asked, const TMediaFacts& Facts);

// What the user is told when Asked shows the picture of Facts in a shape more than 1 % off its own (the
// picture is stretched); empty when it keeps its shape. What names the option.
std::string StretchWarning(TSize Asked, const TMediaFacts& Facts, std::string_view What);

}  // namespace Host
