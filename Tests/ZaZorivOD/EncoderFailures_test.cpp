// Failures, each with its text and nothing left behind: inputs that cannot be opened, outputs that are
// refused, a run that fails midway, libraries that cannot be loaded.
#include <filesystem>
#include <fstream>
#include <thread>

#include "EncoderTestKit.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

using EncoderFailures = TEncoderTest;

TEST_F(EncoderFailures, InputsThatCannotBeOpenedAreRefusedWithTheReason) {
  TInputOptions Options;
  const std::string Missing = Folder / "missing.mp4";
  EXPECT_LT(Encoder.AddTask(Missing, Options), 0);
  EXPECT_NE(Encoder.LastErrMsg().find(Missing), std::string::npos) << Encoder.LastErrMsg();
  EXPECT_NE(Encoder.LastErrMsg().find("No such file"), std::string::npos) << Encoder.LastErrMsg();

  const std::string Garbage = Folder / "garbage.mp4";
  std::ofstream(Garbage) << std::string(4096, '\x5a');
  EXPECT_LT(Encoder.AddTask(Garbage, Options), 0);
  EXPECT_NE(Encoder.LastErrMsg().find("garbage.mp4"), std::string::npos) << Encoder.LastErrMsg();

  Options.FileFormat = "no-such-format";
  EXPECT_LT(Encoder.AddTask(Missing, Options), 0);
  EXPECT_EQ(Encoder.LastErrMsg(), "unknown input format \"no-such-format\"");
  EXPECT_EQ(Encoder.GetTasksCount(), 0);
}

struct TRefusal {
  const char* Name;
  const char* File;  // in the test folder
  const char* VideoCodec;
  const char* ExtOptions;
  int64_t TimeLength;
  const char* Text;  // part of LastErrMsg
  int32_t AudioSampleRate = 0;
  int32_t AudioChannels = 0;
  const char* AudioCodec = "aac";
};

// Test names in ctest, instead of the bytes of the case.
void PrintTo(const TRefusal& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class EncoderRefusal : public TEncoderTest, public testing::WithParamInterface<TRefusal> {};

TEST_P(EncoderRefusal, OutputIsRefusedWithItsReasonAndNothingIsWritten) {
  const TRefusal& R = GetParam();
  TMediaRecipe Recipe;
  Recipe.Audio = true;
  const std::string Source = Media("source.mp4", Recipe);
  TInputOptions Input;
  const int32_t Task = Encoder.AddTask(Source, Input);
  ASSERT_GE(Task, 0) << Encoder.LastErrMsg();
  TOutputOptions Options = FastOutput(R.VideoCodec, R.AudioCodec);
  Options.ExtOptions = R.ExtOptions;
  Options.TimeLength = R.TimeLength;
  Options.AudioSampleRate = R.AudioSampleRate;
  Options.AudioChannels = R.AudioChannels;
  const std::string Output = Folder / R.File;
  EXPECT_FALSE(Encoder.SetOutputFile(Task, Output, Options));
  EXPECT_NE(Encoder.LastErrMsg().find(R.Text), std::string::npos) << Encoder.LastErrMsg();
  EXPECT_FALSE(std::filesystem::exists(Output));
  // The task stays until the caller removes it; then nothing runs.
  EXPECT_EQ(Encoder.GetTasksCount(), 1);
  Encoder.RemoveTask(Task);
  EXPECT_EQ(Encoder.GetTasksCount(), 0);
  Encoder.Start(0);
  EXPECT_TRUE(Ends.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, EncoderRefusal,
    testing::Values(
        TRefusal{"UnknownCodec", "out.mp4", "no-such-codec", "", 0, "unknown video codec \"no-such-codec\""},
        TRefusal{"CodecTheContainerDoesNotTake", "out.webm", "libx264", "", 0,
                 "the format \"webm\" does not take the codec \"libx264\""},
        TRefusal{"AudioEncoderAsVideoCodec", "out.mp4", "aac", "", 0, "\"aac\" is not a video encoder"},
        TRefusal{"FolderThatCannotBeWritten", "no-such-folder/out.mp4", "libx264", "", 0, "cannot write"},
        TRefusal{"NegativeTimeLength", "out.mp4", "libx264", "", -1, "is negative"},
        TRefusal{"UnknownExtOption", "out.mp4", "libx264", "no_such_option=1", 0,
                 "has the option \"no_such_option\""},
        TRefusal{"OptionLineWithoutValue", "out.mp4", "libx264", "crf=30\ncrf", 0,
                 "option line \"crf\" is not name=value"},
        TRefusal{"BadOptionValue", "out.mp4", "libx264", "preset=no-such-preset", 0,
                 "cannot open the encoder libx264"},
        TRefusal{"MapOfAMissingStream", "out.mp4", "libx264", "map=0:7", 0, "input 0 has no stream 7"},
        TRefusal{"UnknownExtension", "out.nothing", "libx264", "", 0, "no output format"},
        // Asked for, not the nearest the encoder takes.
        TRefusal{"SampleRateTheEncoderDoesNotTake", "out.mp4", "libx264", "", 0,
                 "out.mp4\": the audio encoder aac takes 7350, 8000, 11025, 12000, 16000, 22050, 24000, "
                 "32000, 44100, 48000, 64000, 88200 or 96000 Hz, not 12345 Hz",
                 12345, 0},
        TRefusal{"ChannelCountTheEncoderDoesNotTake", "out.avi", "mpeg4", "", 0,
                 "out.avi\": the audio encoder libmp3lame takes 1 or 2 channels, not 8", 0, 8, "libmp3lame"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(EncoderFailures, ARunThatFailsMidwayReportsAtLevelZeroThenEndsWithTheError) {
  TMediaRecipe Recipe;
  Recipe.Duration = 2.0;
  Recipe.Audio = true;
  const std::string Source = Media("source.mp4", Recipe);
  // An MP4 with its index in front, then cut in half: the index lists packets that are not there.
  const std::string Whole = Folder / "whole.mp4";
  Transcode(Source, Whole, FastOutput());
  TruncateFile(Whole, 0.5);
  Ends.clear();
  Log.clear();

  const std::string Output = Folder / "out.mp4";
  ASSERT_TRUE(Build(Whole, Output, FastOutput())) << Encoder.LastErrMsg();
  size_t LinesBeforeEnd = 0;
  Encoder.OnTerminate = [&](Rtl::TObject*, const TTerminateInfo& Info) {
    LinesBeforeEnd = Log.size();
    Ends.push_back(Info);
  };
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_TRUE(Ends[0].HasError);
  EXPECT_FALSE(Ends[0].Finished);
  EXPECT_NE(Ends[0].ErrorText.find("cut short or damaged"), std::string::npos) << Ends[0].ErrorText;
  EXPECT_EQ(Encoder.LastErrMsg(), Ends[0].ErrorText);
  // The text was logged at level 0 before the end event.
  size_t Fatal = 0;
  for (size_t I = 0; I < LinesBeforeEnd; ++I)
    if (Log[I].Level == llFatal) {
      ++Fatal;
      EXPECT_EQ(Log[I].Text, Ends[0].ErrorText);
    }
  EXPECT_EQ(Fatal, 1u);
  // A failed run leaves no output, not even a partial one under another name.
  EXPECT_EQ(Folder.Entries(), (std::vector<std::string>{"source.mp4", "whole.mp4"}));
  // And the encoder goes on working.
  Ends.clear();
  Transcode(Source, Folder / "next.mp4", FastOutput());
}

// A Theora decoder refuses damaged set-up data with a bare -1, which is not a permission problem.
TEST_F(EncoderFailures, AStreamWhoseSetUpDataIsDamagedFailsAsDamagedData) {
  TMediaRecipe Recipe;
  Recipe.Format = "ogg";
  const std::string Source = Media("source.ogv", Recipe);
  std::string Data = ReadFile(Source);
  const size_t Setup = Data.find("\x82theora");
  ASSERT_NE(Setup, std::string::npos);
  for (size_t At = Setup + 40; At < Setup + 60; At += 2) Data[At] = static_cast<char>(~Data[At]);
  std::ofstream(Source, std::ios::binary | std::ios::trunc) << Data;

  ASSERT_TRUE(Build(Source, Folder / "out.mp4", FastOutput())) << Encoder.LastErrMsg();
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_TRUE(Ends[0].HasError);
  EXPECT_EQ(Ends[0].ErrorText, "cannot open the decoder of stream 0 (theora) of \"" + Source +
                                   "\": Invalid data found when processing input");
  EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"source.ogv"});
}

TEST_F(EncoderFailures, DamagedPacketsAreLoggedAndTheRunGoesOn) {
  TMediaRecipe Recipe;
  Recipe.Duration = 2.0;
  const std::string Source = Media("source.mp4", Recipe);
  DamageFile(Source, 0.4, 0.6);
  Transcode(Source, Folder / "out.mp4", FastOutput());
  EXPECT_TRUE(Logged(llError, "decoding stream 0"));
  EXPECT_EQ(ProbeMedia(Folder / "out.mp4").First("video")->FrameCount, 50);
}

TEST_F(EncoderFailures, TaskWithoutOutputEndsWithAnError) {
  const std::string Source = Media("source.mp4", TMediaRecipe());
  TInputOptions Input;
  ASSERT_EQ(Encoder.AddTask(Source, Input), 0);
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 1u);
  EXPECT_TRUE(Ends[0].HasError);
  EXPECT_EQ(Ends[0].ErrorText, "task 0 has no output file");
  EXPECT_TRUE(Logged(llFatal, "task 0 has no output file"));
}

TEST_F(EncoderFailures, InputsComeBeforeTheOutput) {
  const std::string Source = Media("source.mp4", TMediaRecipe());
  ASSERT_TRUE(Build(Source, Folder / "out.mp4", FastOutput()));
  TInputOptions Input;
  EXPECT_FALSE(Encoder.AddInputFile(0, Source, Input));
  EXPECT_NE(Encoder.LastErrMsg().find("inputs come first"), std::string::npos);
  EXPECT_FALSE(Encoder.AddInputFile(5, Source, Input));
  EXPECT_EQ(Encoder.LastErrMsg(), "there is no task 5");
}

TEST(EncoderLibraries, AFolderThatCannotBeLoadedIsReportedAndNothingIsLeftLocked) {
  TTempFolder Folder;
  TFFEncoder Encoder;
  EXPECT_FALSE(Encoder.LoadAVLib(Folder.Path().string()));
  EXPECT_FALSE(Encoder.AVLibLoaded());
  EXPECT_NE(Encoder.LastErrMsg().find(Folder.Path().string()), std::string::npos) << Encoder.LastErrMsg();
  TInputOptions Input;
  EXPECT_LT(Encoder.AddTask(Folder / "any.mp4", Input), 0);
  EXPECT_EQ(Encoder.LastErrMsg(), "the media libraries are not loaded (LoadAVLib)");
  Encoder.Start(0);
  // Another job can build its task at once.
  bool Locked = false;
  std::thread Other([&] {
    FF_LockPack();
    Locked = true;
    FF_UnlockPack();
  });
  Other.join();
  EXPECT_TRUE(Locked);
  EXPECT_TRUE(Encoder.LoadAVLib(""));
  EXPECT_TRUE(Encoder.Decoder().AVLibLoaded());
}

}  // namespace
