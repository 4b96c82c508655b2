// The merge record, its copy, and the output settings the job derives from it.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "Modules/VideoEx/AVMergeClass.h"
#include "Platform/ZaZorivOD/EncoderNames.h"

namespace VaDirozEv {
namespace {

using ZaZorivOD::TVideoFormat;

TEST(CopyAVMOption, CopiesEveryFieldAndSharesOnlyTheLoggerAndCallbacks) {
  ZiVovarivo::TLog Log;
  int Calls = 0;
  TAVMergeOption Src;
  Src.LibPath = u"/lib/ff";
  Src.TempPath = u"/tmp/merge/";
  Src.VideoFile = u"/media/clip ä.mp4";
  Src.AudioFiles = {u"a.mp3", u"b.wav", u"c.ogg"};
  Src.OutputFile = u"/out/result.mkv";
  Src.OutputConfig.VideoFormat = ZaZorivOD::vfMKV;
  Src.OutputConfig.Width = 320;
  Src.OutputConfig.Height = 240;
  Src.OutputConfig.VideoBitrate = 500000;
  Src.OutputConfig.VideoEncoder = "H.264";
  Src.OutputConfig.AudioBitrate = 128000;
  Src.OutputConfig.SampleRate = 48000;
  Src.OutputConfig.Channels = 2;
  Src.OutputConfig.AudioEncoder = "AAC";
  Src.LoopAudio = true;
  Src.OnProgress = [&Calls](uint8_t Percent) { Calls += Percent; };
  Src.OnError = [&Calls](WideString) { Calls += 1000; };
  Src.OnFinish = [&Calls] { Calls += 10000; };
  Src.MsgHandle = 77;
  Src.FinishMsgID = 1;
  Src.ProgressMsgID = 2;
  Src.ErrorMsgID = 3;
  Src.Log = &Log;

  TAVMergeOption Dest;
  Dest.AudioFiles = {u"old1", u"old2", u"old3", u"old4", u"old5"};
  Dest.LibPath = u"old";
  CopyAVMOption(Src, Dest);

  EXPECT_EQ(Dest.LibPath, Src.LibPath);
  EXPECT_EQ(Dest.TempPath, Src.TempPath);
  EXPECT_EQ(Dest.VideoFile, Src.VideoFile);
  EXPECT_EQ(Dest.AudioFiles, (std::vector<WideString>{u"a.mp3", u"b.wav", u"c.ogg"}));
  EXPECT_EQ(Dest.OutputFile, Src.OutputFile);
  const auto Config = [](const TVideoOutputConfig& C) {
    return std::tie(C.VideoFormat, C.Width, C.Height, C.FrameRate, C.VideoBitrate, C.Quality, C.VideoEncoder,
                    C.AudioBitrate, C.SampleRate, C.Channels, C.AudioEncoder);
  };
  EXPECT_EQ(Config(Dest.OutputConfig), Config(Src.OutputConfig));
  EXPECT_TRUE(Dest.LoopAudio);
  EXPECT_EQ(Dest.MsgHandle, 77u);
  EXPECT_EQ(Dest.FinishMsgID, 1u);
  EXPECT_EQ(Dest.ProgressMsgID, 2u);
  EXPECT_EQ(Dest.ErrorMsgID, 3u);
  EXPECT_EQ(Dest.Log, &Log);
  Dest.OnProgress(5);
  Dest.OnError(u"x");
  Dest.OnFinish();
  EXPECT_EQ(Calls, 11005);

  // The lists are independent both ways.
  Src.AudioFiles[1] = u"changed";
  Src.AudioFiles.push_back(u"d.mp3");
  EXPECT_EQ(Dest.AudioFiles, (std::vector<WideString>{u"a.mp3", u"b.wav", u"c.ogg"}));
  Dest.AudioFiles.clear();
  EXPECT_EQ(Src.AudioFiles.size(), 4u);
}

TEST(CopyAVMOption, AnEmptyListGivesAnEmptyListAndClearsWhatWasThere) {
  TAVMergeOption Src, Dest;
  Dest.AudioFiles = {u"x", u"y"};
  Dest.OnFinish = [] {};
  Dest.MsgHandle = 5;
  CopyAVMOption(Src, Dest);
  EXPECT_TRUE(Dest.AudioFiles.empty());
  EXPECT_FALSE(Dest.OnFinish);
  EXPECT_EQ(Dest.MsgHandle, 0u);
}

// Every field of the output record, for comparing whole records.
auto Fields(const TOutputOptions& O) {
  return std::tie(O.FileFormat, O.VideoCodec, O.VideoPreset, O.FrameSize, O.VideoBitrate, O.FrameRate,
                  O.AudioCodec, O.AudioChannels, O.AudioSampleRate, O.AudioBitrate, O.StartTime, O.TimeLength,
                  O.TargetType, O.TargetArg1, O.TargetArg2, O.DisableVideo, O.DisableAudio, O.JoinInputs,
                  O.HookEnabled, O.ExtOptions);
}

struct TFormatCase {
  int Ordinal;
  AnsiString VideoEncoder;
  AnsiString FileFormat;   // expected
  AnsiString VideoPreset;  // expected
  int32_t TargetType;      // expected; the two target arguments are 2 with it, else 0
};

TEST(SetOutputOption, EachFormatOrdinalAddsOnlyItsOwnSettings) {
  ASSERT_EQ(ZaZorivOD::VideoEncoderCode("H.264"), "libx264");
  const std::vector<TFormatCase> Cases = {
      {0, "mpeg1video", "", "", 1},
      {1, "mpeg2video", "", "", 2},
      {2, "mpeg2video", "", "", 3},
      {7, "mpeg4", "", "libx264-default", 0},  // the preset stays beside another codec
      {10, "mpeg4", "psp", "", 0},
      {10, "H.264", "psp", "libx264-default", 0},
      {4, "H.264", "", "libx264-default", 0},  // any format whose codec is libx264
      {19, "VP8", "", "", 0},
      {3, "mpeg4", "", "", 0},
  };
  for (const TFormatCase& Case : Cases) {
    SCOPED_TRACE("ordinal " + std::to_string(Case.Ordinal) + " with " + Case.VideoEncoder);
    TAudioVideoMerge Worker;
    Worker.VideoDuration = 12'345'678;
    TVideoOutputConfig& Config = Worker.Option.OutputConfig;
    Config.VideoFormat = static_cast<TVideoFormat>(Case.Ordinal);
    Config.Width = 352;
    Config.Height = 288;
    Config.VideoBitrate = 1'150'000;
    Config.VideoEncoder = Case.VideoEncoder;
    Config.AudioBitrate = 224'000;
    Config.SampleRate = 44'100;
    Config.Channels = 1;
    Config.AudioEncoder = "MP3";

    TOutputOptions Options;
    ZaZorivOD::InitOutputOptions(Options);
    Worker.SetOutputOption(Options);

    TOutputOptions Expected;
    ZaZorivOD::InitOutputOptions(Expected);
    Expected.FileFormat = Case.FileFormat;
    Expected.VideoCodec = ZaZorivOD::VideoEncoderCode(Case.VideoEncoder);
    Expected.VideoPreset = Case.VideoPreset;
    Expected.FrameSize = "352x288";
    Expected.VideoBitrate = 1'150'000;
    Expected.AudioCodec = ZaZorivOD::AudioEncoderCode("MP3");
    Expected.AudioChannels = 1;
    Expected.AudioSampleRate = 44'100;
    Expected.AudioBitrate = 224'000;
    Expected.StartTime = 0;
    Expected.TimeLength = 12'345'678;
    Expected.TargetType = Case.TargetType;
    Expected.TargetArg1 = Case.TargetType != 0 ? 2 : 0;
    Expected.TargetArg2 = Case.TargetType != 0 ? 2 : 0;
    EXPECT_EQ(Fields(Options), Fields(Expected));
    EXPECT_FALSE(Options.AudioCodec.empty());
  }
}

TEST(SetOutputOption, FrameSizeIsFormattedUncheckedAndLogged) {
  ZiVovarivo::TLog Log;
  TAudioVideoMerge Worker;
  Worker.Option.Log = &Log;
  Worker.Option.OutputConfig.Width = 640;
  Worker.Option.OutputConfig.Height = 480;
  TOutputOptions Options;
  ZaZorivOD::InitOutputOptions(Options);
  Worker.SetOutputOption(Options);
  EXPECT_EQ(Options.FrameSize, "640x480");
  EXPECT_EQ(Log.Lines(), (std::vector<WideString>{u"Output frameSize: 640x480"}));

  Worker.Option.OutputConfig.Width = -2;
  Worker.Option.OutputConfig.Height = 0;
  Worker.SetOutputOption(Options);
  EXPECT_EQ(Options.FrameSize, "-2x0");
}

}  // namespace
}  // namespace VaDirozEv
