// What the publication benches share: the 1280x720 bench source's settings, and the ffmpeg options that
// stand for a publication's settings of one format.
#pragma once

#include <string>

#include "Platform/ZaZorivOD/EncoderNames.h"
#include "Platform/ZaZorivOD/VideoFormats.h"

namespace PublishPeer {

constexpr int kWidth = 1280, kHeight = 720, kFrameRate = 25;
constexpr ZaZorivOD::TVQuality kQuality = ZaZorivOD::vqNormal;

// The ffmpeg options for Format: the same encoders, presets, frame size, bit rates, sample rate and
// channels, and the index in front of an MP4.
inline std::string PeerSettings(ZaZorivOD::TVideoFormat Format) {
  using namespace ZaZorivOD;
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  const std::string Video = Format == vfMP4   ? "-c:v libx264 -preset medium -movflags +faststart"
                            : Format == vfAV1 ? "-c:v libsvtav1 -preset 7 -movflags +faststart"
                            : Format == vfOGV ? "-c:v libtheora"
                                              : "-c:v libvpx -deadline good -cpu-used 4";
  return Video + " -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -pix_fmt yuv420p -b:v " +
         std::to_string(Info.VBitrate(kWidth, kHeight, kFrameRate, kQuality)) + " -c:a " +
         AudioEncoderCode(Info.DefAudioEncoder()) + " -ac " + std::to_string(Info.DefChannelCount()) +
         " -ar " + std::to_string(Info.DefAudioSampleRate()) + " -b:a " +
         std::to_string(Info.DefAudioBitrate());
}

}  // namespace PublishPeer
