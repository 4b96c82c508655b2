// vadirozev merge: new sound under a video, checked by decoding the output's streams and tones.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "Tools.h"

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

namespace {

// The video stream's packets as the ffmpeg tool reads them: one line per packet with its time stamps
// and duration in microseconds (the time stamps less the first one's, when Relative), its size and the
// MD5 of its data.
std::vector<std::string> VideoPackets(const std::string& File, bool Relative) {
  const TestSupport::TToolRun Run = TestSupport::RunTool(
      "ffmpeg -v error -i " + TestSupport::ShellQuoted(File) + " -map 0:v -c copy -f framemd5 -");
  EXPECT_EQ(Run.Status, 0) << Run.Output;
  std::vector<std::string> Packets;
  long long Num = 1, Den = 1, First = 0;
  const auto Us = [&](long long Ticks) { return std::to_string(Ticks * 1'000'000 * Num / Den); };
  for (const std::string& Line : Lines(Run.Output)) {
    long long Stream = 0, Dts = 0, Pts = 0, Duration = 0, Size = 0;
    char Hash[64] = {};
    if (std::sscanf(Line.c_str(), "#tb %lld: %lld/%lld", &Stream, &Num, &Den) == 3) continue;
    if (std::sscanf(Line.c_str(), "%lld, %lld, %lld, %lld, %lld, %63s", &Stream, &Dts, &Pts, &Duration, &Size,
                    Hash) != 6)
      continue;
    if (Packets.empty() && Relative) First = Pts;
    Packets.push_back(Us(Dts - First) + " " + Us(Pts - First) + " " + Us(Duration) + " " +
                      std::to_string(Size) + " " + Hash);
  }
  return Packets;
}

}  // namespace

TEST(HostMerge, ACopiedPictureIsTheSourcesPacketsAndEndsWithThePicture) {
  TTempFolder Folder;
  // B-frames, so that decoding and presentation times differ; a sound of its own, and a longer new one.
  TestSupport::RunFFmpeg(
      "-f lavfi -i testsrc2=s=320x240:r=25:d=3 -f lavfi -i sine=f=1000:d=3 -c:v libx264 "
      "-preset veryfast -bf 2 -g 25 -c:a aac " +
      TestSupport::ShellQuoted(Folder / "phone.mp4"));
  TestSupport::MakeAudio(Folder / "voice.wav", 5.0, 44100, 2, {TestSupport::TTone{440}});
  const std::vector<std::string> Source = VideoPackets(Folder / "phone.mp4", false);
  ASSERT_EQ(Source.size(), 75u);
  // The plan says the picture is copied, at its own size, and nothing is written.
  const THostResult Plan =
      RunHost({"merge", "phone.mp4", "voice.wav", "-o", "plan.mp4", "--vcodec", "copy", "--dry-run"},
              Folder.Path().string());
  EXPECT_EQ(Plan.Status, 0) << Plan.Err;
  EXPECT_NE(Plan.Out.find("picture of " + (Folder / "phone.mp4") + " copied as it is (320x240), sound "),
            std::string::npos)
      << Plan.Out;
  EXPECT_FALSE(std::filesystem::exists(Folder / "plan.mp4"));
  const struct {
    const char* Output;
    bool SameTimeBase;  // the container keeps the source's time stamps as they are
  } Cases[] = {{"copy.mp4", true}, {"copy.mov", true}, {"copy.mkv", false}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Output);
    const std::string Out = Folder / Case.Output;
    const THostResult Result = RunHost(
        {"merge", "phone.mp4", "voice.wav", "-o", Case.Output, "--vcodec", "copy"}, Folder.Path().string());
    ExpectSuccess(Result, {"Merged: " + Out});
    if (Case.SameTimeBase)
      EXPECT_EQ(VideoPackets(Out, false), Source);
    else
      EXPECT_EQ(VideoPackets(Out, true), VideoPackets(Folder / "phone.mp4", true));
    // The 5 s sound ends with the 3 s picture, and it is the new sound.
    const TestSupport::TStreamFacts Audio = StreamOf(Out, "audio");
    EXPECT_NEAR(Audio.DecodedDuration, 3.0, 0.05);
    const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Out);
    EXPECT_GT(Level(Pcm, 440, 0.5, 2.0), 0.2);
    EXPECT_LT(Level(Pcm, 1000, 0.5, 2.0), 0.05);
  }
}

TEST(HostMerge, APictureTheContainerCannotTakeIsNotCopied) {
  TTempFolder Folder;
  MakeInputs(Folder);
  const THostResult Result =
      RunHost({"merge", "video.mp4", "low.wav", "high.mp3", "-o", "copy.webm", "--vcodec", "copy"},
              Folder.Path().string());
  ASSERT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, 1) << Result.Err;
  EXPECT_NE(Result.Err.find("\"webm\" does not take the codec \"h264\""), std::string::npos) << Result.Err;
  EXPECT_FALSE(std::filesystem::exists(Folder / "copy.webm"));

  const THostResult Resized =
      RunHost({"merge", "video.mp4", "low.wav", "-o", "copy.mp4", "--vcodec", "copy", "--size", "80x60"},
              Folder.Path().string());
  EXPECT_EQ(Resized.Status, 2) << Resized.Err;
  EXPECT_NE(Resized.Err.find("--size: a copied picture keeps its own size (160x120)"), std::string::npos)
      << Resized.Err;
}

TEST(HostMerge, ASoundThatEndsMoreThanASecondBeforeThePictureIsWarnedOf) {
  TTempFolder Folder;
  MakeInputs(Folder);
  TestSupport::MakeAudio(Folder / "short.wav", 0.5, 44100, 2, {TestSupport::TTone{440}});
  TestSupport::MakeAudio(Folder / "hour.flac", 0.5, 44100, 2, {TestSupport::TTone{440}}, "flac");
  TestSupport::SetFlacTotalSamples(Folder / "hour.flac", 3600 * 44100);
  const struct {
    std::vector<std::string> Sound;
    bool Warned;
  } Cases[] = {
      {{"short.wav"}, true},                   // 1.5 s of silence at the end
      {{"short.wav", "--loop-audio"}, false},  // repeated to the end
      {{"low.wav", "short.wav"}, false},       // joined: 0.5 s short
      {{"hour.flac"}, true},                   // its header claims an hour, its stream holds 0.5 s
  };
  for (const auto& Case : Cases) {
    std::vector<std::string> Arguments{"merge", "video.mp4"};
    Arguments.insert(Arguments.end(), Case.Sound.begin(), Case.Sound.end());
    Arguments.insert(Arguments.end(), {"-o", "out.mp4", "-y"});
    const THostResult Result = RunHost(Arguments, Folder.Path().string());
    SCOPED_TRACE(Result.Err);
    ExpectSuccess(Result, {"Merged: " + (Folder / "out.mp4")});
    EXPECT_EQ(Result.Err.find("vadirozev: warning: the sound (0.5 s) ends ") != std::string::npos,
              Case.Warned);
  }
}

TEST(HostMerge, ASizeWithASideLeftOutKeepsThePicturesShape) {
  TTempFolder Folder;
  MakeInputs(Folder);  // 160x120
  const THostResult Result =
      RunHost({"merge", "video.mp4", "low.wav", "high.mp3", "-o", "small.mp4", "--size", "80x"},
              Folder.Path().string());
  ExpectSuccess(Result, {"Merged: " + (Folder / "small.mp4")});
  EXPECT_EQ(Result.Err.find("warning"), std::string::npos) << Result.Err;
  const TestSupport::TStreamFacts Video = StreamOf(Folder / "small.mp4", "video");
  EXPECT_EQ(Video.Width, 80);
  EXPECT_EQ(Video.Height, 60);

  const THostResult Stretched = RunHost(
      {"merge", "video.mp4", "low.wav", "high.mp3", "-o", "wide.mp4", "--size", "160x90", "--dry-run"},
      Folder.Path().string());
  EXPECT_EQ(Stretched.Status, 0) << Stretched.Err;
  EXPECT_NE(Stretched.Err.find("warning: --size: 160x90 stretches the picture (shown 1.33:1) to 1.78:1"),
            std::string::npos)
      << Stretched.Err;
}
