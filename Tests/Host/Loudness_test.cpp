// vadirozev mix, merge and publish with --loudness: the output at the target, its figures in the --json
// result and, with -v, on standard error; the ffmpeg tool's ebur128 filter is the independent measure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A 10 s video (MKV, so that no format is a copy of it, or MP4) whose sound is speech or music.
void MakeTalk(const std::string& Path, bool Speech) {
  TTempFolder Parts;
  TestSupport::TMediaRecipe Video;
  Video.Duration = 10;
  TestSupport::MakeMedia(Parts / "picture.mp4", Video);
  if (Speech) {
    TestSupport::SpeakInto(Parts / "sound.wav",
                           "Good evening. This is the news, read slowly and clearly, for the people who "
                           "publish it on the web at the level the platforms ask for.");
  } else {
    TestSupport::MakeMusic(Parts / "sound.wav", 10);
  }
  const TestSupport::TToolRun Run = TestSupport::RunTool(
      "ffmpeg -nostdin -v error -y -i " + TestSupport::ShellQuoted(Parts / "picture.mp4") + " -i " +
      TestSupport::ShellQuoted(Parts / "sound.wav") +
      " -map 0:v -map 1:a -c:v copy -c:a aac -b:a 192k -af apad -shortest " + TestSupport::ShellQuoted(Path));
  ASSERT_EQ(Run.Status, 0) << Run.Output;
}

}  // namespace

struct TPublishCase {
  const char* Name;
  bool Speech;
  double Target;
  std::vector<std::string> Clip;  // --clip START END, or none
  double Length;                  // of the published video
};

class HostPublishLoudness : public testing::TestWithParam<TPublishCase> {};

TEST_P(HostPublishLoudness, EveryFormatLandsAtTheTargetWithItsPictureAsLongAsAsked) {
  const TPublishCase& Case = GetParam();
  TTempFolder Folder;
  MakeTalk(Folder / "talk.mkv", Case.Speech);
  std::vector<std::string> Args = {"publish", "talk.mkv", "--html",     "talk.html",
                                   "--mp4",   "--webm",   "--loudness", std::to_string(Case.Target),
                                   "--json"};
  if (!Case.Clip.empty()) Args.insert(Args.end(), {"--clip", Case.Clip[0], Case.Clip[1]});
  const THostResult Result = RunHost(Args, Folder.Path().string());
  ASSERT_EQ(Result.Status, 0) << Result.Err << Result.Out;
  for (const char* Name : {"talk.mp4", "talk.webm"}) {
    const std::string File = Folder / ("talk.files/" + std::string(Name));
    const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(File);
    EXPECT_NEAR(Tool.Integrated, Case.Target, 0.5) << Name;
    EXPECT_LE(Tool.TruePeak, -1 + 0.1) << Name;
    ExpectFigures(ResultFigures(Result, File), File, -30, 30);
    EXPECT_NEAR(StreamOf(File, "video").DecodedDuration, Case.Length, 0.1) << Name;
  }
}

INSTANTIATE_TEST_SUITE_P(, HostPublishLoudness,
                         testing::Values(TPublishCase{"SpeechPodcast", true, -16, {}, 10},
                                         TPublishCase{"MusicBroadcastClip", false, -23, {"1", "9"}, 8}),
                         [](const testing::TestParamInfo<TPublishCase>& Info) { return Info.param.Name; });

TEST(HostLoudness, TheStreamingLadderIsBroughtToTheTargetAsTheMp4Is) {
  TTempFolder Folder;
  MakeTalk(Folder / "talk.mkv", true);
  const THostResult Result =
      RunHost({"publish", "talk.mkv", "--html", "talk.html", "--hls", "--loudness", "-16", "--json"},
              Folder.Path().string());
  ASSERT_EQ(Result.Status, 0) << Result.Err << Result.Out;
  const std::string Ladder = Folder / "talk.files/talk.hls/";
  std::vector<std::string> Renditions;
  for (const auto& Entry : std::filesystem::directory_iterator(Ladder))
    if (Entry.path().extension() == ".m3u8" && Entry.path().filename() != "master.m3u8")
      Renditions.push_back(Entry.path().string());
  ASSERT_FALSE(Renditions.empty());
  for (const std::string& Rendition : Renditions) {
    const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(Rendition);
    EXPECT_NEAR(Tool.Integrated, -16, 0.5) << Rendition;
    EXPECT_LE(Tool.TruePeak, -1 + 0.1) << Rendition;
    // The ladder's figures go by its master playlist; every rendition carries the one sound they tell.
    ExpectFigures(ResultFigures(Result, Ladder + "master.m3u8"), Rendition, -30, 30);
  }
  const std::string Mp4 = Folder / "talk.files/talk.mp4";
  EXPECT_NEAR(TestSupport::ToolLoudness(Mp4).Integrated, -16, 0.5);
}

TEST(HostLoudness, APublishedCopyReportsTheFiguresOfTheSourcesSound) {
  TTempFolder Folder;
  MakeTalk(Folder / "talk.mp4", false);
  const THostResult Result = RunHost(
      {"publish", "talk.mp4", "--html", "talk.html", "--mp4", "--copy", "--json"}, Folder.Path().string());
  ASSERT_EQ(Result.Status, 0) << Result.Err << Result.Out;
  const std::string Copy = Folder / "talk.files/talk.mp4";
  EXPECT_EQ(ReadFile(Copy), ReadFile(Folder / "talk.mp4"));
  ExpectFigures(ResultFigures(Result, Copy), Copy, 0, 0);
}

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

// The fields beyond the classic records, given at their defaults, write the very bytes the records
// without them write.
TEST(HostLoudness, TheNewRecordFieldsAtTheirDefaultsChangeNoByte) {
  TTempFolder Folder;
  TestSupport::MakeMusic(Folder / "bed.wav", 4);
  TestSupport::MakeAudio(Folder / "voice.wav", 2, 44100, 2, {TestSupport::TTone{1000, 0.5, 1}});
  TestSupport::TMediaRecipe Video;
  Video.Duration = 5;
  TestSupport::MakeMedia(Folder / "clip.mp4", Video);
  const std::string Loudness =
      R"("NormaliseLoudness": false, "LoudnessTarget": {"Integrated": -16, "TruePeak": -1})";
  struct TRecordCase {
    std::string Command, Classic, Defaults, Output;
  };
  const std::vector<TRecordCase> Cases = {
      {"mix",
       R"({"OutputFile": "OUT", "MixLength": 4, "Audios": [{"FileName": "bed.wav"}, {"FileName": "voice.wav", "Position": 1}]})",
       R"({"OutputFile": "OUT", "MixLength": 4, "Audios": [{"FileName": "bed.wav", "Duck": 0, "DuckAttack": 0.2, "DuckRelease": 0.5}, {"FileName": "voice.wav", "Position": 1, "Duck": 0}], )" +
           Loudness + "}",
       ".mp3"},
      {"merge",
       R"({"VideoFile": "clip.mp4", "AudioFiles": ["voice.wav", "bed.wav"], "OutputFile": "OUT", "LoopAudio": true})",
       R"({"VideoFile": "clip.mp4", "AudioFiles": ["voice.wav", "bed.wav"], "OutputFile": "OUT", "LoopAudio": true, "Crossfade": 0, )" +
           Loudness + "}",
       ".mp4"},
  };
  for (const TRecordCase& Case : Cases) {
    std::string Outputs[2];
    for (int Given = 0; Given < 2; ++Given) {
      std::string Record = Given ? Case.Defaults : Case.Classic;
      const std::string Name = Case.Command + std::to_string(Given);
      Record.replace(Record.find("OUT"), 3, Name + Case.Output);
      std::ofstream(Folder / (Name + ".json")) << Record;
      const THostResult Result = RunHost({Case.Command, "--job", Name + ".json"}, Folder.Path().string());
      ASSERT_EQ(Result.Status, 0) << Case.Command << Result.Err;
      Outputs[Given] = ReadFile(Folder / (Name + Case.Output));
    }
    EXPECT_FALSE(Outputs[0].empty()) << Case.Command;
    EXPECT_TRUE(Outputs[0] == Outputs[1]) << Case.Command << ": the records' outputs differ";
  }
}

// A target reached only by more than 20 dB of gain, and one the ceiling leaves no room for: the mix is
// written as far as it goes, with a warning saying which.
TEST(HostLoudness, TargetsThatStretchTheSoundAreWarnedAbout) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "quiet.wav", 6, 44100, 2, {TestSupport::TTone{440, 0, -1, 0.002}});
  TestSupport::MakeMusic(Folder / "music.wav", 6);
  struct TStretchCase {
    std::vector<std::string> Args;
    std::string Warning;
    double Least, Most;  // the loudness the output lands at
    double Ceiling;
  };
  const std::vector<TStretchCase> Cases = {
      {{"quiet.wav@0", "-o", "quiet.mp3", "--loudness", "-16"}, "was raised by", -16.5, -15.5, -1},
      {{"music.wav@0", "-o", "loud.mp3", "--loudness", "0", "--true-peak", "-10"},
       "short of the 0 asked",
       -40,
       -9,
       -10},
  };
  for (const TStretchCase& Case : Cases) {
    std::vector<std::string> Args = {"mix"};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    const THostResult Result = RunHost(Args, Folder.Path().string());
    ASSERT_EQ(Result.Status, 0) << Result.Err;
    EXPECT_NE(Result.Err.find(Case.Warning), std::string::npos) << Result.Err;
    const TestSupport::TToolLoudness Tool = TestSupport::ToolLoudness(Folder / Case.Args[2]);
    EXPECT_GE(Tool.Integrated, Case.Least) << Case.Args[2];
    EXPECT_LE(Tool.Integrated, Case.Most) << Case.Args[2];
    EXPECT_LE(Tool.TruePeak, Case.Ceiling + 0.1) << Case.Args[2];
  }
}
