#include "Platform/ZaZorivOD/CodecStrings.h"

#include <cstdint>
#include <cstdio>

namespace ZaZorivOD {

namespace {

std::string Printed(const char* Format, int A, int B = 0, int C = 0, int D = 0) {
  char Text[32];
  std::snprintf(Text, sizeof Text, Format, A, B, C, D);
  return Text;
}

int BitDepth(const TAVLib& Lib, const AVCodecParameters& Par) {
  const AVPixFmtDescriptor* D = Lib.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Par.format));
  return D ? D->comp[0].depth : 8;
}

// The AV1 codec configuration record (av1C) that MP4 and Matroska carry: marker and version, then
// seq_profile (3 bits) and seq_level_idx_0 (5), then seq_tier_0, high_bitdepth and twelve_bit.
std::string AV1Codecs(const TAVLib& Lib, const AVCodecParameters& Par) {
  int Profile = Par.profile >= 0 ? Par.profile : 0;
  int Level = Par.level >= 0 ? Par.level : 31;  // 31: no level restriction
  bool HighTier = false;
  int Depth = BitDepth(Lib, Par);
  const uint8_t* C = Par.extradata;
  if (Par.extradata_size >= 4 && C[0] == 0x81) {
    Profile = C[1] >> 5;
    Level = C[1] & 0x1F;
    HighTier = (C[2] & 0x80) != 0;
    Depth = (C[2] & 0x40) == 0 ? 8 : (C[2] & 0x20) != 0 ? 12 : 10;
  }
  return Printed("av01.%d.%02d", Profile, Level) + (HighTier ? "H" : "M") + Printed(".%02d", Depth);
}

// VP9 levels by luma picture size and luma samples a second (the VP9 bitstream's level table); the
// stream does not name its level, so it is the lowest level its size and rate fit.
int VP9Level(const AVCodecParameters& Par, AVRational FrameRate) {
  struct TLevel {
    int Level;
    int64_t SampleRate, PictureSize;
  };
  static constexpr TLevel Levels[] = {
      {10, 829440, 36864},          {11, 2764800, 73728},        {20, 4608000, 122880},
      {21, 9216000, 245760},        {30, 20736000, 552960},      {31, 36864000, 983040},
      {40, 83558400, 2228224},      {41, 160432128, 2228224},    {50, 311951360, 8912896},
      {51, 588251136, 8912896},     {52, 1176502272, 8912896},   {60, 1176502272, 35651584},
      {61, 2353004544, 35651584},   {62, 4706009088, 35651584},
  };
  const int64_t Picture = static_cast<int64_t>(Par.width) * Par.height;
  const int64_t Rate = FrameRate.den > 0 && FrameRate.num > 0 ? Picture * FrameRate.num / FrameRate.den : 0;
  for (const TLevel& L : Levels)
    if (Rate <= L.SampleRate && Picture <= L.PictureSize) return L.Level;
  return 62;
}

std::string VP9Codecs(const TAVLib& Lib, const AVCodecParameters& Par, AVRational FrameRate) {
  return Printed("vp09.%02d.%02d.%02d", Par.profile >= 0 ? Par.profile : 0, VP9Level(Par, FrameRate),
                 BitDepth(Lib, Par));
}

// The AVC decoder configuration record (avcC): version, then profile_idc, the constraint flags and
// level_idc as the sequence parameter set has them.
std::string H264Codecs(const AVCodecParameters& Par) {
  const uint8_t* C = Par.extradata;
  if (Par.extradata_size >= 4 && C[0] == 1) return Printed("avc1.%02X%02X%02X", C[1], C[2], C[3]);
  return Printed("avc1.%02X00%02X", Par.profile >= 0 ? Par.profile : 66, Par.level >= 0 ? Par.level : 30);
}

}  // namespace

std::string CodecsParameter(const TAVLib& Lib, const AVCodecParameters& Par, AVRational FrameRate) {
  switch (Par.codec_id) {
    case AV_CODEC_ID_AV1:
      return AV1Codecs(Lib, Par);
    case AV_CODEC_ID_VP9:
      return VP9Codecs(Lib, Par, FrameRate);
    case AV_CODEC_ID_VP8:
      return "vp8";
    case AV_CODEC_ID_H264:
      return H264Codecs(Par);
    case AV_CODEC_ID_THEORA:
      return "theora";
    case AV_CODEC_ID_AAC:
      // The audio object type: 2 for AAC LC, 5 for HE-AAC, 29 for HE-AAC v2.
      return Par.profile == FF_PROFILE_AAC_HE      ? "mp4a.40.5"
             : Par.profile == FF_PROFILE_AAC_HE_V2 ? "mp4a.40.29"
                                                   : "mp4a.40.2";
    case AV_CODEC_ID_MP3:
      return "mp4a.40.34";
    case AV_CODEC_ID_OPUS:
      return "opus";
    case AV_CODEC_ID_VORBIS:
      return "vorbis";
    case AV_CODEC_ID_FLAC:
      return "flac";
    default:
      return "";
  }
}

}  // namespace ZaZorivOD
