// vadirozev mix: clips laid on a timeline and mixed into one MP3, checked tone by tone.
#include <gtest/gtest.h>

#include <fstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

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
