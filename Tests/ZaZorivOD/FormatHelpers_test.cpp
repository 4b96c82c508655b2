// The output format table, encoder names and the video bit-rate rule.
#include <gtest/gtest.h>

#include "Platform/ZaZorivOD/EncoderNames.h"
#include "Platform/ZaZorivOD/VideoFormats.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace ZaZorivOD;

namespace {

TVideoOutputInfo InfoOf(int Format) {
  TVideoOutputInfo Info;
  Info.VideoFormat = static_cast<TVideoFormat>(Format);
  return Info;
}

// Whether Muxer takes the codec: by its codec table, or as its default where it keeps no table.
bool MuxerTakes(const AVOutputFormat* Muxer, AVCodecID Codec) {
  const int Answer = avformat_query_codec(Muxer, Codec, FF_COMPLIANCE_NORMAL);
  if (Answer >= 0) return Answer == 1;
  return Answer == AVERROR_PATCHWELCOME || Codec == Muxer->audio_codec || Codec == Muxer->video_codec;
}

}  // namespace

TEST(FormatHelpers, WebFormatsHaveTheirContainersAndCodecs) {
  const struct {
    int Format;
    const char *Muxer, *Ext, *Video, *Audio;
    int Channels, Rate, Bitrate;
  } Cases[] = {
      {9, "mp4", ".mp4", "H.264", "AAC", 2, 44100, 128000},
      {7, "mp4", ".mp4", "H.264", "AAC", 2, 44100, 128000},
      {18, "ogg", ".ogv", "Theora", "Vorbis", 2, 44100, 128000},
      {19, "webm", ".webm", "VP8", "Vorbis", 2, 44100, 128000},
      {10, "psp", ".mp4", "H.264", "AAC", 2, 48000, 128000},
      {4, "matroska", ".mkv", "H.264", "AAC", 2, 44100, 128000},
      {0, "vcd", ".mpg", "MPEG-1", "MP2", 2, 44100, 224000},
      {1, "svcd", ".mpg", "MPEG-2", "MP2", 2, 44100, 224000},
      {2, "dvd", ".mpg", "MPEG-2", "AC3", 2, 48000, 192000},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Format);
    const TVideoOutputInfo Info = InfoOf(Case.Format);
    EXPECT_EQ(Info.MuxerName(), Case.Muxer);
    EXPECT_EQ(Info.FileExt(), Case.Ext);
    EXPECT_EQ(Info.DefVideoEncoder(), Case.Video);
    EXPECT_EQ(Info.DefAudioEncoder(), Case.Audio);
    EXPECT_EQ(Info.DefChannelCount(), Case.Channels);
    EXPECT_EQ(Info.DefAudioSampleRate(), Case.Rate);
    EXPECT_EQ(Info.DefAudioBitrate(), Case.Bitrate);
    EXPECT_FALSE(Info.AudioOnly());
  }
}

// Every row names a muxer this FFmpeg has, encoders it has, and a pair the muxer takes.
TEST(FormatHelpers, EveryRowIsUsableWithThisFFmpeg) {
  for (int Format = 0; Format < VideoFormatCount; ++Format) {
    const TVideoOutputInfo Info = InfoOf(Format);
    SCOPED_TRACE(Info.FormatName());
    EXPECT_FALSE(Info.FormatName().empty());
    ASSERT_EQ(Info.FileExt().front(), '.');
    const AVOutputFormat* Muxer = av_guess_format(Info.MuxerName().c_str(), nullptr, nullptr);
    ASSERT_NE(Muxer, nullptr) << Info.MuxerName();
    const AVCodec* Audio = avcodec_find_encoder_by_name(AudioEncoderCode(Info.DefAudioEncoder()).c_str());
    ASSERT_NE(Audio, nullptr) << Info.DefAudioEncoder();
    EXPECT_TRUE(MuxerTakes(Muxer, Audio->id)) << Audio->name;
    EXPECT_GT(Info.DefChannelCount(), 0);
    EXPECT_GT(Info.DefAudioSampleRate(), 0);
    EXPECT_EQ(Info.AudioOnly(), Info.DefVideoEncoder().empty());
    if (Info.AudioOnly()) {
      EXPECT_EQ(Info.VBitrate(640, 480, 25, vqNormal), 0);
      continue;
    }
    const AVCodec* Video = avcodec_find_encoder_by_name(VideoEncoderCode(Info.DefVideoEncoder()).c_str());
    ASSERT_NE(Video, nullptr) << Info.DefVideoEncoder();
    EXPECT_TRUE(MuxerTakes(Muxer, Video->id)) << Video->name;
  }
}

TEST(FormatHelpers, EncoderNamesFromDisplayNames) {
  const std::pair<const char*, const char*> Video[] = {
      {"H.264", "libx264"},
      {"h264", "libx264"},
      {"x264", "libx264"},
      {"VP8", "libvpx"},
      {"vp9", "libvpx-vp9"},
      {"Theora", "libtheora"},
      {"MPEG-4", "mpeg4"},
      {"mpeg-1", "mpeg1video"},
      {"MPEG-2", "mpeg2video"},
      {"WMV2", "wmv2"},
      {"libx264", "libx264"},
      {"mpeg4", "mpeg4"},
      {"SomethingElse", "SomethingElse"},
      {"", ""},
  };
  for (const auto& [Name, Code] : Video) EXPECT_EQ(VideoEncoderCode(Name), Code) << Name;
  const std::pair<const char*, const char*> Audio[] = {
      {"AAC", "aac"},
      {"aac", "aac"},
      {"MP3", "libmp3lame"},
      {"Vorbis", "libvorbis"},
      {"OPUS", "libopus"},
      {"MP2", "mp2"},
      {"AC3", "ac3"},
      {"ac-3", "ac3"},
      {"PCM", "pcm_s16le"},
      {"FLAC", "flac"},
      {"libmp3lame", "libmp3lame"},
      {"pcm_f32le", "pcm_f32le"},
  };
  for (const auto& [Name, Code] : Audio) EXPECT_EQ(AudioEncoderCode(Name), Code) << Name;
}

TEST(FormatHelpers, VideoBitrateGrowsWithPixelsPerSecondAndQuality) {
  const TVideoOutputInfo Mp4 = InfoOf(vfMP4);
  const int32_t Small = Mp4.VBitrate(640, 360, 30, vqNormal);
  EXPECT_GT(Mp4.VBitrate(1280, 720, 30, vqNormal), Small);
  EXPECT_GT(Mp4.VBitrate(640, 360, 60, vqNormal), Small);
  EXPECT_LT(Mp4.VBitrate(640, 360, 30, vqLow), Small);
  EXPECT_GT(Mp4.VBitrate(640, 360, 30, vqHigh), Small);
  EXPECT_GT(Mp4.VBitrate(640, 360, 30, vqBest), Mp4.VBitrate(640, 360, 30, vqHigh));
  // Sensible magnitudes: a few hundred kbit/s for 640x360, a few Mbit/s for 1080p.
  EXPECT_GT(Small, 200000);
  EXPECT_LT(Small, 1500000);
  const int32_t Full = Mp4.VBitrate(1920, 1080, 30, vqNormal);
  EXPECT_GT(Full, 2000000);
  EXPECT_LT(Full, 10000000);
  // Clamped at both ends; an unknown rate counts as 25 frames per second.
  EXPECT_GE(Mp4.VBitrate(16, 16, 1, vqLow), 64000);
  EXPECT_LE(Mp4.VBitrate(7680, 4320, 120, vqBest), 20000000);
  EXPECT_EQ(Mp4.VBitrate(640, 360, 0, vqNormal), Mp4.VBitrate(640, 360, 25, vqNormal));
  // Codecs of older design get more bits; VCD stays within its standard rate.
  EXPECT_GT(InfoOf(vfAVI).VBitrate(640, 360, 30, vqNormal), Small);
  EXPECT_LE(InfoOf(vfVCD).VBitrate(1280, 720, 30, vqBest), 1150000);
}

TEST(FormatHelpers, ExtractFilePathKeepsTheSeparator) {
  EXPECT_EQ(Rtl::ExtractFilePath("/media/clips/intro.mp4"), "/media/clips/");
  EXPECT_EQ(Rtl::ExtractFilePath("intro.mp4"), "");
}
