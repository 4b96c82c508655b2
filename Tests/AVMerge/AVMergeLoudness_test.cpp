// The loudness of merges: the output's sound brought to a target under a true-peak ceiling, on speech
// and on music, the picture left as it is, and the figures logged. The ffmpeg tool's ebur128 filter
// is the independent measure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AVMerge/MergeTestKit.h"
#include "Support/Tools.h"
#include "TestMedia.h"

namespace VaDirozEv {
namespace {

struct TMergeCase {
  const char* Name;
  bool Speech;
  bool Join;  // two audio files, joined
  double Target;
};

void PrintTo(const TMergeCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class MergeToTarget : public testing::TestWithParam<TMergeCase> {};

TEST_P(MergeToTarget, LandsWithinHalfALuOfTheTargetAndLastsAsLongAsTheVideo) {
  const TMergeCase& Case = GetParam();
  TTempFolder Temp;
  TestSupport::TMediaRecipe Video;
  Video.Duration = 12;
  Video.Audio = true;  // its own sound, which the output drops
  TestSupport::MakeMedia(Temp / "video.mp4", Video);
  std::vector<std::string> Audio;
  if (Case.Speech) {
    TestSupport::SpeakInto(Temp / "a.wav",
                           "Welcome back to the show. Today we talk about loudness, and why every "
                           "platform that plays speech brings it to the same level.");
    TestSupport::SpeakInto(Temp / "b.wav", "After the break, our guest explains the true peak of a podcast.");
    Audio = {"a.wav", "b.wav"};
  } else {
    TestSupport::MakeMusic(Temp / "a.wav", Case.Join ? 7 : 14);
    Audio = {"a.wav"};
    if (Case.Join) {
      TestSupport::MakeMusic(Temp / "b.wav", 7);
      Audio.push_back("b.wav");
    }
  }
  ZiVovarivo::TLog Log;
  {
    TAudioVideoMergeThread Thread;
    Thread.Option.TempPath = WideDir(Temp);
    Thread.Option.VideoFile = WidePath(Temp, "video.mp4");
    for (const std::string& Name : Audio) Thread.Option.AudioFiles.push_back(WidePath(Temp, Name));
    Thread.Option.OutputFile = WidePath(Temp, "out.mp4");
    Thread.Option.OutputConfig = UserConfig(ZaZorivOD::vfMP4, 160, 120);
    Thread.Option.LoopAudio = Case.Join;
    Thread.Option.Log = &Log;
    Thread.Option.NormaliseLoudness = true;
    Thread.Option.LoudnessTarget = {Case.Target, -1};
    Thread.Start();
    Thread.WaitFor();
    ASSERT_EQ(Rtl::WideToUtf8(Thread.ErrMsg), "");
  }
  const std::string Output = Temp / "out.mp4";
  const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(Output);
  EXPECT_NEAR(Tool.Integrated, Case.Target, 0.5);
  EXPECT_LE(Tool.TruePeak, -1 + 0.1);
  const auto Facts = TestSupport::ProbeMedia(Output);
  EXPECT_NEAR(Facts.Duration, 12, 0.05);
  ASSERT_EQ(Facts.Count("video"), 1);
  ExpectVideosPicture(Output, 300);

  std::string File;
  ZaZorivOD::TLoudness Logged;
  bool Found = false;
  for (const ZiVovarivo::TLogLine& Line : Log.Entries())
    Found =
        Found || (ZaZorivOD::ReadLoudnessLogLine(Rtl::WideToUtf8(Line.Text), File, Logged) && File == Output);
  ASSERT_TRUE(Found) << "no loudness line of " << Output;
  EXPECT_NEAR(Logged.Integrated, Tool.Integrated, 0.3);
  EXPECT_NE(Logged.Gain, 0);
  // The joined track that was measured goes with the job.
  EXPECT_EQ(FilesIn(Temp).size(), Audio.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(, MergeToTarget,
                         testing::Values(TMergeCase{"SpeechPodcast", true, true, -16},
                                         TMergeCase{"SpeechBroadcast", true, true, -23},
                                         TMergeCase{"MusicPodcast", false, false, -16},
                                         TMergeCase{"MusicBroadcast", false, true, -23}),
                         [](const testing::TestParamInfo<TMergeCase>& Info) { return Info.param.Name; });

}  // namespace
}  // namespace VaDirozEv
