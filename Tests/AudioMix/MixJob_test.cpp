// Whole mix jobs: real sources of known tones, the MP3 decoded back and measured stretch by stretch, the
// temporary files, the failures and the notifications as a host sees them through a message window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Common/TestWindow.h"
#include "Modules/VideoEx/AudioMixClasses.h"
#include "Platform/ZiVovarivo/MsgOut.h"
#include "Support/TempFolder.h"
#include "Support/TestMedia.h"
#include "Support/Tools.h"

namespace VaDirozEv {
namespace {

using TestSupport::TTone;

constexpr double Present = 0.1;  // every fixture tone has the amplitude 0.2
constexpr double Absent = 0.03;
// MP3 frames blur a few milliseconds and a tone's level wants whole periods: a stretch is measured this
// far inside its ends.
constexpr double Margin = 0.12;

// A decoded mix, asked which tones sound in a stretch of its timeline.
class TSound {
 public:
  explicit TSound(const std::string& Path) : Pcm(TestSupport::DecodeAudio(Path)) {}
  double Seconds() const { return static_cast<double>(Pcm.size()) / 2 / 44100; }
  double Level(double Frequency, double From, double To) const {
    return std::max(TestSupport::ToneLevel(Pcm, 2, 0, 44100, Frequency, From, To - From),
                    TestSupport::ToneLevel(Pcm, 2, 1, 44100, Frequency, From, To - From));
  }
  // Exactly the tones of Heard sound in [From, To), shrunk by Margin, among every tone of Known.
  void ExpectTones(double From, double To, const std::vector<double>& Heard,
                   const std::vector<double>& Known) const {
    for (double Frequency : Known) {
      const double Measured = Level(Frequency, From + Margin, To - Margin);
      const bool Expected = std::find(Heard.begin(), Heard.end(), Frequency) != Heard.end();
      if (Expected) {
        EXPECT_GT(Measured, Present) << Frequency << " Hz missing in " << From << " .. " << To << " s";
      } else {
        EXPECT_LT(Measured, Absent) << Frequency << " Hz heard in " << From << " .. " << To << " s";
      }
    }
  }
  std::vector<int16_t> Pcm;
};

constexpr int64_t Us(double Seconds) {
  return static_cast<int64_t>(Seconds * 1'000'000 + 0.5);
}

class MixJob : public testing::Test {
 protected:
  MixJob() {
    std::filesystem::create_directories(Folder / "temp");
    Config.TempPath = Rtl::Utf8ToWide(Folder / "temp/");
    Config.OutputFile = Rtl::Utf8ToWide(Output);
    Config.MsgHandle = Window.Handle;
    Config.ProgressMsgID = kProgress;
    Config.FinishMsgID = kFinish;
    Config.ErrorMsgID = kError;
    Config.Log = &Log;
  }

  // An audio file of Seconds holding one tone per stretch: {Frequency, Start, Length}.
  std::string Source(const std::string& Name, double Seconds, const std::vector<TTone>& Tones) {
    const std::string Path = Folder / Name;
    std::vector<TTone> Fixed = Tones;
    for (TTone& Tone : Fixed) Tone.Amplitude = 0.2;
    TestSupport::MakeAudio(Path, Seconds, 44100, 2, Fixed);
    return Path;
  }
  void Clip(const std::string& Path, double Position, double ClipStart, double ClipLength,
            bool Loop = false) {
    Config.Audios.push_back(TAudio{Rtl::Utf8ToWide(Path), Us(Position), Us(ClipStart), Us(ClipLength), Loop});
  }
  bool TempFolderEmpty() const { return std::filesystem::is_empty(Folder.Path() / "temp"); }

  // Runs the job on its thread and collects what the host receives until the thread has ended.
  struct TOutcome {
    std::vector<TPostedMessage> Messages;
    std::vector<WideString> ErrorTexts;  // copied while "handling" each error message
    WideString ThreadErrMsg;
    TMixFailedClip FailedClip;
  };
  TOutcome RunThread(bool TerminateFirst = false) {
    TAudioMixThread Thread;
    Thread.Config = Config;
    if (TerminateFirst) Thread.Terminate();
    Thread.Start();
    Thread.WaitFor();
    TOutcome Outcome;
    Outcome.Messages = Window.Drain();
    for (const TPostedMessage& Message : Outcome.Messages) {
      if (Message.Msg == kError)
        Outcome.ErrorTexts.emplace_back(reinterpret_cast<const char16_t*>(Message.WParam));
    }
    Outcome.ThreadErrMsg = Thread.ErrMsg;
    Outcome.FailedClip = Thread.FailedClip;
    return Outcome;
  }

  TTempFolder Folder;
  const std::string Output = Folder / "mix.mp3";
  TMessageWindow Window;
  ZiVovarivo::TLog Log;
  TAudioMixConfig Config;
};

std::vector<WinApi::UINT> Kinds(const std::vector<TPostedMessage>& Messages) {
  std::vector<WinApi::UINT> Result;
  for (const TPostedMessage& Message : Messages) Result.push_back(Message.Msg);
  return Result;
}

std::vector<WinApi::WPARAM> Percents(const std::vector<TPostedMessage>& Messages) {
  std::vector<WinApi::WPARAM> Result;
  for (const TPostedMessage& Message : Messages) {
    if (Message.Msg == kProgress) Result.push_back(Message.WParam);
  }
  return Result;
}

// ---- the timeline
// ---------------------------------------------------------------------------------------------

TEST_F(MixJob, ClipsSoundWhereTheTimelinePutsThemAndNowhereElse) {
  Config.MixLength = Us(3.0);
  Clip(Source("a.wav", 1.0, {{440}}), 0.4, 0, 0);  // ClipLength 0: its whole source, once
  Clip(Source("b.mp3", 1.0, {{660}}), 0.9, 0, 0);
  Clip(Source("c.wav", 0.6, {{880}}), 2.2, 0, 0.5);
  Clip(Source("d.wav", 1.0, {{1320}}), 3.1, 0, 0);  // past MixLength
  const TOutcome Outcome = RunThread();
  EXPECT_EQ(Kinds(Outcome.Messages).back(), kFinish);
  EXPECT_TRUE(Outcome.ThreadErrMsg.empty());

  const TSound Sound(Output);
  const std::vector<double> All = {440, 660, 880, 1320};
  Sound.ExpectTones(0.0, 0.4, {}, All);  // before the first clip
  Sound.ExpectTones(0.4, 0.9, {440}, All);
  Sound.ExpectTones(0.9, 1.4, {440, 660}, All);  // both summed in the overlap
  Sound.ExpectTones(1.4, 1.9, {660}, All);
  Sound.ExpectTones(1.9, 2.2, {}, All);  // a gap
  Sound.ExpectTones(2.2, 2.7, {880}, All);
  Sound.ExpectTones(2.7, 3.0, {}, All);
  // The output ends at MixLength, give or take one read and an MP3 frame.
  EXPECT_GT(Sound.Seconds(), 3.0 - 0.03);
  EXPECT_LT(Sound.Seconds(), 3.0 + Margin);
  const TestSupport::TMediaFacts Facts = TestSupport::ProbeMedia(Output);
  ASSERT_EQ(Facts.Count("audio"), 1);
  EXPECT_EQ(Facts.First("audio")->Codec, "mp3");
  EXPECT_EQ(Facts.First("audio")->SampleRate, 44100);
  EXPECT_EQ(Facts.First("audio")->Channels, 2);
}

// The sound of Path as the ffmpeg tool decodes it: mono 44100 Hz samples.
std::vector<float> ToolDecodedMono(const std::string& Path, const std::string& RawPath) {
  TestSupport::RunFFmpeg("-i " + TestSupport::ShellQuoted(Path) + " -ac 1 -ar 44100 -f f32le " +
                         TestSupport::ShellQuoted(RawPath));
  std::ifstream File(RawPath, std::ios::binary | std::ios::ate);
  std::vector<float> Samples(static_cast<size_t>(File.tellg()) / sizeof(float));
  File.seekg(0);
  File.read(reinterpret_cast<char*>(Samples.data()), static_cast<std::streamsize>(Samples.size() * 4));
  return Samples;
}

// The sample of Sound within [From, To) at which Burst fits best (cross-correlation).
int64_t BestFit(const std::vector<float>& Sound, const std::vector<float>& Burst, int64_t From, int64_t To) {
  int64_t Best = std::max<int64_t>(From, 0);
  double BestSum = -1e300;
  for (int64_t At = Best; At < To; ++At) {
    double Sum = 0;
    for (size_t I = 0; I < Burst.size() && At + static_cast<int64_t>(I) < static_cast<int64_t>(Sound.size());
         ++I)
      Sum += static_cast<double>(Sound[static_cast<size_t>(At) + I]) * Burst[I];
    if (Sum > BestSum) {
      BestSum = Sum;
      Best = At;
    }
  }
  return Best;
}

TEST_F(MixJob, ClipsStartOnTheSampleOfTheirPositions) {
  // A burst of noise fits in one place only, unlike a tone; ten clips of it, at positions that fall
  // anywhere within the wave input's reads.
  const std::string Burst = Folder / "burst.wav";
  TestSupport::RunFFmpeg("-f lavfi -i anoisesrc=d=0.03:c=white:seed=7:a=0.4 -ac 2 -ar 44100 -c:a pcm_s16le " +
                         TestSupport::ShellQuoted(Burst));
  const double Positions[] = {0.1, 0.25, 0.5, 0.75, 1.0, 1.3, 2.0, 2.5, 3.1234, 3.6};
  Config.MixLength = Us(4.0);
  for (const double Position : Positions) Clip(Burst, Position, 0, 0);
  const TOutcome Outcome = RunThread();
  ASSERT_EQ(Kinds(Outcome.Messages).back(), kFinish);

  const std::vector<float> Sound = ToolDecodedMono(Output, Folder / "mix.raw");
  const std::vector<float> Reference = ToolDecodedMono(Burst, Folder / "burst.raw");
  // The MP3's own delay is the same for every clip: each clip lands as far from its position as the
  // first one does, within one sample; and the ffmpeg tool removes the encoder's delay, so that is
  // within a sample of nothing.
  int64_t FirstOffset = 0;
  for (const double Position : Positions) {
    const auto Expected = static_cast<int64_t>(std::lround(Position * 44100));
    const int64_t Offset = BestFit(Sound, Reference, Expected - 4410, Expected + 4410) - Expected;
    if (Position == Positions[0]) FirstOffset = Offset;
    EXPECT_LE(std::abs(Offset - FirstOffset), 1)
        << "the clip at " << Position << " s is " << Offset << " samples off, the first one " << FirstOffset;
    EXPECT_LE(std::abs(Offset), 1) << "the clip at " << Position << " s";
  }
}

TEST_F(MixJob, ALoopingClipRepeatsItsSourceUntilItsEnd) {
  Config.MixLength = Us(2.6);
  // 0.6 s: 440 Hz, then 880 Hz.
  Clip(Source("phrase.wav", 0.6, {{440, 0, 0.3}, {880, 0.3, 0.3}}), 0.2, 0, 1.8, true);
  RunThread();
  const TSound Sound(Output);
  const std::vector<double> Both = {440, 880};
  for (int Pass = 0; Pass < 3; ++Pass) {
    const double Start = 0.2 + 0.6 * Pass;
    // The clip may start up to one read after its Position; the halves are measured where that does not
    // matter.
    EXPECT_GT(Sound.Level(440, Start + 0.11, Start + 0.28), Present) << "pass " << Pass;
    EXPECT_LT(Sound.Level(880, Start + 0.11, Start + 0.28), Absent) << "pass " << Pass;
    EXPECT_GT(Sound.Level(880, Start + 0.41, Start + 0.58), Present) << "pass " << Pass;
    EXPECT_LT(Sound.Level(440, Start + 0.41, Start + 0.58), Absent) << "pass " << Pass;
  }
  Sound.ExpectTones(2.0, 2.6, {}, Both);
}

// ---- cuts
// -----------------------------------------------------------------------------------------------------

TEST_F(MixJob, ACutClipSoundsFromItsClipStartAndKeepsItsPosition) {
  Config.MixLength = Us(2.0);
  // 440 Hz up to 2 s, then 660 Hz, then 880 Hz from 2.5 s.
  Clip(Source("changes.wav", 3.0, {{440, 0, 2.0}, {660, 2.0, 0.5}, {880, 2.5, 0.5}}), 0.5, 2.0, 1.0);
  const TOutcome Outcome = RunThread();
  EXPECT_EQ(Kinds(Outcome.Messages).back(), kFinish);
  const TSound Sound(Output);
  const std::vector<double> All = {440, 660, 880};
  Sound.ExpectTones(0.0, 0.5, {}, All);
  Sound.ExpectTones(0.5, 1.0, {660}, All);
  Sound.ExpectTones(1.0, 1.5, {880}, All);
  Sound.ExpectTones(1.5, 2.0, {}, All);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(MixJob, ALoopingCutClipRepeatsTheCutPartOnly) {
  Config.MixLength = Us(2.4);
  // The cut from 0.6 s holds the rest of the source: 660 Hz then 880 Hz, 0.3 s each; never 440 Hz.
  Clip(Source("phrase.wav", 1.2, {{440, 0, 0.6}, {660, 0.6, 0.3}, {880, 0.9, 0.3}}), 0.0, 0.6, 1.8, true);
  RunThread();
  const TSound Sound(Output);
  for (int Pass = 0; Pass < 3; ++Pass) {
    const double Start = 0.6 * Pass;
    EXPECT_GT(Sound.Level(660, Start + 0.11, Start + 0.28), Present) << "pass " << Pass;
    EXPECT_GT(Sound.Level(880, Start + 0.41, Start + 0.58), Present) << "pass " << Pass;
  }
  EXPECT_LT(Sound.Level(440, 0.0, 2.4), Absent);
  Sound.ExpectTones(1.8, 2.4, {}, {440, 660, 880});
}

TEST_F(MixJob, TwoClipsOfOneSourceEachGetTheirOwnCutFile) {
  Config.MixLength = Us(1.6);
  Config.Log = nullptr;
  const std::string Path = Source("two.wav", 2.0, {{440, 0, 1.0}, {880, 1.0, 1.0}});
  Clip(Path, 0.0, 0.2, 0.6);
  Clip(Path, 0.8, 1.2, 0.6);
  Config.MsgHandle = 0;
  TAudioMixer Mixer;
  CopyAudioMixConfig(Config, Mixer.Config);
  Mixer.StartMix();
  EXPECT_TRUE(Mixer.ErrMsg.empty()) << Rtl::WideToUtf8(Mixer.ErrMsg);
  ASSERT_NE(Mixer.TempFiles, nullptr);
  ASSERT_EQ(Mixer.TempFiles->size(), 2u);
  EXPECT_NE((*Mixer.TempFiles)[0], (*Mixer.TempFiles)[1]);
  for (size_t I = 0; I < 2; ++I) {
    EXPECT_EQ(Mixer.Config.Audios[I].FileName, Rtl::Utf8ToWide((*Mixer.TempFiles)[I]));
    EXPECT_EQ(Mixer.Config.Audios[I].ClipStart, 0);
    EXPECT_TRUE(std::filesystem::exists((*Mixer.TempFiles)[I]));
    EXPECT_EQ((*Mixer.TempFiles)[I].rfind(Folder / "temp/", 0), 0u);
    EXPECT_EQ(Rtl::ExtractFileExt((*Mixer.TempFiles)[I]), ".mp3");
  }
  EXPECT_EQ(Mixer.CurrentStep, 2);
  const TSound Sound(Output);
  Sound.ExpectTones(0.0, 0.6, {440}, {440, 880});
  Sound.ExpectTones(0.8, 1.4, {880}, {440, 880});
}

// A mixer that tells which cut each clip got, and then cuts it as usual when asked to.
class TRecordingMixer : public TAudioMixer {
 public:
  std::vector<std::pair<char, int64_t>> Cuts;  // 'N' normal or 'Q' quick, with the clip's ClipStart
  bool Cut = false;

  void ClipAudio(TAudio* Audio) override {
    Cuts.emplace_back('N', Audio->ClipStart);
    if (Cut) TAudioMixer::ClipAudio(Audio);
  }
  void QuickClipAudio(TAudio* Audio) override {
    Cuts.emplace_back('Q', Audio->ClipStart);
    if (Cut) TAudioMixer::QuickClipAudio(Audio);
  }
};

TEST(MixCuts, OnlyAClipStartBeyondThreeMinutesTakesTheQuickCut) {
  TRecordingMixer Mixer;
  for (int64_t Start : {int64_t{0}, int64_t{1}, int64_t{180'000'000}, int64_t{180'000'001}, int64_t{-1},
                        int64_t{INT64_MAX}}) {
    Mixer.Config.Audios.push_back(TAudio{u"x.wav", 0, Start, 1'000'000, false});
  }
  Mixer.CalNeedClipAndStepCount();
  Mixer.StartClip();
  const std::vector<std::pair<char, int64_t>> Expected = {
      {'N', 1}, {'N', 180'000'000}, {'Q', 180'000'001}, {'Q', INT64_MAX}};
  EXPECT_EQ(Mixer.Cuts, Expected);
  EXPECT_EQ(Mixer.CurrentStep, 4);
  EXPECT_EQ(Mixer.StepCount, 5);
}

TEST_F(MixJob, BothCutsAtTheThreeMinuteMarkGiveTheSameSound) {
  // 3 min of silence, then 0.8 s of 660 Hz: the threshold itself is a normal cut, one unit more a quick cut.
  const std::string Path = Folder / "long.wav";
  TestSupport::MakeAudio(Path, 181.0, 8000, 1, {TTone{660, 180.0, 1.0, 0.2}});
  Config.MixLength = Us(2.0);
  Config.MsgHandle = 0;
  Config.Log = nullptr;
  Clip(Path, 0.0, 180.0, 0.8);
  Config.Audios.push_back(TAudio{Rtl::Utf8ToWide(Path), Us(1.0), 180'000'001, Us(0.8), false});
  {
    TRecordingMixer Mixer;
    Mixer.Cut = true;
    CopyAudioMixConfig(Config, Mixer.Config);
    Mixer.StartMix();
    EXPECT_TRUE(Mixer.ErrMsg.empty()) << Rtl::WideToUtf8(Mixer.ErrMsg);
    const std::vector<std::pair<char, int64_t>> Expected = {{'N', 180'000'000}, {'Q', 180'000'001}};
    EXPECT_EQ(Mixer.Cuts, Expected);
  }
  EXPECT_TRUE(TempFolderEmpty());
  const TSound Sound(Output);
  EXPECT_GT(Sound.Level(660, 0.0 + Margin, 0.8 - Margin), Present);
  EXPECT_GT(Sound.Level(660, 1.0 + Margin, 1.8 - Margin), Present);
  EXPECT_LT(Sound.Level(660, 0.8 + Margin, 1.0 - 0.02), Absent);
}

// ---- the quick cut on its own
// ------------------------------------------------------------------------------------

class QuickClip : public MixJob {
 protected:
  void SetUpClip(TQuickClipMp3& Clip, const std::string& Input, double Start, double Length) {
    Clip.InputFile = Input;
    Clip.OutputFile = Folder / "quick.mp3";
    Clip.TempPath = Folder / "temp/";
    Clip.StartTime = Us(Start);
    Clip.TimeLength = Us(Length);
  }
};

TEST_F(QuickClip, KeepsTheLastTimeLengthOfItsFirstPassAndLeavesNoIntermediateFile) {
  const std::string Input = Source("abc.wav", 3.0, {{440, 0, 1.0}, {660, 1.0, 1.0}, {880, 2.0, 1.0}});
  TQuickClipMp3 Clip;
  SetUpClip(Clip, Input, 1.0, 1.0);
  std::vector<uint8_t> Reported;
  Clip.OnProgress = [&](uint8_t Percent) { Reported.push_back(Percent); };
  Clip.ClipToMp3();
  EXPECT_TRUE(Clip.ErrMsg.empty()) << Rtl::WideToUtf8(Clip.ErrMsg);
  EXPECT_EQ(Clip.CurrentStep, 1);
  EXPECT_FALSE(Clip.TempFile.empty());
  EXPECT_FALSE(std::filesystem::exists(Clip.TempFile));
  EXPECT_TRUE(TempFolderEmpty());
  // The second pass started where the first pass's surplus over TimeLength ended.
  EXPECT_GE(Clip.TrimStart, 0);
  EXPECT_LT(Clip.TrimStart, Us(0.1));
  const TSound Sound(Folder / "quick.mp3");
  EXPECT_NEAR(Sound.Seconds(), 1.0, 0.05);
  EXPECT_GT(Sound.Level(660, 0.05, 0.95), Present);
  EXPECT_LT(Sound.Level(440, 0.05, 0.95), Absent);
  EXPECT_LT(Sound.Level(880, 0.05, 0.95), Absent);
  // Both passes share the range: the first below the middle, the second above it.
  ASSERT_FALSE(Reported.empty());
  EXPECT_TRUE(std::is_sorted(Reported.begin(), Reported.end()));
  EXPECT_LE(Reported.front(), 50);
  EXPECT_GT(Reported.back(), 50);
}

TEST_F(QuickClip, ALengthOfZeroCutsToTheEndOfTheSource) {
  const std::string Input = Source("ab.wav", 2.0, {{440, 0, 1.0}, {660, 1.0, 1.0}});
  TQuickClipMp3 Clip;
  SetUpClip(Clip, Input, 1.0, 0);
  Clip.ClipToMp3();
  EXPECT_TRUE(Clip.ErrMsg.empty()) << Rtl::WideToUtf8(Clip.ErrMsg);
  EXPECT_EQ(Clip.TrimStart, 0);
  const TSound Sound(Folder / "quick.mp3");
  EXPECT_NEAR(Sound.Seconds(), 1.0, 0.05);
  EXPECT_GT(Sound.Level(660, 0.05, 0.95), Present);
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(QuickClip, FailuresGiveTheirTextsAndLeaveNothingBehind) {
  const std::string Input = Source("a.wav", 1.0, {{440}});
  struct TCase {
    std::string Input, Output, LibPath;
    std::u16string Prefix;
    int32_t Step;
  };
  const TCase Cases[] = {
      {Folder / "missing.wav", Folder / "quick.mp3", "", u"***File open error:", 0},
      {Input, Folder / "no-such-folder/quick.mp3", "", u"***Cannot do convert, error: ", 1},
      {Input, Folder / "quick.mp3", Folder / "no-libraries", u"", 0},
  };
  for (const TCase& Case : Cases) {
    TQuickClipMp3 Clip;
    SetUpClip(Clip, Case.Input, 0.2, 0.5);
    Clip.OutputFile = Case.Output;
    Clip.LibPath = Case.LibPath;
    Clip.ClipToMp3();
    ASSERT_FALSE(Clip.ErrMsg.empty());
    EXPECT_EQ(Clip.ErrMsg.rfind(Case.Prefix, 0), 0u) << Rtl::WideToUtf8(Clip.ErrMsg);
    if (Case.Prefix.empty()) {
      EXPECT_EQ(Clip.ErrMsg, Rtl::Utf8ToWide(Clip.Encoder->LastErrMsg()));
    }
    EXPECT_GT(Clip.ErrMsg.size(), Case.Prefix.size());
    EXPECT_EQ(Clip.CurrentStep, Case.Step);
    EXPECT_FALSE(std::filesystem::exists(Folder / "quick.mp3"));
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// ---- failures
// ---------------------------------------------------------------------------------------------------

// The host names the clip that could not be loaded from the thread's FailedClip: its index, and whether
// what failed was the part cut from it (whose temporary file the error text names), and why that cut's run
// failed, if it did (a full temporary folder: the host's tests).
TEST_F(MixJob, TheClipThatCannotBeLoadedIsHandedToTheHost) {
  Config.MixLength = Us(1.0);
  const std::string Damaged = Folder / "damaged.mp3";
  TestSupport::MakeAudio(Damaged, 5.0, 44100, 2, {TTone{}}, "libmp3lame");
  TestSupport::DamageFile(Damaged, 0.2, 1.0);
  Clip(Source("a.wav", 1.0, {{440}}), 0, 0, 0);
  Clip(Damaged, 0, 1.0, 0);
  const TOutcome Cut = RunThread();
  ASSERT_EQ(Cut.ErrorTexts.size(), 1u);
  EXPECT_EQ(Cut.ErrorTexts[0].rfind(u"failed to load: " + Config.TempPath, 0), 0u)
      << Rtl::WideToUtf8(Cut.ErrorTexts[0]);
  EXPECT_EQ(Cut.FailedClip.Index, 1);
  EXPECT_TRUE(Cut.FailedClip.Cut);
  EXPECT_EQ(Cut.FailedClip.CutError, "") << "the cut ran; what it wrote does not load";

  Config.Audios.pop_back();
  const TOutcome Loaded = RunThread();
  EXPECT_TRUE(Loaded.ErrorTexts.empty());
  EXPECT_EQ(Loaded.FailedClip.Index, -1);

  Clip(Folder / "missing.mp3", 0, 0, 0);
  const TOutcome Missing = RunThread();
  ASSERT_EQ(Missing.ErrorTexts.size(), 1u);
  EXPECT_EQ(Missing.ErrorTexts[0], u"failed to load: " + Rtl::Utf8ToWide(Folder / "missing.mp3"));
  EXPECT_EQ(Missing.FailedClip.Index, 1);
  EXPECT_FALSE(Missing.FailedClip.Cut);
}

TEST_F(MixJob, AnUnopenableClipIsReportedAndTheMixIsWrittenWithoutItAndTheLaterClips) {
  Config.MixLength = Us(1.5);
  Clip(Source("a.wav", 1.5, {{440}}), 0, 0, 0);
  const std::string Missing = Folder / "missing.mp3";
  Clip(Missing, 0, 0, 0);
  Clip(Source("c.wav", 1.5, {{880}}), 0, 0, 0);
  const TOutcome Outcome = RunThread();
  EXPECT_EQ(Kinds(Outcome.Messages).back(), kError);
  ASSERT_EQ(Outcome.ErrorTexts.size(), 1u);
  EXPECT_EQ(Outcome.ErrorTexts[0], u"failed to load: " + Rtl::Utf8ToWide(Missing));
  EXPECT_EQ(Outcome.ThreadErrMsg, Outcome.ErrorTexts[0]);
  const std::vector<WinApi::UINT> All = Kinds(Outcome.Messages);
  EXPECT_EQ(std::count(All.begin(), All.end(), kFinish), 0);
  const TSound Sound(Output);
  Sound.ExpectTones(0.0, 1.5, {440}, {440, 880});
}

TEST_F(MixJob, ALibraryFolderThatCannotBeLoadedEndsWithTheLastErrorText) {
  Config.MixLength = Us(1.0);
  Config.LibPath = Rtl::Utf8ToWide(Folder / "no-libraries");
  Clip(Source("a.wav", 1.0, {{440}}), 0, 0, 0);
  TAudioMixer Mixer;
  CopyAudioMixConfig(Config, Mixer.Config);
  Mixer.StartMix();
  // Every later step was still attempted; the text is the one of the last step that failed.
  ASSERT_EQ(Mixer.Decoders.size(), 1u);
  EXPECT_NE(Mixer.Decoders[0].Decoder, nullptr);
  ASSERT_FALSE(Mixer.ErrMsg.empty());
  EXPECT_EQ(Mixer.ErrMsg, Rtl::Utf8ToWide(Mixer.Encoder->LastErrMsg()));
  const auto Messages = Window.Drain();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Msg, kError);
  EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(Messages[0].WParam)), Mixer.ErrMsg);
  EXPECT_EQ(Messages[0].LParam, 0);
  EXPECT_FALSE(std::filesystem::exists(Output));
}

// A FLAC of 2 s whose header claims one second: a clip without a length sounds for all of its sound, cut
// or not; a header claiming an hour lets a cut start past the real end fail naming the file, and nothing
// is written.
TEST_F(MixJob, ClipLengthsComeFromTheSoundNotFromAHeaderThatMisstatesIt) {
  const std::string Path = Folder / "s.flac";
  TestSupport::MakeAudio(Path, 2.0, 44100, 2, {TTone{440, 0, 2.0, 0.2}}, "flac");
  TestSupport::SetFlacTotalSamples(Path, 44'100);
  Config.MixLength = Us(3.0);
  Clip(Path, 0, 0, 0);
  Clip(Path, 2.0, 0.5, 0);
  const TOutcome Played = RunThread();
  EXPECT_EQ(Kinds(Played.Messages).back(), kFinish);
  const TSound Sound(Output);
  Sound.ExpectTones(0.1, 1.9, {440}, {440});
  Sound.ExpectTones(2.1, 2.9, {440}, {440});  // the cut from 0.5 s lasts its 1.5 s
  EXPECT_TRUE(TempFolderEmpty());

  std::filesystem::remove(Output);
  TestSupport::SetFlacTotalSamples(Path, 3600 * 44'100);
  Config.Audios.clear();
  Clip(Path, 0, 5.0, 0);
  const TOutcome Failed = RunThread();
  EXPECT_EQ(Kinds(Failed.Messages), std::vector<WinApi::UINT>{kError});
  ASSERT_EQ(Failed.ErrorTexts.size(), 1u);
  EXPECT_EQ(Rtl::WideToUtf8(Failed.ErrorTexts[0]),
            "\"" + Path + "\": the clip starts at 5.000 s, past the end of its sound (2.000 s)");
  EXPECT_FALSE(std::filesystem::exists(Output));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(MixJob, ANormalCutThatCannotBeBuiltEndsTheJobWithTheEncoderText) {
  Config.MixLength = Us(1.0);
  const std::string Missing = Folder / "missing.wav";
  Clip(Missing, 0, 0.5, 0.5);
  Clip(Source("b.wav", 1.0, {{440}}), 0, 0.2, 0.5);
  TAudioMixer Mixer;
  CopyAudioMixConfig(Config, Mixer.Config);
  Mixer.Config.MsgHandle = 0;
  try {
    Mixer.StartMix();
    FAIL() << "the job went on";
  } catch (const Rtl::Exception& Error) {
    EXPECT_EQ(Rtl::Utf8ToWide(Error.what()), Mixer.ErrMsg);
  }
  EXPECT_EQ(Mixer.ErrMsg, Rtl::Utf8ToWide(Mixer.Encoder->LastErrMsg()));
  EXPECT_FALSE(Mixer.ErrMsg.empty());
  // The entry keeps its source and start, nothing was recorded, and the later clip was not cut.
  EXPECT_EQ(Mixer.Config.Audios[0].FileName, Rtl::Utf8ToWide(Missing));
  EXPECT_EQ(Mixer.Config.Audios[0].ClipStart, Us(0.5));
  EXPECT_EQ(Mixer.Config.Audios[1].ClipStart, Us(0.2));
  ASSERT_NE(Mixer.TempFiles, nullptr);
  EXPECT_TRUE(Mixer.TempFiles->empty());
  EXPECT_EQ(Mixer.CurrentStep, 1);

  // Through the thread the host gets that text in the error message.
  const TOutcome Outcome = RunThread();
  EXPECT_EQ(Kinds(Outcome.Messages), std::vector<WinApi::UINT>{kError});
  ASSERT_EQ(Outcome.ErrorTexts.size(), 1u);
  EXPECT_EQ(Outcome.ErrorTexts[0], Mixer.ErrMsg);
  const std::vector<WideString> Lines = Log.Lines();
  EXPECT_NE(std::find(Lines.begin(), Lines.end(), u"TAudioMixThread get error:" + Mixer.ErrMsg), Lines.end());
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(MixJob, AQuickCutThatFailsEndsTheJobWithItsTextAndLeavesNoFile) {
  Config.MixLength = Us(1.0);
  const std::string Missing = Folder / "missing.wav";
  Config.Audios.push_back(TAudio{Rtl::Utf8ToWide(Missing), 0, 200'000'000, Us(0.5), false});
  TAudioMixer Mixer;
  CopyAudioMixConfig(Config, Mixer.Config);
  Mixer.Config.MsgHandle = 0;
  EXPECT_THROW(Mixer.StartMix(), Rtl::Exception);
  EXPECT_EQ(Mixer.ErrMsg.rfind(u"***File open error:", 0), 0u) << Rtl::WideToUtf8(Mixer.ErrMsg);
  // The entry already names its cut file, which is recorded whether or not it exists.
  ASSERT_EQ(Mixer.TempFiles->size(), 1u);
  EXPECT_EQ(Mixer.Config.Audios[0].FileName, Rtl::Utf8ToWide(Mixer.TempFiles->front()));
  EXPECT_EQ(Mixer.Config.Audios[0].ClipStart, 0);

  const TOutcome Outcome = RunThread();
  EXPECT_EQ(Kinds(Outcome.Messages), std::vector<WinApi::UINT>{kError});
  ASSERT_EQ(Outcome.ErrorTexts.size(), 1u);
  EXPECT_EQ(Outcome.ErrorTexts[0], Mixer.ErrMsg);
  EXPECT_TRUE(TempFolderEmpty());
}

// ---- notifications
// --------------------------------------------------------------------------------------------

TEST_F(MixJob, TheHostFollowsTheCutsAndThenTheMixUpToTheFinish) {
  Config.MixLength = Us(3.0);
  Clip(Source("a.wav", 3.0, {{440}}), 0, 1.0, 1.5);
  Clip(Source("b.wav", 3.0, {{660}}), 1.0, 0, 0);
  Clip(Source("c.wav", 3.0, {{880}}), 1.5, 0.5, 1.5);
  const TOutcome Outcome = RunThread();
  ASSERT_FALSE(Outcome.Messages.empty());
  EXPECT_EQ(Outcome.Messages.back().Msg, kFinish);
  EXPECT_EQ(Outcome.Messages.back().WParam, 0u);
  EXPECT_EQ(Outcome.Messages.back().LParam, 0);
  const std::vector<WinApi::UINT> All = Kinds(Outcome.Messages);
  EXPECT_EQ(std::count(All.begin(), All.end(), kFinish), 1);
  EXPECT_EQ(std::count(All.begin(), All.end(), kError), 0);
  // Three steps: the two cuts, then the mix; each new value posted once, never going back.
  const std::vector<WinApi::WPARAM> Values = Percents(Outcome.Messages);
  ASSERT_FALSE(Values.empty());
  EXPECT_TRUE(std::is_sorted(Values.begin(), Values.end()));
  EXPECT_EQ(std::adjacent_find(Values.begin(), Values.end()), Values.end());
  EXPECT_LE(Values.front(), 34u);
  EXPECT_GE(Values.back(), 90u);
  EXPECT_LE(Values.back(), 100u);
  EXPECT_TRUE(std::any_of(Values.begin(), Values.end(), [](WinApi::WPARAM V) { return V > 67; }));
  for (const TPostedMessage& Message : Outcome.Messages) EXPECT_EQ(Message.LParam, 0);
  const std::vector<WideString> Lines = Log.Lines();
  ASSERT_GE(Lines.size(), 2u);
  EXPECT_EQ(Lines.front(), u"TAudioMixThread.StartMix");
  EXPECT_EQ(Lines.back(), u"TAudioMixer Destroy");
  EXPECT_TRUE(TempFolderEmpty());
  const TSound Sound(Output);
  Sound.ExpectTones(0.0, 1.0, {440}, {440, 660, 880});
}

TEST_F(MixJob, ACancelledJobPostsNothingAndLeavesNoCutFile) {
  Config.MixLength = Us(2.0);
  const std::string A = Source("a.wav", 2.0, {{440}}), B = Source("b.wav", 2.0, {{660}});
  // Stopped at the first progress event: of the cut, or of the mix when nothing is cut.
  for (double ClipStart : {0.5, 0.0}) {
    Config.Audios.clear();
    Clip(A, 0, ClipStart, 1.0);
    Clip(B, 0, 0, 0);
    const TOutcome Outcome = RunThread(/*TerminateFirst=*/true);
    EXPECT_TRUE(Outcome.Messages.empty());
    EXPECT_EQ(Outcome.ThreadErrMsg, u"User Cancel");
    const std::vector<WideString> Lines = Log.Lines();
    EXPECT_NE(std::find(Lines.begin(), Lines.end(), u"TAudioMixThread get error:User Cancel"), Lines.end());
    EXPECT_TRUE(TempFolderEmpty());
  }
}

// The thread's report of an error that escaped its worker.
class TReportingThread : public TAudioMixThread {
 public:
  using TAudioMixThread::DoThreadError;
};

TEST_F(MixJob, AnEscapedErrorIsLoggedShownAndPostedUnlessItIsEmptyOrACancellation) {
  std::vector<WideString> Shown;
  const auto Previous = ZiVovarivo::SetMsgOutHandler([&](const WideString& Line) { Shown.push_back(Line); });
  TReportingThread Thread;
  Thread.Config = Config;
  for (const char* Text : {"", "User Cancel", "broken"}) Thread.DoThreadError(Text);
  ZiVovarivo::SetMsgOutHandler(Previous);
  const std::vector<WideString> Expected = {u"TAudioMixThread get error:",
                                            u"TAudioMixThread get error:User Cancel",
                                            u"TAudioMixThread get error:broken"};
  EXPECT_EQ(Log.Lines(), Expected);
  EXPECT_EQ(Shown, Expected);
  const auto Messages = Window.Drain();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Msg, kError);
  EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(Messages[0].WParam)), u"broken");
  EXPECT_EQ(Thread.ErrMsg, u"broken");
}

TEST_F(MixJob, AWorkerWithoutAThreadPostsItsOwnClosingMessage) {
  Config.MixLength = Us(1.0);
  Clip(Source("a.wav", 1.0, {{440}}), 0, 0.2, 0.5);
  {
    TAudioMixer Mixer;
    CopyAudioMixConfig(Config, Mixer.Config);
    Mixer.StartMix();
    const auto Messages = Window.Drain();
    ASSERT_FALSE(Messages.empty());
    EXPECT_EQ(Messages.back().Msg, kFinish);
    EXPECT_EQ(Messages.back().WParam, 0u);
    for (size_t I = 0; I + 1 < Messages.size(); ++I) EXPECT_EQ(Messages[I].Msg, kProgress);
  }
  Clip(Folder / "missing.wav", 0, 0, 0);
  TAudioMixer Failing;
  CopyAudioMixConfig(Config, Failing.Config);
  Failing.StartMix();
  const auto Messages = Window.Drain();
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages.back().Msg, kError);
  EXPECT_EQ(Failing.ErrMsg, u"failed to load: " + Rtl::Utf8ToWide(Folder / "missing.wav"));
  Failing.ErrMsg.clear();  // the posted text is a copy of its own
  EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(Messages.back().WParam)),
            u"failed to load: " + Rtl::Utf8ToWide(Folder / "missing.wav"));
}

}  // namespace
}  // namespace VaDirozEv
