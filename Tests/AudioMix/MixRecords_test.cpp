// The mix job's records, step counting, scratch buffer and progress arithmetic, without media.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "Common/TestWindow.h"
#include "Modules/VideoEx/AudioMixClasses.h"
#include "Platform/ZiVovarivo/MsgOut.h"
#include "Platform/ZiVovarivo/Progress.h"
#include "Support/TempFolder.h"

namespace VaDirozEv {
namespace {

TAudioMixConfig SampleConfig(ZiVovarivo::TLog* Log) {
  TAudioMixConfig Config;
  Config.LibPath = u"/lib/ff";
  Config.TempPath = u"/tmp/mix/";
  Config.OutputFile = u"/tmp/out.mp3";
  Config.MixLength = 12'000'000;
  Config.Audios = {TAudio{u"a.wav", 1, 2, 3, true}, TAudio{u"b.mp3", 4, 5, 6, false}};
  Config.MsgHandle = 77;
  Config.FinishMsgID = 1;
  Config.ProgressMsgID = 2;
  Config.ErrorMsgID = 3;
  Config.Log = Log;
  return Config;
}

void ExpectSameClip(const TAudio& A, const TAudio& B) {
  EXPECT_EQ(A.FileName, B.FileName);
  EXPECT_EQ(A.Position, B.Position);
  EXPECT_EQ(A.ClipStart, B.ClipStart);
  EXPECT_EQ(A.ClipLength, B.ClipLength);
  EXPECT_EQ(A.Loop, B.Loop);
}

TEST(CopyAudioMixConfig, CopiesEveryFieldAndGivesTheCopyItsOwnClips) {
  ZiVovarivo::TLog Log;
  TAudioMixConfig Src = SampleConfig(&Log);
  TAudioMixConfig Dest;
  CopyAudioMixConfig(Src, Dest);
  EXPECT_EQ(Dest.LibPath, Src.LibPath);
  EXPECT_EQ(Dest.TempPath, Src.TempPath);
  EXPECT_EQ(Dest.OutputFile, Src.OutputFile);
  EXPECT_EQ(Dest.MixLength, Src.MixLength);
  EXPECT_EQ(Dest.MsgHandle, 77u);
  EXPECT_EQ(Dest.FinishMsgID, 1u);
  EXPECT_EQ(Dest.ProgressMsgID, 2u);
  EXPECT_EQ(Dest.ErrorMsgID, 3u);
  EXPECT_EQ(Dest.Log, &Log);
  ASSERT_EQ(Dest.Audios.size(), 2u);
  for (size_t I = 0; I < 2; ++I) ExpectSameClip(Dest.Audios[I], Src.Audios[I]);
  EXPECT_NE(Dest.Audios.data(), Src.Audios.data());

  Dest.Audios[0].FileName = u"cut.mp3";
  Dest.Audios[0].ClipStart = 0;
  EXPECT_EQ(Src.Audios[0].FileName, u"a.wav");
  EXPECT_EQ(Src.Audios[0].ClipStart, 2);
  Src.Audios[1].ClipLength = 99;
  EXPECT_EQ(Dest.Audios[1].ClipLength, 6);
}

TEST(CopyAudioMixConfig, AnEmptySourceEmptiesTheDestination) {
  TAudioMixConfig Dest = SampleConfig(nullptr);
  CopyAudioMixConfig(TAudioMixConfig{}, Dest);
  EXPECT_TRUE(Dest.Audios.empty());
  EXPECT_TRUE(Dest.OutputFile.empty());
  EXPECT_EQ(Dest.MsgHandle, 0u);
}

TEST(TAudioMixer, StartsWithEveryFieldEmpty) {
  TAudioMixer Mixer;
  EXPECT_EQ(Mixer.Encoder, nullptr);
  EXPECT_TRUE(Mixer.Decoders.empty());
  EXPECT_EQ(Mixer.WaveInput, nullptr);
  EXPECT_TRUE(Mixer.ErrMsg.empty());
  EXPECT_EQ(Mixer.MixBuffer, nullptr);
  EXPECT_EQ(Mixer.MixBufferSize, 0);
  EXPECT_EQ(Mixer.Progress, 0);
  EXPECT_FALSE(Mixer.NeedClip);
  EXPECT_EQ(Mixer.StepCount, 0);
  EXPECT_EQ(Mixer.CurrentStep, 0);
  EXPECT_EQ(Mixer.TempFiles, nullptr);
  EXPECT_TRUE(Mixer.Config.Audios.empty());
  EXPECT_EQ(Mixer.Thread, nullptr);
}

TEST(TAudioMixer, CountsOneStepPerClipStartingInsideItsSourcePlusTheMix) {
  struct TCase {
    std::vector<int64_t> ClipStarts;
    int32_t Steps;
  };
  const TCase Cases[] = {
      {{}, 1},
      {{0, 0}, 1},
      {{-5, 0}, 1},  // a negative start is no cut
      {{1}, 2},
      {{0, 3'000'000, 200'000'000}, 3},
      {{INT64_MAX, INT64_MIN, 1, 1}, 4},
  };
  for (const TCase& Case : Cases) {
    TAudioMixer Mixer;
    for (int64_t Start : Case.ClipStarts) Mixer.Config.Audios.push_back(TAudio{u"x.wav", 0, Start, 0, false});
    const bool NeedClip = Mixer.CalNeedClipAndStepCount();
    EXPECT_EQ(Mixer.StepCount, Case.Steps);
    EXPECT_EQ(NeedClip, Case.Steps > 1);
    EXPECT_EQ(Mixer.NeedClip, NeedClip);
  }
}

TEST(TAudioMixer, ScratchBufferGrowsOnlyWhenAReadNeedsMore) {
  TAudioMixer Mixer;
  Mixer.BufferNeeded(4096);
  ASSERT_NE(Mixer.MixBuffer, nullptr);
  EXPECT_EQ(Mixer.MixBufferSize, 4096);
  const uint8_t* First = Mixer.MixBuffer.get();
  Mixer.MixBuffer[4095] = 7;  // the whole block is usable
  Mixer.BufferNeeded(100);
  Mixer.BufferNeeded(4096);
  EXPECT_EQ(Mixer.MixBuffer.get(), First);
  EXPECT_EQ(Mixer.MixBufferSize, 4096);
  Mixer.BufferNeeded(8192);
  EXPECT_EQ(Mixer.MixBufferSize, 8192);
  Mixer.MixBuffer[8191] = 7;
}

// The mixer as a host would see it through a message window.
class MixerProgress : public testing::Test {
 protected:
  MixerProgress() {
    Mixer.Config.MsgHandle = Window.Handle;
    Mixer.Config.ProgressMsgID = kProgress;
    Mixer.Config.FinishMsgID = kFinish;
    Mixer.Config.ErrorMsgID = kError;
  }
  void Event(int64_t Current, int64_t Total) {
    TProgressInfo Info;
    Info.CurrentDuration = Current;
    Info.TotalDuration = Total;
    Mixer.OnEncoderProgress(nullptr, Info);
  }
  std::vector<WinApi::WPARAM> PostedPercents() {
    std::vector<WinApi::WPARAM> Percents;
    for (const TPostedMessage& Message : Window.Drain()) {
      EXPECT_EQ(Message.Msg, kProgress);
      EXPECT_EQ(Message.LParam, 0);
      Percents.push_back(Message.WParam);
    }
    return Percents;
  }

  TMessageWindow Window;
  TAudioMixer Mixer;
};

TEST_F(MixerProgress, CutsDivideByTheirRunAndTheMixByMixLength) {
  Mixer.StepCount = 3;
  Mixer.Config.MixLength = 10'000'000;
  Event(500'000, 1'000'000);  // first cut half done
  Event(500'000, 1'000'000);  // unchanged: nothing posted
  Mixer.CurrentStep = 1;
  Event(2'000'000, 2'000'000);  // second cut done
  Mixer.CurrentStep = 2;
  Event(2'500'000, 1'000);  // the mix: a quarter of MixLength, whatever the run's total says
  Event(10'000'000, 0);
  const std::vector<WinApi::WPARAM> Expected = {
      ZiVovarivo::TotalProgress(50, 0, 3), ZiVovarivo::TotalProgress(100, 1, 3),
      ZiVovarivo::TotalProgress(25, 2, 3), ZiVovarivo::TotalProgress(100, 2, 3)};
  EXPECT_EQ(PostedPercents(), Expected);
  EXPECT_EQ(Mixer.Progress, 100);
}

TEST_F(MixerProgress, AMixLengthOfZeroOrLessLeavesTheMixAtItsStart) {
  for (int64_t MixLength : {int64_t{0}, int64_t{-5}}) {
    Mixer.StepCount = 2;
    Mixer.CurrentStep = 1;
    Mixer.Progress = 0;
    Mixer.Config.MixLength = MixLength;
    Event(3'000'000, 4'000'000);
    const std::vector<WinApi::WPARAM> Expected = {ZiVovarivo::TotalProgress(0, 1, 2)};
    EXPECT_EQ(PostedPercents(), Expected);
  }
}

TEST_F(MixerProgress, AQuickCutMovesTheJobThroughItsStepAndPostsOnChangeOnly) {
  Mixer.StepCount = 2;
  Mixer.CurrentStep = 0;
  for (uint8_t Percent : {0, 0, 40, 40, 100}) Mixer.OnQuickClipProgress(Percent);
  const std::vector<WinApi::WPARAM> Expected = {ZiVovarivo::TotalProgress(40, 0, 2),
                                                ZiVovarivo::TotalProgress(100, 0, 2)};
  EXPECT_EQ(PostedPercents(), Expected);
}

TEST_F(MixerProgress, ATerminatedThreadEndsTheJobAtTheNextEventWithoutAPost) {
  TAudioMixThread Thread;
  Thread.Terminate();
  Mixer.Thread = &Thread;
  Mixer.StepCount = 1;
  Mixer.Config.MixLength = 1'000'000;
  try {
    Event(500'000, 0);
    FAIL() << "no cancellation";
  } catch (const Rtl::Exception& Error) {
    EXPECT_STREQ(Error.what(), "User Cancel");
  }
  EXPECT_TRUE(PostedPercents().empty());
  // The quick cut's progress has no cancellation test.
  Mixer.OnQuickClipProgress(100);
  EXPECT_EQ(PostedPercents().size(), 1u);
}

TEST(TAudioMixer, LogsEveryLoggerLineAndTakesAFatalOneAsItsError) {
  ZiVovarivo::TLog Log;
  TAudioMixer Mixer;
  Mixer.Config.Log = &Log;
  Mixer.OnFFLoggerLog(nullptr, 7, ZaZorivOD::llDebug, "debug line");
  EXPECT_TRUE(Mixer.ErrMsg.empty());
  Mixer.OnFFLoggerLog(nullptr, 8, ZaZorivOD::llFatal, "broken");
  Mixer.OnFFLoggerLog(nullptr, 9, ZaZorivOD::llFatal, "worse");
  EXPECT_EQ(Mixer.ErrMsg, u"worse");
  const std::vector<WideString> Expected = {u"#7.5: debug line", u"#8.0: broken", u"#9.0: worse"};
  EXPECT_EQ(Log.Lines(), Expected);
}

TEST(TAudioMixer, DestructionDeletesTheCutFilesAndSaysSo) {
  TTempFolder Folder;
  ZiVovarivo::TLog Log;
  std::vector<WideString> Shown;
  const auto Previous = ZiVovarivo::SetMsgOutHandler([&](const WideString& Line) { Shown.push_back(Line); });
  {
    TAudioMixer Mixer;
    Mixer.Config.Log = &Log;
    Mixer.TempFiles = std::make_unique<TStringList>();
    for (const char* Name : {"one.mp3", "two.mp3"}) {
      std::ofstream(Folder / Name) << "x";
      Mixer.TempFiles->push_back(Folder / Name);
    }
    Mixer.TempFiles->push_back(Folder / "never-made.mp3");
  }
  ZiVovarivo::SetMsgOutHandler(Previous);
  EXPECT_TRUE(std::filesystem::is_empty(Folder.Path()));
  EXPECT_EQ(Log.Lines(), std::vector<WideString>{u"TAudioMixer Destroy"});
  EXPECT_EQ(Shown, std::vector<WideString>{u"TAudioMixer Destroy"});
}

TEST(TQuickClipMp3, ReportsBothPassesAtEveryEventAndZeroForAnUnknownLength) {
  TQuickClipMp3 Clip;
  std::vector<uint8_t> Reported;
  auto Event = [&](int64_t Current, int64_t Total) {
    TProgressInfo Info;
    Info.CurrentDuration = Current;
    Info.TotalDuration = Total;
    Clip.OnEncoderProgress(nullptr, Info);
  };
  Event(1, 2);  // no callback: nothing to report, nothing fails
  Clip.OnProgress = [&](uint8_t Percent) { Reported.push_back(Percent); };
  Event(1, 2);
  Event(1, 2);  // unchanged values are reported too
  Event(5, 0);
  Clip.CurrentStep = 1;
  Event(3, 4);
  const std::vector<uint8_t> Expected = {
      ZiVovarivo::TotalProgress(50, 0, 2), ZiVovarivo::TotalProgress(50, 0, 2),
      ZiVovarivo::TotalProgress(0, 0, 2), ZiVovarivo::TotalProgress(75, 1, 2)};
  EXPECT_EQ(Reported, Expected);
}

TEST(TQuickClipMp3, KeepsTheLastErrorTextAndShowsLoggerLinesOnly) {
  std::vector<WideString> Shown;
  const auto Previous = ZiVovarivo::SetMsgOutHandler([&](const WideString& Line) { Shown.push_back(Line); });
  TQuickClipMp3 Clip;
  Clip.OnFFLoggerLog(nullptr, 1, ZaZorivOD::llFatal, "first");
  TTerminateInfo Clean;
  Clip.OnEncoderTerminate(nullptr, Clean);
  EXPECT_EQ(Clip.ErrMsg, u"first");
  TTerminateInfo Failed;
  Failed.HasError = true;
  Failed.ErrorText = "end failed";
  Clip.OnEncoderTerminate(nullptr, Failed);
  EXPECT_EQ(Clip.ErrMsg, u"end failed");
  Clip.OnFFLoggerLog(nullptr, 2, ZaZorivOD::llWarning, "just a warning");
  EXPECT_EQ(Clip.ErrMsg, u"end failed");
  ZiVovarivo::SetMsgOutHandler(Previous);
  EXPECT_EQ(Shown, (std::vector<WideString>{u"#1.0: first", u"#2.2: just a warning"}));
}

}  // namespace
}  // namespace VaDirozEv
