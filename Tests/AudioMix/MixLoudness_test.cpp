// The loudness of mixes: every mix measured (EBU R128) and the figures logged; a mix brought to a
// loudness target under a true-peak ceiling, on speech and on music; a bed that ducks under a voice.
// The ffmpeg tool's ebur128 filter is the independent measure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Modules/VideoEx/AudioMixClasses.h"
#include "Support/TempFolder.h"
#include "Support/TestMedia.h"
#include "Support/Tools.h"

namespace VaDirozEv {
namespace {

using TestSupport::TTone;

constexpr int64_t Us(double Seconds) {
  return static_cast<int64_t>(Seconds * 1'000'000 + 0.5);
}

TTone Tone(double Frequency, double Start, double Length, double Amplitude) {
  TTone T;
  T.Frequency = Frequency;
  T.Start = Start;
  T.Length = Length;
  T.Amplitude = Amplitude;
  return T;
}

class MixLoudness : public testing::Test {
 protected:
  MixLoudness() {
    Config.TempPath = Rtl::Utf8ToWide(Folder / "");
    Config.OutputFile = Rtl::Utf8ToWide(Output);
    Config.Log = &Log;
  }
  void Clip(const std::string& Path, double Position, double Length = 0, double Duck = 0) {
    TAudio Audio{Rtl::Utf8ToWide(Path), Us(Position), 0, Us(Length)};
    Audio.Duck = Duck;
    Config.Audios.push_back(Audio);
  }
  void Run() {
    TAudioMixThread Thread;
    Thread.Config = Config;
    Thread.Start();
    Thread.WaitFor();
    ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
  }
  // The figures the job logged for its output.
  ZaZorivOD::TLoudness Logged() const {
    for (const ZiVovarivo::TLogLine& Line : Log.Entries()) {
      std::string File;
      ZaZorivOD::TLoudness Loudness;
      if (ZaZorivOD::ReadLoudnessLogLine(Rtl::WideToUtf8(Line.Text), File, Loudness) && File == Output)
        return Loudness;
    }
    ADD_FAILURE() << "the job logged no loudness of " << Output;
    return {};
  }

  TTempFolder Folder;
  const std::string Output = Folder / "mix.mp3";
  ZiVovarivo::TLog Log;
  TAudioMixConfig Config;
};

TEST_F(MixLoudness, EveryMixIsMeasuredAsTheFfmpegToolMeasuresIt) {
  TestSupport::MakeMusic(Folder / "music.wav", 10);
  Clip(Folder / "music.wav", 0);
  Config.MixLength = Us(10);
  Run();
  const ZaZorivOD::TLoudness Job = Logged();
  const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(Output);
  EXPECT_NEAR(Job.Integrated, Tool.Integrated, 0.3);
  EXPECT_NEAR(Job.TruePeak, Tool.TruePeak, 0.5);
  EXPECT_GT(Job.Range, 3);  // the phrases differ by up to 16 dB
  EXPECT_EQ(Job.Gain, 0);   // nothing asked: the mix keeps its level
}

struct TTargetCase {
  const char* Name;
  bool Speech;
  double Target, Ceiling;
};

void PrintTo(const TTargetCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class MixToTarget : public MixLoudness, public testing::WithParamInterface<TTargetCase> {};

TEST_P(MixToTarget, LandsWithinHalfALuOfTheTargetWithItsPeaksUnderTheCeiling) {
  const TTargetCase& Case = GetParam();
  if (Case.Speech) {
    // A voice read twice over a quiet room tone, as a spoken track is.
    TestSupport::SpeakInto(Folder / "voice.wav",
                           "Welcome back to the show. Today we talk about loudness, and why every "
                           "platform that plays speech brings it to the same level.");
    TestSupport::MakeAudio(Folder / "room.wav", 20, 44100, 2, {Tone(120, 0, -1, 0.003)});
    Clip(Folder / "voice.wav", 0.5);
    Clip(Folder / "voice.wav", 9.5);
    Clip(Folder / "room.wav", 0);
  } else {
    TestSupport::MakeMusic(Folder / "music.wav", 20);
    Clip(Folder / "music.wav", 0);
  }
  Config.MixLength = Us(18);
  Config.NormaliseLoudness = true;
  Config.LoudnessTarget = {Case.Target, Case.Ceiling};
  Run();
  const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(Output);
  EXPECT_NEAR(Tool.Integrated, Case.Target, 0.5);
  EXPECT_LE(Tool.TruePeak, Case.Ceiling + 0.1);
  const ZaZorivOD::TLoudness Job = Logged();
  EXPECT_NEAR(Job.Integrated, Tool.Integrated, 0.3);
  EXPECT_NE(Job.Gain, 0);
  // The mix lasts as long as asked: the limiter's look-ahead gives back every sample it held.
  EXPECT_NEAR(TestSupport::ProbeMedia(Output).First("audio")->Duration, 18, 0.1);
}

INSTANTIATE_TEST_SUITE_P(, MixToTarget,
                         testing::Values(TTargetCase{"SpeechPodcast", true, -16, -1},
                                         TTargetCase{"SpeechBroadcast", true, -23, -1},
                                         TTargetCase{"MusicPodcast", false, -16, -1},
                                         TTargetCase{"MusicBroadcast", false, -23, -2},
                                         TTargetCase{"MusicStreaming", false, -14, -1}),
                         [](const testing::TestParamInfo<TTargetCase>& Info) { return Info.param.Name; });

// ---- ducking ---------------------------------------------------------------------------------------------

// A bed's level in dB (its 220 Hz tone, both channels) over [From, To) of the decoded mix.
double BedLevel(const std::vector<int16_t>& Pcm, double From, double To) {
  const double Level = TestSupport::ToneLevel(Pcm, 2, 0, 44100, 220, From, To - From);
  return 20 * std::log10(std::max(Level, 1e-9));
}

TEST_F(MixLoudness, ABedDucksUnderTheVoiceStaysDownThroughItsPausesAndComesBackAfterIt) {
  TestSupport::MakeAudio(Folder / "bed.wav", 10, 44100, 2, {Tone(220, 0, -1, 0.2)});
  // Two words with a 0.3 s pause, shorter than the release of 0.5 s.
  TestSupport::MakeAudio(Folder / "voice.wav", 2.5, 44100, 2,
                         {Tone(1000, 0, 1.0, 0.2), Tone(1000, 1.3, 1.2, 0.2)});
  Clip(Folder / "bed.wav", 0, 0, -12);
  Clip(Folder / "voice.wav", 2);  // sounds 2.0 .. 3.0 and 3.3 .. 4.5
  Config.MixLength = Us(8);
  Run();
  const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Output);
  const double Before = BedLevel(Pcm, 0.5, 1.8);
  EXPECT_LE(BedLevel(Pcm, 2.25, 3.0), Before - 11) << "the bed under the first word";
  EXPECT_LE(BedLevel(Pcm, 3.05, 3.3), Before - 11) << "the bed in the pause between the words";
  EXPECT_LE(BedLevel(Pcm, 3.3, 4.5), Before - 11) << "the bed under the second word";
  EXPECT_NEAR(BedLevel(Pcm, 5.5, 7.5), Before, 1) << "the bed a second after the voice";
  // The voice itself is not lowered.
  EXPECT_NEAR(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 1000, 2.3, 0.6), 0.2, 0.03);
}

TEST_F(MixLoudness, TheDuckingRampsAreSettable) {
  TestSupport::MakeAudio(Folder / "bed.wav", 8, 44100, 2, {Tone(220, 0, -1, 0.2)});
  TestSupport::MakeAudio(Folder / "voice.wav", 1, 44100, 2, {Tone(1000, 0, -1, 0.2)});
  Clip(Folder / "bed.wav", 0, 0, -20);
  Config.Audios.back().DuckAttack = Us(1.0);
  Config.Audios.back().DuckRelease = Us(0.1);
  Clip(Folder / "voice.wav", 2);  // 2.0 .. 3.0
  Config.MixLength = Us(5);
  Run();
  const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Output);
  const double Before = BedLevel(Pcm, 0.5, 1.8);
  // Half way through a 1 s attack the bed is about half way down, near its end nearly all the way (the
  // voice starts with the mix's first read at or after its position, up to 0.1 s late).
  EXPECT_NEAR(BedLevel(Pcm, 2.45, 2.55), Before - 10, 2.5);
  EXPECT_LE(BedLevel(Pcm, 2.95, 3.0), Before - 16);
  // A release of 0.1 s: back 0.3 s after the voice.
  EXPECT_NEAR(BedLevel(Pcm, 3.3, 4.5), Before, 1);
}

}  // namespace
}  // namespace VaDirozEv
