// The output format table: one row per TVideoFormat (container, extension, default encoders, audio
// defaults and the video bit-rate rule), answered through TVideoOutputInfo.
#pragma once

#include <cstdint>

#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZaZorivOD {

using Rtl::AnsiString;

// The longest side of a picture that every web format's encoder takes (VP8 stores a side in 14 bits);
// a header that gives more is damaged.
constexpr int32_t MaxPictureSide = 16383;

// Output formats; each ordinal names a container, an extension and default encoders (one table).
enum TVideoFormat : uint8_t {
  vfVCD = 0,      // MPEG-PS, MPEG-1 video, MP2
  vfSVCD = 1,     // MPEG-PS, MPEG-2 video, MP2
  vfDVD = 2,      // MPEG-PS, MPEG-2 video, AC-3
  vfAVI = 3,      // MPEG-4 part 2, MP3
  vfMKV = 4,      // H.264, AAC
  vfFLV = 5,      // H.264, AAC
  vfMOV = 6,      // H.264, AAC
  vfH264MP4 = 7,  // H.264, AAC
  vf3GP = 8,      // MPEG-4 part 2, AAC
  vfMP4 = 9,      // H.264, AAC
  vfPSP = 10,     // H.264, AAC in the PSP variant of MP4
  vfMPEGTS = 11,  // H.264, AAC
  vfWMV = 12,     // WMV2, WMA2 in ASF
  vfMP3 = 13,     // audio only: MP3
  vfWAV = 14,     // audio only: PCM 16-bit
  vfOGG = 15,     // audio only: Vorbis in Ogg
  vfM4A = 16,     // audio only: AAC
  vfFLAC = 17,    // audio only: FLAC
  vfOGV = 18,     // Theora, Vorbis in Ogg
  vfWebM = 19,    // VP8, Vorbis
  vfAV1 = 20,     // AV1, Opus in MP4
  vfVP9 = 21,     // VP9, Opus in WebM
};
constexpr int VideoFormatCount = 22;

enum TVQuality : uint8_t { vqLow = 0, vqNormal = 1, vqHigh = 2, vqBest = 3 };

// Output configuration as a host describes it.
struct TVideoOutputConfig {
  TVideoFormat VideoFormat = vfMP4;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t FrameRate = 0;  // frames per second; 0: as the source
  int32_t VideoBitrate = 0;
  int32_t Quality = 0;      // a TVQuality for hosts that derive the bit rate
  AnsiString VideoEncoder;  // display name ("H.264") or FFmpeg encoder name
  int32_t AudioBitrate = 0;
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  AnsiString AudioEncoder;
};

// Answers per-format defaults for the format set in VideoFormat.
class VADIROZEV_API TVideoOutputInfo : public Rtl::TObject {
 public:
  TVideoFormat VideoFormat = vfMP4;

  AnsiString FormatName() const;  // e.g. "MP4"
  AnsiString MuxerName() const;   // FFmpeg muxer short name, e.g. "mp4"
  AnsiString FileExt() const;     // with the dot, e.g. ".mp4"
  bool AudioOnly() const;
  AnsiString DefVideoEncoder() const;  // display name, e.g. "H.264"; empty for audio-only formats
  AnsiString DefAudioEncoder() const;  // display name, e.g. "AAC"
  int32_t DefChannelCount() const;
  int32_t DefAudioSampleRate() const;
  int32_t DefAudioBitrate() const;
  // Video bit rate for a frame size and rate: grows with pixels per second and with Quality.
  int32_t VBitrate(int32_t Width, int32_t Height, int32_t FrameRate, TVQuality Quality) const;
};

}  // namespace ZaZorivOD
