// vadirozev merge: new sound under a video, checked by decoding the output's streams and tones.
#include <gtest/gtest.h>

#include <fstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using namespace HostTest;

namespace {

// A 2 s video at 160x120 with a 1000 Hz tone of its own, and two 1 s tone files of 440 and 880 Hz.
void MakeInputs(const TTempFolder& Folder) {
  TestSupport::TMediaRecipe Video;
  Video.Duration = 2.0;
  Video.Audio = true;
  Video.Tones = {TestSupport::TTone{1000}};
  TestSupport::MakeMedia(Folder / "video.mp4", Video);
  TestSupport::MakeAudio(Folder / "low.wav", 1.0, 44100, 2, {TestSupport::TTone{440}});
  TestSupport::MakeAudio(Folder / "high.mp3", 1.0, 44100, 2, {TestSupport::TTone{880}});
}

double Level(const std::vector<int16_t>& Pcm, double Frequency, double Start, double Length) {
  return TestSupport::ToneLevel(Pcm, 2, 0, 44100, Frequency, Start, Length);
}

}  // namespace

TEST(HostMerge, AudioFilesPlayOneAfterAnotherUnderThePicture) {
  TTempFolder Folder;
  MakeInputs(Folder);
  const std::string Out = Folder / "out/merged.mp4";
  const THostResult Result =
      RunHost({"merge", "video.mp4", "low.wav", "high.mp3", "-o", "out/merged.mp4"}, Folder.Path().string());
  ExpectSuccess(Result, {"Merged: " + Out});
  EXPECT_FALSE(ProgressSteps(Result.Err, "merged.mp4").empty()) << Result.Err;

  // The defaults of the MP4 format and the video's own size.
  const TestSupport::TStreamFacts Video = StreamOf(Out, "video");
  EXPECT_EQ(Video.Codec, "h264");
  EXPECT_EQ(Video.Width, 160);
  EXPECT_EQ(Video.Height, 120);
  EXPECT_NEAR(Video.DecodedDuration, 2.0, 0.1);
  const TestSupport::TStreamFacts Audio = StreamOf(Out, "audio");
  EXPECT_EQ(Audio.Codec, "aac");
  EXPECT_EQ(Audio.SampleRate, 44100);
  EXPECT_EQ(Audio.Channels, 2);

  const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Out);
  EXPECT_GT(Level(Pcm, 440, 0.2, 0.6), 0.2);
  EXPECT_LT(Level(Pcm, 880, 0.2, 0.6), 0.05);
  EXPECT_GT(Level(Pcm, 880, 1.2, 0.6), 0.2);
  EXPECT_LT(Level(Pcm, 440, 1.2, 0.6), 0.05);
  EXPECT_LT(Level(Pcm, 1000, 0.2, 1.6), 0.05);  // the video's own sound is gone
}

TEST(HostMerge, OutputSettingsFromTheCommandLine) {
  TTempFolder Folder;
  MakeInputs(Folder);
  const std::string Out = Folder / "small.webm";
  const THostResult Result = RunHost(
      {"merge", "video.mp4", "low.wav", "-o", "small.webm", "--loop-audio", "--format", "WebM", "--size",
       "96x64", "--vbitrate", "200k", "--abitrate", "96k", "--rate", "48000", "--channels", "1"},
      Folder.Path().string());
  ExpectSuccess(Result, {"Merged: " + Out});
  const TestSupport::TStreamFacts Video = StreamOf(Out, "video");
  EXPECT_EQ(Video.Codec, "vp8");
  EXPECT_EQ(Video.Width, 96);
  EXPECT_EQ(Video.Height, 64);
  const TestSupport::TStreamFacts Audio = StreamOf(Out, "audio");
  EXPECT_EQ(Audio.Codec, "vorbis");
  EXPECT_EQ(Audio.SampleRate, 48000);
  EXPECT_EQ(Audio.Channels, 1);
  // The 1 s audio plays again to cover the 2 s video.
  const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Out);
  EXPECT_GT(Level(Pcm, 440, 0.2, 0.6), 0.2);
  EXPECT_GT(Level(Pcm, 440, 1.2, 0.6), 0.2);
}

TEST(HostMerge, JobFileWithAnOutputConfig) {
  TTempFolder Folder;
  MakeInputs(Folder);
  std::ofstream(Folder / "merge.json") << R"({
    "VideoFile": "video.mp4", "AudioFiles": ["high.mp3"], "OutputFile": "job.mkv",
    "OutputConfig": {"VideoFormat": 4, "Width": 80, "Height": 60, "AudioEncoder": "MP3", "AudioBitrate": "128k"}
  })";
  const THostResult Result = RunHost({"merge", "--job", "merge.json"}, Folder.Path().string());
  ExpectSuccess(Result, {"Merged: " + (Folder / "job.mkv")});
  const TestSupport::TStreamFacts Video = StreamOf(Folder / "job.mkv", "video");
  EXPECT_EQ(Video.Codec, "h264");
  EXPECT_EQ(Video.Width, 80);
  EXPECT_EQ(StreamOf(Folder / "job.mkv", "audio").Codec, "mp3");
  const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Folder / "job.mkv");
  EXPECT_GT(Level(Pcm, 880, 0.2, 0.6), 0.2);
}

TEST(HostMerge, AJobThatFailsShowsTheJobsErrorText) {
  TTempFolder Folder;
  MakeInputs(Folder);
  const THostResult Result = RunHost(
      {"merge", "video.mp4", "low.wav", "-o", "bad.mp4", "--vcodec", "libnothing"}, Folder.Path().string());
  ASSERT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, 1) << Result.Err;
  EXPECT_TRUE(Result.Out.empty()) << Result.Out;  // no finish line
  const std::vector<std::string> Errors = [&] {
    std::vector<std::string> Found;
    for (const std::string& Line : Lines(Result.Err))
      if (Line.rfind("vadirozev: error: ", 0) == 0) Found.push_back(Line);
    return Found;
  }();
  ASSERT_EQ(Errors.size(), 1u) << Result.Err;
  EXPECT_NE(Errors[0].find("libnothing"), std::string::npos) << Errors[0];
}
