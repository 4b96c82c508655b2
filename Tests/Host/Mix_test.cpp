// vadirozev mix: clips laid on a timeline and mixed into one MP3, checked tone by tone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "HostUsage.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "Tools.h"

using namespace HostTest;

namespace {

void MakeClips(const TTempFolder& Folder) {
  TestSupport::MakeAudio(Folder / "a.wav", 1.0, 44100, 2, {TestSupport::TTone{440}});
  // 880 Hz for its first second, 660 Hz for its second.
  TestSupport::MakeAudio(Folder / "b.flac", 2.0, 44100, 2,
                         {TestSupport::TTone{880, 0, 1.0}, TestSupport::TTone{660, 1.0, 1.0}});
  TestSupport::MakeAudio(Folder / "c.mp3", 0.3, 44100, 1, {TestSupport::TTone{1000}});
}

double Level(const std::vector<int16_t>& Pcm, double Frequency, double Start, double Length) {
  return TestSupport::ToneLevel(Pcm, 2, 0, 44100, Frequency, Start, Length);
}

// a plays 0-1 s; b's second half 1.5-2 s; c, looped, 2.2-2.8 s; the mix lasts 3 s.
void ExpectTimeline(const std::string& Mp3) {
  const TestSupport::TStreamFacts Audio = StreamOf(Mp3, "audio");
  EXPECT_EQ(Audio.Codec, "mp3");
  EXPECT_NEAR(Audio.DecodedDuration, 3.0, 0.1);
  const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Mp3);
  EXPECT_GT(Level(Pcm, 440, 0.2, 0.6), 0.2);
  EXPECT_LT(TestSupport::RmsLevel(Pcm, 2, 0, 44100, 1.1, 0.3), 0.02);
  EXPECT_GT(Level(Pcm, 660, 1.6, 0.3), 0.2);
  EXPECT_LT(Level(Pcm, 880, 1.6, 0.3), 0.05);
  EXPECT_GT(Level(Pcm, 1000, 2.25, 0.15), 0.2);
  EXPECT_GT(Level(Pcm, 1000, 2.55, 0.2), 0.2);  // the second round of the loop
  EXPECT_LT(TestSupport::RmsLevel(Pcm, 2, 0, 44100, 2.85, 0.1), 0.02);
}

}  // namespace

TEST(HostMix, ClipsFromTheCommandLine) {
  TTempFolder Folder;
  MakeClips(Folder);
  const THostResult Result = RunHost(
      {"mix", "-o", "mix.mp3", "--length", "0:03", "a.wav@0", "b.flac@1.5+1:0.5", "c.mp3@2.2:0.6,loop"},
      Folder.Path().string());
  ExpectSuccess(Result, {"Mixed: " + (Folder / "mix.mp3")});
  EXPECT_FALSE(ProgressSteps(Result.Err, "mix.mp3").empty()) << Result.Err;
  ExpectTimeline(Folder / "mix.mp3");
}

TEST(HostMix, JobFileOfTwoMixes) {
  TTempFolder Folder;
  MakeClips(Folder);
  std::ofstream(Folder / "mix.json") << R"([
    {"OutputFile": "one.mp3", "MixLength": 3, "Audios": [
      {"FileName": "a.wav"},
      {"FileName": "b.flac", "Position": 1.5, "ClipStart": "0:01", "ClipLength": 0.5},
      {"FileName": "c.mp3", "Position": "00:00:02.2", "ClipLength": 0.6, "Loop": true}]},
    {"OutputFile": "two.mp3", "MixLength": "1.0", "Audios": [{"FileName": "a.wav"}]}
  ])";
  const THostResult Result = RunHost({"mix", "--job", "mix.json"}, Folder.Path().string());
  ExpectSuccess(Result, {"Mixed: " + (Folder / "one.mp3"), "Mixed: " + (Folder / "two.mp3")});
  ExpectTimeline(Folder / "one.mp3");
  EXPECT_NEAR(StreamOf(Folder / "two.mp3", "audio").DecodedDuration, 1.0, 0.1);
}

// Gain and fades per clip, by the ffmpeg tool's measure; without --length (or MixLength) the mix lasts
// to the end of the last clip. A steady tone of amplitude 0.7 at -6 dB has the RMS level
// 20 log10(0.35 / sqrt 2); halfway through a fade of 0.3 s (0.1 .. 0.2 s) it is about 5.9 dB lower.
TEST(HostMix, GainFadesAndTheLengthOfTheLastClip) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "t.wav", 1.0, 44100, 2,
                         {TestSupport::TTone{.Frequency = 441, .Amplitude = 0.7}});
  std::ofstream(Folder / "mix.json") << R"({"OutputFile": "job.mp3", "Audios": [
      {"FileName": "t.wav", "Gain": -6, "FadeIn": 0.3, "FadeOut": "0.3"},
      {"FileName": "t.wav", "Position": 1.2, "Gain": "-6dB"}]})";
  const double Level = 20 * std::log10(0.35 / std::sqrt(2.0));
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"mix", "-o", "cli.mp3", "t.wav@0,gain=-6,fade=0.3", "t.wav@1.2,gain=-6"},
        std::vector<std::string>{"mix", "--job", "mix.json"}}) {
    const std::string Out = Folder / (Args[1] == "-o" ? "cli.mp3" : "job.mp3");
    SCOPED_TRACE(Out);
    const THostResult Result = RunHost(Args, Folder.Path().string());
    ExpectSuccess(Result, {"Mixed: " + Out});
    EXPECT_EQ(Result.Err.find("warning"), std::string::npos) << Result.Err;
    EXPECT_NEAR(StreamOf(Out, "audio").DecodedDuration, 2.2, 0.1);
    EXPECT_NEAR(TestSupport::ToolRmsLevel(Out, 1.4, 0.6), Level, 0.3);
    EXPECT_NEAR(TestSupport::ToolRmsLevel(Out, 0.4, 0.2), Level, 0.3);
    EXPECT_NEAR(TestSupport::ToolRmsLevel(Out, 0.1, 0.1), Level + 20 * std::log10(0.509), 0.6);
    EXPECT_NEAR(TestSupport::ToolRmsLevel(Out, 0.8, 0.1), Level + 20 * std::log10(0.509), 0.6);
  }
}

// Two loud clips summed past full scale: the mix is written, and a warning names where and which clips.
TEST(HostMix, AMixThatClipsIsWrittenWithAWarning) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "t.wav", 1.0, 44100, 2,
                         {TestSupport::TTone{.Frequency = 441, .Amplitude = 0.7}});
  const THostResult Result =
      RunHost({"mix", "-o", "m.mp3", "t.wav@0", "t.wav@0:0.5"}, Folder.Path().string());
  ExpectSuccess(Result, {"Mixed: " + (Folder / "m.mp3")});
  const std::vector<std::string> Err = Lines(Result.Err);
  const auto Warning = std::find_if(Err.begin(), Err.end(), [](const std::string& Line) {
    return Line.rfind("vadirozev: warning: ", 0) == 0;
  });
  ASSERT_NE(Warning, Err.end()) << Result.Err;
  EXPECT_NE(Warning->find("m.mp3: "), std::string::npos) << *Warning;
  EXPECT_NE(Warning->find(" samples went past full scale and were clipped"), std::string::npos) << *Warning;
  ASSERT_NE(Warning + 1, Err.end());
  EXPECT_EQ(Warning[1].rfind("  00:00.0 to 00:00.", 0), 0u) << Warning[1];
  EXPECT_TRUE(Warning[1].ends_with(": t.wav@00:00.0, t.wav@00:00.0")) << Warning[1];
  EXPECT_NEAR(StreamOf(Folder / "m.mp3", "audio").DecodedDuration, 1.0, 0.1);
}

// A FLAC of 4 s whose header claims another length (an hour; one second): without --length the mix
// ends where the sound does, the tone sounds to its end, and the header is named in a warning. A clip
// that starts past the end of its sound, or a file that holds none, is refused, whatever a header says.
TEST(HostMix, AHeaderThatMisstatesTheLengthGivesWayToTheSound) {
  TTempFolder Folder;
  for (const uint64_t Claimed : {uint64_t{151'170'390}, uint64_t{44'100}}) {
    SCOPED_TRACE(Claimed);
    TestSupport::MakeAudio(Folder / "s.flac", 4.0, 44100, 2, {TestSupport::TTone{440}}, "flac");
    TestSupport::SetFlacTotalSamples(Folder / "s.flac", Claimed);
    const THostResult Result = RunHost({"mix", "-o", "m.mp3", "s.flac@0", "-y"}, Folder.Path().string());
    ExpectSuccess(Result, {"Mixed: " + (Folder / "m.mp3")});
    const std::string Header = Claimed > 44'100 ? "3427.9 s" : "1 s";
    EXPECT_NE(
        Result.Err.find("warning: CLIP \"s.flac@0\": the header of s.flac gives its length as " + Header +
                        ", but its sound ends at 4 s (the header may be damaged); the mix goes by "
                        "the sound"),
        std::string::npos)
        << Result.Err;
    EXPECT_NEAR(StreamOf(Folder / "m.mp3", "audio").DecodedDuration, 4.0, 0.1);
    const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Folder / "m.mp3");
    EXPECT_GT(Level(Pcm, 440, 3.5, 0.4), 0.2) << "the tone sounds to its end";
  }
  std::ofstream(Folder / "empty.flac").close();
  const auto Before = Folder.Snapshot();
  const std::vector<TBadCase> Cases = {
      {{"mix", "-o", "x.mp3", "s.flac@0+5"},
       2,
       "CLIP \"s.flac@0+5\": the start 5 s lies past the end of s.flac (4 s)"},
      {{"mix", "-o", "x.mp3", "empty.flac@0+1.33"},
       1,
       "CLIP \"empty.flac@0+1.33\": the start 1.33 s lies past the end of empty.flac (0 s)"},
      {{"mix", "-o", "x.mp3", "empty.flac@0"},
       1,
       "mix: none of the clips holds any sound (\"" + Folder / "empty.flac\"); give --length"},
  };
  for (const TBadCase& Case : Cases) {
    SCOPED_TRACE(Case.Message);
    const THostResult Result = RunHost(Case.Args, Folder.Path().string());
    EXPECT_EQ(Result.Status, Case.Status) << Result.Err;
    EXPECT_NE(Result.Err.find(Case.Message), std::string::npos) << Result.Err;
    EXPECT_EQ(Folder.Snapshot(), Before);
  }
}
