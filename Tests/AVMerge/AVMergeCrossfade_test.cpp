// Crossfaded joins: joined audio files and the seams of a loop overlap with equal-power fades, so that
// the join adds no step to the sound, and the output still lasts as long as the video.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "AVMerge/MergeTestKit.h"
#include "Support/Tools.h"
#include "TestMedia.h"

namespace VaDirozEv {
namespace {

// The largest step between two neighbouring samples of channel 0 over [From, To) seconds, in full scale.
double LargestStep(const std::vector<int16_t>& Pcm, double From, double To) {
  const auto First = static_cast<size_t>(From * 44100) + 1;
  const auto Last = std::min(static_cast<size_t>(To * 44100), Pcm.size() / 2);
  int Largest = 0;
  for (size_t I = First; I < Last; ++I) Largest = std::max(Largest, std::abs(Pcm[I * 2] - Pcm[I * 2 - 2]));
  return Largest / 32768.0;
}

TestSupport::TTone Tone(double Frequency, double Length) {
  TestSupport::TTone T;
  T.Frequency = Frequency;
  T.Length = Length;
  return T;
}

class MergeCrossfade : public testing::Test {
 protected:
  MergeCrossfade() {
    TestSupport::TMediaRecipe Video;
    Video.Duration = 8;
    TestSupport::MakeMedia(Temp / "video.mp4", Video);
    // Both files end at the crest of their wave: joined end to start, the sound jumps by half the scale.
    TestSupport::MakeAudio(Temp / "a.wav", 3, 44100, 2, {Tone(441.75, 3)});
    TestSupport::MakeAudio(Temp / "b.wav", 3, 44100, 2, {Tone(660.25, 3)});
  }
  // The decoded sound of a looped merge of a.wav and b.wav over the 8 s video.
  std::vector<int16_t> Merge(double Crossfade, const std::string& Name) {
    TAudioVideoMergeThread Thread;
    Thread.Option.TempPath = WideDir(Temp);
    Thread.Option.VideoFile = WidePath(Temp, "video.mp4");
    Thread.Option.AudioFiles = {WidePath(Temp, "a.wav"), WidePath(Temp, "b.wav")};
    Thread.Option.OutputFile = WidePath(Temp, Name);
    Thread.Option.OutputConfig = UserConfig(ZaZorivOD::vfMP4, 160, 120);
    Thread.Option.LoopAudio = true;
    Thread.Option.Crossfade = static_cast<int64_t>(Crossfade * 1'000'000);
    Thread.Start();
    Thread.WaitFor();
    EXPECT_EQ(Rtl::WideToUtf8(Thread.ErrMsg), "");
    return TestSupport::DecodeAudio(Temp / Name);
  }

  TTempFolder Temp;
};

TEST_F(MergeCrossfade, JoinsAndLoopSeamsAddNoStepAndTheOutputLastsAsLongAsTheVideo) {
  const double FilesHold = std::max(LargestStep(TestSupport::DecodeAudio(Temp / "a.wav"), 0, 3),
                                    LargestStep(TestSupport::DecodeAudio(Temp / "b.wav"), 0, 3));
  // Without a crossfade the seams jump: what the crossfade has to take away.
  const std::vector<int16_t> Plain = Merge(0, "plain.mp4");
  EXPECT_GT(LargestStep(Plain, 0, 7.9), 3 * FilesHold);

  // a 0 .. 3, b from 2.5 .. 5.5, a again from 5 to the video's end at 8.
  const std::vector<int16_t> Faded = Merge(0.5, "faded.mp4");
  EXPECT_LE(LargestStep(Faded, 0, 7.9), 1.25 * FilesHold);
  const std::string Output = Temp / "faded.mp4";
  const auto Facts = TestSupport::ProbeMedia(Output);
  EXPECT_NEAR(Facts.First("audio")->DecodedDuration, 8, 0.05);
  ExpectVideosPicture(Output, 200);
  // Equal power: half way through a seam each file sounds at cos 45 degrees of its level.
  for (const double Seam : {2.75, 5.25}) {
    EXPECT_NEAR(TestSupport::ToneLevel(Faded, 2, 0, 44100, 441.75, Seam - 0.02, 0.04), 0.5 * M_SQRT1_2, 0.05)
        << Seam;
    EXPECT_NEAR(TestSupport::ToneLevel(Faded, 2, 0, 44100, 660.25, Seam - 0.02, 0.04), 0.5 * M_SQRT1_2, 0.05)
        << Seam;
  }
  // Between the seams one file plays alone at its own level.
  EXPECT_NEAR(TestSupport::ToneLevel(Faded, 2, 0, 44100, 660.25, 3.5, 1), 0.5, 0.05);
  EXPECT_LT(TestSupport::ToneLevel(Faded, 2, 0, 44100, 441.75, 3.5, 1), 0.02);
}

TEST_F(MergeCrossfade, ACrossfadeLongerThanHalfAFileOrNegativeFailsTheJobWithoutOutput) {
  const std::pair<int64_t, const char*> Cases[] = {{1'600'000, "crossfade is longer than half"},
                                                   {-100'000, "crossfade cannot be negative"}};
  for (const auto& [Crossfade, Error] : Cases) {
    TAudioVideoMergeThread Thread;
    Thread.Option.TempPath = WideDir(Temp);
    Thread.Option.VideoFile = WidePath(Temp, "video.mp4");
    Thread.Option.AudioFiles = {WidePath(Temp, "a.wav"), WidePath(Temp, "b.wav")};
    Thread.Option.OutputFile = WidePath(Temp, "out.mp4");
    Thread.Option.OutputConfig = UserConfig(ZaZorivOD::vfMP4, 160, 120);
    Thread.Option.Crossfade = Crossfade;
    Thread.Start();
    Thread.WaitFor();
    EXPECT_NE(Rtl::WideToUtf8(Thread.ErrMsg).find(Error), std::string::npos)
        << Rtl::WideToUtf8(Thread.ErrMsg);
    EXPECT_EQ(FilesIn(Temp), (std::vector<std::string>{"a.wav", "b.wav", "video.mp4"}));
  }
}

}  // namespace
}  // namespace VaDirozEv
