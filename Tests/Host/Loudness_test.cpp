// vadirozev mix and merge with --loudness: the output at the target, its figures in the --json result
// and, with -v, on standard error; the ffmpeg tool's ebur128 filter is the independent measure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "Tools.h"

using namespace HostTest;

namespace {

// The loudness figures of File in the --json result line of Result.
nlohmann::json ResultFigures(const THostResult& Result, const std::string& File) {
  const std::vector<std::string> Out = Lines(Result.Out);
  if (Out.empty()) return {};
  const nlohmann::json Last = nlohmann::json::parse(Out.back(), nullptr, false);
  if (!Last.is_object() || Last.value("type", "") != "result" || !Last.contains("loudness")) return {};
  return Last["loudness"].value(File, nlohmann::json());
}

// The figures of File agree with the tool's; the gain lies in [Least, Most].
void ExpectFigures(const nlohmann::json& Figures, const std::string& File, double Least, double Most) {
  ASSERT_TRUE(Figures.is_object()) << "no loudness of " << File;
  const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(File);
  EXPECT_NEAR(Figures["integrated"].get<double>(), Tool.Integrated, 0.3);
  EXPECT_NEAR(Figures["true_peak"].get<double>(), Tool.TruePeak, 0.5);
  EXPECT_GE(Figures["range"].get<double>(), 0);
  EXPECT_GE(Figures["gain"].get<double>(), Least);
  EXPECT_LE(Figures["gain"].get<double>(), Most);
}

}  // namespace

TEST(HostLoudness, AMixBroughtToAPodcastTargetReportsItsFigures) {
  TTempFolder Folder;
  TestSupport::SpeakInto(Folder / "voice.wav", "Hello and welcome to the show about sound and loudness.");
  TestSupport::MakeMusic(Folder / "bed.wav", 12);
  const std::vector<std::string> Mix = {"mix", "voice.wav@1", "bed.wav@0:8,gain=-10,duck=-12", "--json"};
  std::vector<std::string> Args = Mix;
  for (const char* Arg : {"-o", "podcast.mp3", "--loudness", "-16", "--true-peak", "-1.5"})
    Args.push_back(Arg);
  const THostResult Result = RunHost(Args, Folder.Path().string());
  ASSERT_EQ(Result.Status, 0) << Result.Err << Result.Out;
  const std::string Output = Folder / "podcast.mp3";
  const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(Output);
  EXPECT_NEAR(Tool.Integrated, -16, 0.5);
  EXPECT_LE(Tool.TruePeak, -1.5 + 0.1);
  // The gain is what the mix needed: the difference to the mix made without a target, and a little
  // more where the limiter held its peaks down.
  Args = Mix;
  for (const char* Arg : {"-o", "plain.mp3"}) Args.push_back(Arg);
  const THostResult Plain = RunHost(Args, Folder.Path().string());
  ASSERT_EQ(Plain.Status, 0) << Plain.Err;
  const nlohmann::json PlainFigures = ResultFigures(Plain, Folder / "plain.mp3");
  ExpectFigures(PlainFigures, Folder / "plain.mp3", 0, 0);
  const double Linear = -16 - PlainFigures["integrated"].get<double>();
  ExpectFigures(ResultFigures(Result, Output), Output, Linear - 0.3, Linear + 6);
}

TEST(HostLoudness, AMergeBroughtToABroadcastTargetShowsItsFiguresWithVerbose) {
  TTempFolder Folder;
  TestSupport::TMediaRecipe Video;
  Video.Duration = 6;
  TestSupport::MakeMedia(Folder / "clip.mp4", Video);
  TestSupport::MakeMusic(Folder / "music.wav", 8);
  const THostResult Result = RunHost(
      {"merge", "clip.mp4", "music.wav", "-o", "out.mp4", "--loudness", "-23", "-v"}, Folder.Path().string());
  ExpectSuccess(Result, {"Merged: " + (Folder / "out.mp4")});
  const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(Folder / "out.mp4");
  EXPECT_NEAR(Tool.Integrated, -23, 0.5);
  EXPECT_LE(Tool.TruePeak, -1 + 0.1);
  EXPECT_NE(Result.Err.find("out.mp4: integrated -2"), std::string::npos) << Result.Err;
  EXPECT_NE(Result.Err.find("LU, true peak "), std::string::npos) << Result.Err;
  EXPECT_NEAR(StreamOf(Folder / "out.mp4", "video").DecodedDuration, 6, 0.05);
}
