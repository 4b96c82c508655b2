// Jobs of every kind running at the same time in one host: each ends with its own result, keeps to
// its own temporary files in a shared folder, and its log gets only the media lines of its own work.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "Acceptance/Host.h"

namespace Acceptance {
namespace {

using TestSupport::TTone;

constexpr int64_t kSecond = 1000000;

bool Mentions(const std::vector<std::string>& Lines, const std::string& Text) {
  for (const auto& Line : Lines)
    if (Line.find(Text) != std::string::npos) return true;
  return false;
}

double Level(const std::vector<int16_t>& Pcm, double Frequency, double From, double To) {
  return TestSupport::ToneLevel(Pcm, 2, 0, 44100, Frequency, From, To - From);
}

TEST(Together, EveryJobAtOnce) {
  TTempFolder Folder;
  const std::string Temp = Folder / "temp/";
  std::filesystem::create_directories(Temp);
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 2.0;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / "video.mkv", Recipe);
  TestSupport::MakeAudio(Folder / "a.wav", 0.8, 44100, 2, {TTone{660}});
  TestSupport::MakeAudio(Folder / "b.wav", 1.5, 44100, 2, {TTone{990}});
  TestSupport::MakeAudio(Folder / "c.wav", 3.0, 44100, 2, {TTone{550, 0, 1.0}, TTone{770, 1.0, 2.0}});

  // HTML5: WebM only (VP8 and Vorbis). Merge: H.264 and AAC, after joining two files into an MP3 in the
  // shared temporary folder. Mix: MP3, with a cut clip in the same folder.
  THostWindow Html5Window, MergeWindow, MixWindow;
  TLog Html5Log, MergeLog, MixLog;
  THtml5ConvertThread Html5;
  Html5.Config.ResPath = ResourceFolder();
  Html5.Config.InputFile = W(Folder / "video.mkv");
  Html5.Config.InputFormat = vfMKV;
  Html5.Config.HtmlFile = W(Folder / "page.html");
  Html5.Config.MediaName = u"clip";
  Html5.Config.WebM = true;
  Html5.Config.MsgHandle = Html5Window.Handle;
  Html5.Config.FinishMsgID = kFinish;
  Html5.Config.ProgressMsgID = kProgress;
  Html5.Config.ErrorMsgID = kError;
  Html5.Config.CancelMsgID = kCancel;
  Html5.Config.Log = &Html5Log;

  TAudioVideoMergeThread Merge;
  Merge.Option.TempPath = W(Temp);
  Merge.Option.VideoFile = W(Folder / "video.mkv");
  Merge.Option.AudioFiles = {W(Folder / "a.wav"), W(Folder / "b.wav")};
  Merge.Option.OutputFile = W(Folder / "merged.mp4");
  // The merge tests' MP4, with the encoders named as the libraries name them.
  Merge.Option.OutputConfig = Mp4Output();
  Merge.Option.OutputConfig.VideoEncoder = "libx264";
  Merge.Option.OutputConfig.AudioEncoder = "aac";
  Merge.Option.MsgHandle = MergeWindow.Handle;
  Merge.Option.FinishMsgID = kFinish;
  Merge.Option.ProgressMsgID = kProgress;
  Merge.Option.ErrorMsgID = kError;
  Merge.Option.Log = &MergeLog;

  TAudioMixThread Mix;
  Mix.Config.TempPath = W(Temp);
  Mix.Config.OutputFile = W(Folder / "mix.mp3");
  Mix.Config.MixLength = 3 * kSecond;
  Mix.Config.Audios = {TAudio{.FileName = W(Folder / "c.wav"), .Position = 0, .ClipStart = kSecond},
                       TAudio{.FileName = W(Folder / "a.wav"), .Position = 2 * kSecond}};
  Mix.Config.MsgHandle = MixWindow.Handle;
  Mix.Config.FinishMsgID = kFinish;
  Mix.Config.ProgressMsgID = kProgress;
  Mix.Config.ErrorMsgID = kError;
  Mix.Config.Log = &MixLog;

  auto Html5Done = std::async(std::launch::async, [&] { return RunThread(Html5Window, Html5); });
  auto MergeDone = std::async(std::launch::async, [&] { return RunThread(MergeWindow, Merge); });
  auto MixDone = std::async(std::launch::async, [&] { return RunThread(MixWindow, Mix); });
  EXPECT_EQ(Closing(Html5Done.get()), std::vector<std::string>{"finish:0:0"});
  EXPECT_EQ(Closing(MergeDone.get()), std::vector<std::string>{"finish:0:0"});
  EXPECT_EQ(Closing(MixDone.get()), std::vector<std::string>{"finish:0:0"});

  const auto Page = TestSupport::ProbeMedia(Folder / "page.files/clip.webm");
  EXPECT_EQ(Page.First("video")->Codec, "vp8");
  EXPECT_EQ(TestSupport::DecodeVideoFrames(Folder / "page.files/clip.webm").size(), 50u);
  const auto Merged = TestSupport::DecodeAudio(Folder / "merged.mp4");
  EXPECT_GT(Level(Merged, 660, 0.1, 0.7), 0.25);
  EXPECT_GT(Level(Merged, 990, 0.95, 1.9), 0.25);
  EXPECT_LT(Level(Merged, 440, 0.1, 1.9), 0.03);
  const auto Mixed = TestSupport::DecodeAudio(Folder / "mix.mp3");
  EXPECT_GT(Level(Mixed, 770, 0.1, 1.9), 0.25);
  EXPECT_LT(Level(Mixed, 550, 0.1, 1.9), 0.03);
  EXPECT_GT(Level(Mixed, 660, 2.1, 2.7), 0.25);
  EXPECT_TRUE(Names(Temp).empty()) << "every job removed its own temporary files, and only those";

  // The H.264 encoder's lines belong to the merge alone.
  const auto Html5Lines = Texts(Html5Log), MergeLines = Texts(MergeLog), MixLines = Texts(MixLog);
  EXPECT_TRUE(Mentions(MergeLines, "[libx264 @"));
  EXPECT_FALSE(Mentions(Html5Lines, "[libx264 @"));
  EXPECT_FALSE(Mentions(MixLines, "[libx264 @"));
  EXPECT_FALSE(Mentions(MergeLines, "[libvpx"));
  EXPECT_FALSE(Mentions(MixLines, "[libvpx"));
}

TEST(Together, PathsWithBlanksAndAccents) {
  TTempFolder Root;
  const std::string Folder = Root / "\u00c9t\u00e9 2024 \u6771\u4eac/";
  const std::string Temp = Folder + "tempor\u00e4r/";
  std::filesystem::create_directories(Temp);
  TestSupport::TMediaRecipe Recipe;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder + "s\u00e9quence.webm", Recipe);
  TestSupport::MakeAudio(Folder + "m\u00fcsik.wav", 2.0, 44100, 2,
                         {TTone{660, 0, 1.0}, TTone{990, 1.0, 1.0}});

  THostWindow Window;
  THtml5ConvertThread Html5;
  Html5.Config.ResPath = ResourceFolder();
  Html5.Config.InputFile = W(Folder + "s\u00e9quence.webm");
  Html5.Config.InputFormat = vfWebM;
  Html5.Config.HtmlFile = W(Folder + "p\u00e1gina.html");
  Html5.Config.MediaName = u"v\u00eddeo";
  Html5.Config.WebM = true;
  Html5.Config.MsgHandle = Window.Handle;
  Html5.Config.FinishMsgID = kFinish;
  Html5.Config.ErrorMsgID = kError;
  EXPECT_EQ(Closing(RunThread(Window, Html5)), std::vector<std::string>{"finish:0:0"});
  const std::string Media = Folder + "p\u00e1gina.files/";
  EXPECT_EQ(Names(Media), (std::set<std::string>{".htaccess", "v\u00eddeo.jpg", "v\u00eddeo.webm"}));
  EXPECT_NE(ReadFile(Folder + "p\u00e1gina.html").find("src=\"p\u00e1gina.files/v\u00eddeo.webm\""),
            std::string::npos);

  TAudioVideoMergeThread Merge;
  Merge.Option.TempPath = W(Temp);
  Merge.Option.VideoFile = W(Folder + "s\u00e9quence.webm");
  Merge.Option.AudioFiles = {W(Folder + "m\u00fcsik.wav")};
  Merge.Option.OutputFile = W(Folder + "gem\u00ecscht.mkv");
  Merge.Option.OutputConfig = Mp4Output();  // the merge tests' setting, in Matroska
  Merge.Option.OutputConfig.VideoFormat = vfMKV;
  Merge.Option.MsgHandle = Window.Handle;
  Merge.Option.FinishMsgID = kFinish;
  Merge.Option.ProgressMsgID = kProgress;
  Merge.Option.ErrorMsgID = kError;
  EXPECT_EQ(Closing(RunThread(Window, Merge)), std::vector<std::string>{"finish:0:0"});
  EXPECT_GT(Level(TestSupport::DecodeAudio(Folder + "gem\u00ecscht.mkv"), 660, 0.1, 0.9), 0.25);

  TAudioMixThread Mix;
  Mix.Config.TempPath = W(Temp);
  Mix.Config.OutputFile = W(Folder + "m\u00e9lange.mp3");
  Mix.Config.MixLength = kSecond;
  Mix.Config.Audios = {TAudio{.FileName = W(Folder + "m\u00fcsik.wav"), .ClipStart = kSecond}};
  Mix.Config.MsgHandle = Window.Handle;
  Mix.Config.FinishMsgID = kFinish;
  Mix.Config.ProgressMsgID = kProgress;
  Mix.Config.ErrorMsgID = kError;
  EXPECT_EQ(Closing(RunThread(Window, Mix)), std::vector<std::string>{"finish:0:0"});
  const auto Mixed = TestSupport::DecodeAudio(Folder + "m\u00e9lange.mp3");
  EXPECT_GT(Level(Mixed, 990, 0.1, 0.9), 0.25);
  EXPECT_LT(Level(Mixed, 660, 0.1, 0.9), 0.03);
  EXPECT_TRUE(Names(Temp).empty());
}

}  // namespace
}  // namespace Acceptance
