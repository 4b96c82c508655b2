#include "Platform/ZaZorivOD/VideoFormats.h"

#include <algorithm>

namespace ZaZorivOD {

namespace {

struct TFormatRow {
  const char* Name;
  const char* Muxer;
  const char* Ext;
  const char* VideoEncoder;  // display name; "" for audio-only formats
  const char* AudioEncoder;
  int32_t Channels;
  int32_t SampleRate;
  int32_t AudioBitrate;  // 0: the encoder's default (lossless codecs)
  double BitsPerPixel;   // video bits per pixel at normal quality: codecs of older design need more
  int32_t MaxVideoBitrate;
};

constexpr int32_t AnyBitrate = 20000000;

// The share of the MP4's video bit rate that gives its picture quality (PSNR), measured against x264's
// medium preset on real footage (ModernPublish_bench): SVT-AV1 at preset 7 then writes about 0.63 of the
// MP4's bytes, libvpx-vp9 at speed 1 with row multithreading about 0.79 (it overshoots its rate).
constexpr double AV1Share = 0.70;
constexpr double VP9Share = 0.76;

// One row per TVideoFormat ordinal, in ordinal order.
constexpr TFormatRow Formats[VideoFormatCount] = {
    {"VCD", "vcd", ".mpg", "MPEG-1", "MP2", 2, 44100, 224000, 0.15, 1150000},
    {"SVCD", "svcd", ".mpg", "MPEG-2", "MP2", 2, 44100, 224000, 0.15, 2500000},
    {"DVD", "dvd", ".mpg", "MPEG-2", "AC3", 2, 48000, 192000, 0.15, 8000000},
    {"AVI", "avi", ".avi", "MPEG-4", "MP3", 2, 44100, 128000, 0.10, AnyBitrate},
    {"MKV", "matroska", ".mkv", "H.264", "AAC", 2, 44100, 128000, 0.07, AnyBitrate},
    {"FLV", "flv", ".flv", "H.264", "AAC", 2, 44100, 128000, 0.07, AnyBitrate},
    {"MOV", "mov", ".mov", "H.264", "AAC", 2, 44100, 128000, 0.07, AnyBitrate},
    {"H.264 MP4", "mp4", ".mp4", "H.264", "AAC", 2, 44100, 128000, 0.07, AnyBitrate},
    {"3GP", "3gp", ".3gp", "MPEG-4", "AAC", 2, 44100, 96000, 0.10, AnyBitrate},
    {"MP4", "mp4", ".mp4", "H.264", "AAC", 2, 44100, 128000, 0.07, AnyBitrate},
    {"PSP", "psp", ".mp4", "H.264", "AAC", 2, 48000, 128000, 0.07, AnyBitrate},
    {"MPEG-TS", "mpegts", ".ts", "H.264", "AAC", 2, 44100, 128000, 0.07, AnyBitrate},
    {"WMV", "asf", ".wmv", "WMV2", "WMA2", 2, 44100, 128000, 0.12, AnyBitrate},
    {"MP3", "mp3", ".mp3", "", "MP3", 2, 44100, 128000, 0, 0},
    {"WAV", "wav", ".wav", "", "PCM", 2, 44100, 0, 0, 0},
    {"OGG", "ogg", ".ogg", "", "Vorbis", 2, 44100, 128000, 0, 0},
    {"M4A", "ipod", ".m4a", "", "AAC", 2, 44100, 128000, 0, 0},
    {"FLAC", "flac", ".flac", "", "FLAC", 2, 44100, 0, 0, 0},
    {"OGV", "ogg", ".ogv", "Theora", "Vorbis", 2, 44100, 128000, 0.10, AnyBitrate},
    {"WebM", "webm", ".webm", "VP8", "Vorbis", 2, 44100, 128000, 0.08, AnyBitrate},
    // The modern formats reach the MP4's picture quality at a fraction of its rate; Opus sounds as well
    // as AAC at three quarters of its rate.
    {"AV1", "mp4", ".mp4", "AV1", "Opus", 2, 48000, 96000, 0.07 * AV1Share, AnyBitrate},
    {"VP9", "webm", ".webm", "VP9", "Opus", 2, 48000, 96000, 0.07 * VP9Share, AnyBitrate},
};

const TFormatRow& RowOf(TVideoFormat Format) {
  return Formats[static_cast<unsigned>(Format) < VideoFormatCount ? Format : vfMP4];
}

}  // namespace

AnsiString TVideoOutputInfo::FormatName() const {
  return RowOf(VideoFormat).Name;
}
AnsiString TVideoOutputInfo::MuxerName() const {
  return RowOf(VideoFormat).Muxer;
}
AnsiString TVideoOutputInfo::FileExt() const {
  return RowOf(VideoFormat).Ext;
}
bool TVideoOutputInfo::AudioOnly() const {
  return *RowOf(VideoFormat).VideoEncoder == '\0';
}
AnsiString TVideoOutputInfo::DefVideoEncoder() const {
  return RowOf(VideoFormat).VideoEncoder;
}
AnsiString TVideoOutputInfo::DefAudioEncoder() const {
  return RowOf(VideoFormat).AudioEncoder;
}
int32_t TVideoOutputInfo::DefChannelCount() const {
  return RowOf(VideoFormat).Channels;
}
int32_t TVideoOutputInfo::DefAudioSampleRate() const {
  return RowOf(VideoFormat).SampleRate;
}
int32_t TVideoOutputInfo::DefAudioBitrate() const {
  return RowOf(VideoFormat).AudioBitrate;
}

int32_t TVideoOutputInfo::VBitrate(int32_t Width, int32_t Height, int32_t FrameRate,
                                   TVQuality Quality) const {
  const TFormatRow& Row = RowOf(VideoFormat);
  if (Row.BitsPerPixel <= 0) return 0;
  static constexpr double QualityFactor[] = {0.6, 1.0, 1.5, 2.2};
  const double Factor = QualityFactor[std::min<unsigned>(Quality, vqBest)];
  const double Fps = FrameRate > 0 ? std::min(FrameRate, 120) : 25;
  const double PixelsPerSecond = std::max(Width, 1) * static_cast<double>(std::max(Height, 1)) * Fps;
  const double Bitrate = PixelsPerSecond * Row.BitsPerPixel * Factor;
  constexpr double MinBitrate = 64000;
  return static_cast<int32_t>(std::clamp(Bitrate, MinBitrate, static_cast<double>(Row.MaxVideoBitrate)));
}

}  // namespace ZaZorivOD
