#include "Platform/ZaZorivOD/FFVCLUtils.h"

#include <strings.h>

#include <algorithm>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform/ZaZorivOD/FFDecoder.h"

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
};

const TFormatRow& RowOf(TVideoFormat Format) {
  return Formats[static_cast<unsigned>(Format) < VideoFormatCount ? Format : vfMP4];
}

using TNameMap = std::pair<const char*, const char*>;

constexpr TNameMap VideoEncoders[] = {
    {"H.264", "libx264"},     {"H264", "libx264"},     {"x264", "libx264"}, {"VP8", "libvpx"},
    {"VP9", "libvpx-vp9"},    {"Theora", "libtheora"}, {"MPEG-4", "mpeg4"}, {"MPEG-1", "mpeg1video"},
    {"MPEG-2", "mpeg2video"}, {"WMV2", "wmv2"},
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

AnsiString VideoEncoderCode(const AnsiString& Name) {
  return EncoderCode(VideoEncoders, Name);
}

AnsiString AudioEncoderCode(const AnsiString& Name) {
  return EncoderCode(AudioEncoders, Name);
}

bool LocateVideoPTS(TFFDecoder& Decoder, int64_t PTS) {
  if (Decoder.VideoStreamIndex() < 0) return false;
  PTS = std::max<int64_t>(PTS, 0);
  // Frame times are rounded to microseconds: a caller's own rounding must not skip a frame.
  constexpr int64_t Slack = 1;
  // How far before PTS to seek: a second, so that the times of the first frames after a seek, which
  // some demuxers (MPEG-PS) get slightly wrong, have settled at PTS; doubled when a demuxer lands
  // after the time asked.
  int64_t Back = 1000000;
  for (;;) {
    const int64_t SeekTo = std::max<int64_t>(PTS - Back, 0);
    Back *= 2;
    if (!Decoder.Seek(SeekTo)) return false;
    if (!Decoder.Decode(-1)) {
      if (SeekTo == 0) return false;
      continue;
    }
    if (Decoder.FramePTS() > PTS + Slack && SeekTo > 0) continue;
    while (Decoder.FramePTS() < PTS - Slack) {
      const int64_t LastPTS = Decoder.FramePTS();
      if (!Decoder.Decode(-1)) {
        // PTS lies after the last frame: it is still that frame's time while the frame is shown.
        return Decoder.FramePTS() == LastPTS && LastPTS + Decoder.FrameDuration() >= PTS;
      }
    }
    return true;
  }
}

namespace {

int16_t Saturate(int32_t Value) {
  return static_cast<int16_t>(std::clamp(Value, -32768, 32767));
}

void MixSamples(const int16_t* Source, int16_t* Destination, size_t Count, int32_t Volume) {
  for (size_t I = 0; I < Count; ++I)
    Destination[I] = Saturate(Destination[I] + Saturate((Source[I] * Volume) >> 7));
}

}  // namespace

void MixAudio(const void* Source, void* Destination, int32_t Length, int32_t Volume) {
  if (Length <= 0 || Volume <= 0) return;
  const size_t Count = static_cast<size_t>(Length) / sizeof(int16_t);
  const auto* Src = static_cast<const int16_t*>(Source);
  auto* Dst = static_cast<int16_t*>(Destination);
  size_t Done = 0;
#if defined(__SSE2__)
  if (Volume == 128) {
    for (; Done + 8 <= Count; Done += 8) {
      const __m128i S = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + Done));
      const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + Done));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + Done), _mm_adds_epi16(D, S));
    }
  } else {
    // Scaled by Volume / 128 in 32 bits, then packed back with saturation before the saturating add.
    const __m128i V = _mm_set1_epi16(static_cast<int16_t>(std::min(Volume, 32767)));
    for (; Done + 8 <= Count; Done += 8) {
      const __m128i S = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + Done));
      const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + Done));
      const __m128i Low = _mm_mullo_epi16(S, V);
      const __m128i High = _mm_mulhi_epi16(S, V);
      const __m128i P0 = _mm_srai_epi32(_mm_unpacklo_epi16(Low, High), 7);
      const __m128i P1 = _mm_srai_epi32(_mm_unpackhi_epi16(Low, High), 7);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + Done), _mm_adds_epi16(D, _mm_packs_epi32(P0, P1)));
    }
  }
#endif
  MixSamples(Src + Done, Dst + Done, Count - Done, std::min(Volume, 32767));
}

}  // namespace ZaZorivOD
