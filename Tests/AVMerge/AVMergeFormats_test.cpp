// The output formats a user would pick, each really written by a merge job and checked from outside:
// container and codecs by ffprobe, picture and sound decoded back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "AVMerge/MergeTestKit.h"
#include "TestMedia.h"

namespace VaDirozEv {
namespace {

struct TFormatCase {
  const char* Name;
  ZaZorivOD::TVideoFormat Format;
  int32_t Width, Height;
  std::string Demuxer;  // ffprobe's format_name
  std::string VideoCodec, AudioCodec;
  int SampleRate;
  int DataStreams;  // the DVD muxer adds its navigation packets as a stream of their own
};

void PrintTo(const TFormatCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class MergeOutputFormat : public testing::TestWithParam<TFormatCase> {};

TEST_P(MergeOutputFormat, IsWrittenAndPlaysBack) {
  const TFormatCase& Case = GetParam();
  TTempFolder Temp;
  TestSupport::TMediaRecipe Video;
  Video.Audio = true;
  Video.Tones[0].Frequency = 440;
  TestSupport::MakeMedia(Temp / "video.mp4", Video);
  TestSupport::TTone Tone;
  Tone.Frequency = 1000;
  TestSupport::MakeAudio(Temp / "tone.mp3", 1.5, 44100, 2, {Tone});

  ZaZorivOD::TVideoOutputInfo Info;
  Info.VideoFormat = Case.Format;
  const std::string Output = Temp / ("out" + Info.FileExt());
  TAudioVideoMergeThread Thread;
  Thread.Option.TempPath = WideDir(Temp);
  Thread.Option.VideoFile = WidePath(Temp, "video.mp4");
  Thread.Option.AudioFiles = {WidePath(Temp, "tone.mp3")};
  Thread.Option.OutputFile = Rtl::Utf8ToWide(Output);
  Thread.Option.OutputConfig = UserConfig(Case.Format, Case.Width, Case.Height);
  Thread.Start();
  Thread.WaitFor();
  ASSERT_EQ(Thread.ErrMsg, u"");

  const auto Probe = TestSupport::FFprobe(Output);
  EXPECT_EQ(Probe["format"]["format_name"], Case.Demuxer);
  int Videos = 0, Audios = 0, Data = 0;
  for (const auto& Stream : Probe["streams"]) {
    if (Stream["codec_type"] == "video") {
      ++Videos;
      EXPECT_EQ(Stream["codec_name"], Case.VideoCodec);
      EXPECT_EQ(Stream["width"], Case.Width);
      EXPECT_EQ(Stream["height"], Case.Height);
    } else if (Stream["codec_type"] == "audio") {
      ++Audios;
      EXPECT_EQ(Stream["codec_name"], Case.AudioCodec);
      EXPECT_EQ(Stream["sample_rate"], std::to_string(Case.SampleRate));
    } else {
      EXPECT_EQ(Stream["codec_type"], "data");
      ++Data;
    }
  }
  EXPECT_EQ(Videos, 1);
  EXPECT_EQ(Audios, 1);
  EXPECT_EQ(Data, Case.DataStreams);

  // One second of the video's own frames, in order, under the new sound only.
  const auto Frames = TestSupport::DecodeVideoFrames(Output);
  ASSERT_NEAR(static_cast<double>(Frames.size()), 25, 1);
  for (size_t I = 0; I < Frames.size(); ++I)
    EXPECT_EQ(Frames[I].Number, static_cast<int>(I)) << "frame " << I;
  const auto Pcm = TestSupport::DecodeAudio(Output);
  EXPECT_NEAR(static_cast<double>(Pcm.size()) / 2 / 44100, 1, 0.08);
  EXPECT_GT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 1000, 0.15, 0.7), 0.3);
  EXPECT_LT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 440, 0, 1), 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    UserFormats, MergeOutputFormat,
    testing::Values(
        TFormatCase{"MP4", ZaZorivOD::vfMP4, 160, 120, "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 44100, 0},
        TFormatCase{"MKV", ZaZorivOD::vfMKV, 160, 120, "matroska,webm", "h264", "aac", 44100, 0},
        TFormatCase{"AVI", ZaZorivOD::vfAVI, 160, 120, "avi", "mpeg4", "mp3", 44100, 0},
        TFormatCase{"WebM", ZaZorivOD::vfWebM, 160, 120, "matroska,webm", "vp8", "vorbis", 44100, 0},
        TFormatCase{"VCD", ZaZorivOD::vfVCD, 352, 288, "mpeg", "mpeg1video", "mp2", 44100, 0},
        TFormatCase{"DVD", ZaZorivOD::vfDVD, 720, 576, "mpeg", "mpeg2video", "ac3", 48000, 1},
        TFormatCase{"PSP", ZaZorivOD::vfPSP, 320, 240, "mov,mp4,m4a,3gp,3g2,mj2", "h264", "aac", 48000, 0}),
    [](const testing::TestParamInfo<TFormatCase>& Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace VaDirozEv
