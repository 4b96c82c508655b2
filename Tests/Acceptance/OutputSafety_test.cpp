// What the jobs do to files that exist already: an output that is one of the job's own inputs, by
// whatever name, is refused before anything is written; a failed or cancelled run leaves an earlier
// output as it was and no partial or temporary file.
#include "Acceptance/Host.h"

namespace Acceptance {
namespace {

namespace fs = std::filesystem;
using TestSupport::TMediaRecipe;
using TestSupport::TTone;

std::string MakeVideo(const TTempFolder& Folder, const std::string& Name, double Seconds = 2.0) {
  TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / Name, Recipe);
  return Folder / Name;
}

std::string MakeTone(const TTempFolder& Folder, const std::string& Name, double Seconds) {
  TestSupport::MakeAudio(Folder / Name, Seconds, 44100, 2, {TTone{1000}});
  return Folder / Name;
}

template <class TRecord>
void Address(TRecord& Record, const THostWindow& Window) {
  Record.MsgHandle = Window.Handle;
  Record.FinishMsgID = kFinish;
  Record.ProgressMsgID = kProgress;
  Record.ErrorMsgID = kError;
  if constexpr (requires { Record.CancelMsgID; }) Record.CancelMsgID = kCancel;
}

TAVMergeOption MergeOption(const TTempFolder& Folder, const std::string& Video, const std::string& Audio,
                           const std::string& Output, const THostWindow& Window) {
  TAVMergeOption Option;
  Option.TempPath = W(Folder / "");
  Option.VideoFile = W(Video);
  Option.AudioFiles = {W(Audio)};
  Option.OutputFile = W(Output);
  Option.OutputConfig = Mp4Output();
  Address(Option, Window);
  return Option;
}

TAudioMixConfig MixConfig(const TTempFolder& Folder, const std::string& Clip, const std::string& Output,
                          const THostWindow& Window) {
  TAudioMixConfig Config;
  Config.TempPath = W(Folder / "");
  Config.OutputFile = W(Output);
  Config.MixLength = 1000000;
  Config.Audios = {TAudio{.FileName = W(Clip)}};
  Address(Config, Window);
  return Config;
}

THtml5Config PublishConfig(const std::string& Source, const std::string& Page, const std::string& MediaName,
                           const THostWindow& Window) {
  THtml5Config Config;
  Config.ResPath = ResourceFolder();
  Config.InputFile = W(Source);
  Config.InputFormat = ZaZorivOD::vfMP4;
  Config.HtmlFile = W(Page);
  Config.MediaName = W(MediaName);
  Config.MP4 = true;
  Address(Config, Window);
  return Config;
}

template <class TThread, class TRecord>
std::vector<TPosted> RunJob(THostWindow& Window, TRecord TThread::*Field, const TRecord& Record) {
  TThread Thread;
  Thread.*Field = Record;
  return RunThread(Window, Thread);
}

std::string SameFileText(const std::string& Output, const std::string& Input) {
  return "error:'The output \"" + Output + "\" is the same file as the input \"" + Input + "\"':0";
}

TEST(OutputSafety, AJobWhoseOutputIsOneOfItsInputsFailsBeforeItWritesAnything) {
  struct TCase {
    std::string Name;
    // Makes the inputs and the names under test in Folder, runs the job; the output and the input it is.
    std::function<std::vector<TPosted>(const TTempFolder&, THostWindow&)> Run;
    std::string Output, Input;
  };
  const auto Merge = [](const std::string& OutputName) {
    return [OutputName](const TTempFolder& F, THostWindow& Window) {
      const TAVMergeOption Option = MergeOption(F, F / "v.mp4", F / "a.mp3", F / OutputName, Window);
      return RunJob(Window, &TAudioVideoMergeThread::Option, Option);
    };
  };
  const auto Mix = [](const std::string& OutputName) {
    return [OutputName](const TTempFolder& F, THostWindow& Window) {
      return RunJob(Window, &TAudioMixThread::Config, MixConfig(F, F / "a.mp3", F / OutputName, Window));
    };
  };
  const auto Publish = [](const std::string& Source, const std::string& Page, const std::string& Media,
                          std::function<void(THtml5Config&)> Change = {}) {
    return [=](const TTempFolder& F, THostWindow& Window) {
      THtml5Config Config = PublishConfig(F / Source, F / Page, Media, Window);
      if (Change) Change(Config);
      return RunJob(Window, &THtml5ConvertThread::Config, Config);
    };
  };
  const TCase Cases[] = {
      {"merge to a link to the video", Merge("link.mp4"), "link.mp4", "v.mp4"},
      {"merge to a hard link of the video", Merge("hard.mp4"), "hard.mp4", "v.mp4"},
      {"merge to a hard link of the audio", Merge("hard.mp3"), "hard.mp3", "a.mp3"},
      {"merge to the video through a linked folder", Merge("folder/v.mp4"), "folder/v.mp4", "v.mp4"},
      {"mix to a hard link of its clip", Mix("hard.mp3"), "hard.mp3", "a.mp3"},
      {"mix to a link to its clip", Mix("link.mp3"), "link.mp3", "a.mp3"},
      {"publish into the source's own media folder",
       Publish("pg.files/t.mp4", "pg.html", "t", [](THtml5Config& C) { C.ClipEnd = 1000000; }),
       "pg.files/t.mp4", "pg.files/t.mp4"},
      {"publish over the source, which it would then delete",
       Publish("pg.files/t.mp4", "pg.html", "t", [](THtml5Config& C) { C.DeleteInput = true; }),
       "pg.files/t.mp4", "pg.files/t.mp4"},
      {"publish the page over the source", Publish("s.mp4", "s.mp4", "s"), "s.mp4", "s.mp4"},
      {"publish a poster over a hard link of the source", Publish("s.mp4", "pg.html", "p"), "pg.files/p.jpg",
       "s.mp4"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Folder;
    MakeVideo(Folder, "v.mp4");
    MakeTone(Folder, "a.mp3", 3);
    fs::create_directory(Folder.Path() / "pg.files");
    fs::copy_file(Folder / "v.mp4", Folder / "pg.files/t.mp4");
    fs::copy_file(Folder / "v.mp4", Folder / "s.mp4");
    fs::create_symlink("v.mp4", Folder.Path() / "link.mp4");
    fs::create_symlink("a.mp3", Folder.Path() / "link.mp3");
    fs::create_hard_link(Folder / "v.mp4", Folder / "hard.mp4");
    fs::create_hard_link(Folder / "a.mp3", Folder / "hard.mp3");
    fs::create_hard_link(Folder / "s.mp4", Folder / "pg.files/p.jpg");
    fs::create_directory_symlink(".", Folder.Path() / "folder");
    const auto Before = Folder.Snapshot();
    THostWindow Window;
    const auto Posted = Case.Run(Folder, Window);
    EXPECT_EQ(Closing(Posted),
              std::vector<std::string>{SameFileText(Folder / Case.Output, Folder / Case.Input)});
    EXPECT_TRUE(Percentages(Posted).empty());
    EXPECT_EQ(Folder.Snapshot(), Before);
  }
}

// A second job to the same output fails (a damaged input) or is cancelled during its run.
TEST(OutputSafety, AFailedOrCancelledMergeLeavesTheEarlierOutputAsItWas) {
  for (const bool Cancel : {false, true}) {
    SCOPED_TRACE(Cancel ? "cancelled" : "failed");
    TTempFolder Folder;
    MakeVideo(Folder, "v.mp4");
    MakeTone(Folder, "a.mp3", 3);
    THostWindow Window;
    ASSERT_EQ(
        Closing(RunJob(Window, &TAudioVideoMergeThread::Option,
                       MergeOption(Folder, Folder / "v.mp4", Folder / "a.mp3", Folder / "m.mp4", Window))),
        std::vector<std::string>{"finish:0:0"});
    // The index in front and half of the packets gone: the run fails midway.
    fs::copy_file(Folder / "m.mp4", Folder / "cut.mp4");
    TestSupport::TruncateFile(Folder / "cut.mp4", 0.5);
    const auto Before = Folder.Snapshot();

    TAudioVideoMergeThread Thread;
    Thread.Option = MergeOption(Folder, Folder / (Cancel ? "v.mp4" : "cut.mp4"), Folder / "a.mp3",
                                Folder / "m.mp4", Window);
    const auto Posted = RunThread(Window, Thread, [&](const TPosted& Message) {
      if (Cancel && Message.Msg == kProgress) Thread.Terminate();
    });
    const auto Closed = Closing(Posted);
    if (Cancel) {
      EXPECT_TRUE(Closed.empty()) << Closed.front();
    } else {
      ASSERT_EQ(Closed.size(), 1u);
      EXPECT_NE(Closed[0].find("cut short or damaged"), std::string::npos) << Closed[0];
    }
    EXPECT_EQ(Folder.Snapshot(), Before);
  }
}

TEST(OutputSafety, RepublishingADamagedSourceKeepsTheLivePagesVideo) {
  TTempFolder Folder;
  const std::string Good = MakeVideo(Folder, "good.mp4");
  THostWindow Window;
  THtml5Config Config = PublishConfig(Good, Folder / "pg.html", "clip", Window);
  Config.ClipEnd = 1500000;  // encoded, not copied
  ASSERT_EQ(Closing(RunJob(Window, &THtml5ConvertThread::Config, Config)),
            std::vector<std::string>{"finish:0:0"});
  const std::string Page = ReadFile(Folder / "pg.html");
  const std::string Video = ReadFile(Folder / "pg.files/clip.mp4");

  fs::copy_file(Good, Folder / "damaged.mp4");
  TestSupport::TruncateFile(Folder / "damaged.mp4", 0.5);
  Config.InputFile = W(Folder / "damaged.mp4");
  const auto Closed = Closing(RunJob(Window, &THtml5ConvertThread::Config, Config));
  ASSERT_EQ(Closed.size(), 1u);
  EXPECT_EQ(Closed[0].rfind("error:", 0), 0u) << Closed[0];
  EXPECT_EQ(ReadFile(Folder / "pg.html"), Page);
  EXPECT_EQ(ReadFile(Folder / "pg.files/clip.mp4"), Video);
  // The poster was made before the video failed and is complete; nothing partial is left.
  EXPECT_EQ(TestSupport::DecodeVideoFrames(Folder / "pg.files/clip.jpg").size(), 1u);
  EXPECT_EQ(Folder.Entries(),
            (std::vector<std::string>{"damaged.mp4", "good.mp4", "pg.files", "pg.files/.htaccess",
                                      "pg.files/clip.jpg", "pg.files/clip.mp4", "pg.html"}));
}

}  // namespace
}  // namespace Acceptance
