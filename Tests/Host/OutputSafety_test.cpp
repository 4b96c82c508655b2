// What the host does to files that exist already: an output that is one of the inputs, by whatever name,
// is refused (exit 2) before anything is written; a job that fails or is cancelled leaves nothing it
// made new, and an earlier output as it was.
#include <csignal>
#include <fstream>
#include <map>

#include "HostChecks.h"
#include "HostUsage.h"

namespace HostTest {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Keys(const std::map<std::string, std::string>& Files) {
  std::vector<std::string> Names;
  for (const auto& [Name, Bytes] : Files) Names.push_back(Name);
  return Names;
}

class HostOutputSafety : public testing::Test {
 protected:
  void SetUp() override {
    TestSupport::TMediaRecipe Video;
    Video.Duration = 2;
    Video.Audio = true;
    TestSupport::MakeMedia(Folder / "v.mp4", Video);
    TestSupport::MakeAudio(Folder / "l.mp3", 3);
    fs::create_directory(Folder / "temp");
  }
  // Runs vadirozev in the folder; merges and mixes keep their temporary files in temp/.
  THostResult Run(std::vector<std::string> Args) {
    if (Args[0] != "publish") Args.insert(Args.end(), {"--temp", Folder / "temp"});
    return RunHost(Args, Folder.Path().string());
  }

  TTempFolder Folder;
};

TEST_F(HostOutputSafety, AnOutputThatIsOneOfTheInputsIsRefusedBeforeAnythingIsWritten) {
  fs::create_symlink("v.mp4", Folder / "out.mp4");
  fs::create_hard_link(Folder / "v.mp4", Folder / "hard.mp4");
  fs::create_hard_link(Folder / "l.mp3", Folder / "lh.mp3");
  fs::create_directory_symlink(".", Folder / "here");
  fs::create_directory(Folder / "pg.files");
  fs::copy_file(Folder / "v.mp4", Folder / "pg.files/t.mp4");
  fs::copy_file(Folder / "v.mp4", Folder / "s.mp4");
  const std::string Same = "\" is one of the inputs: the same file as \"";
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } Cases[] = {
      {{"merge", "v.mp4", "l.mp3", "-o", "out.mp4"}, "-o: \"" + Folder / "out.mp4" + Same + Folder / "v.mp4"},
      {{"merge", "v.mp4", "l.mp3", "-o", "hard.mp4"},
       "-o: \"" + Folder / "hard.mp4" + Same + Folder / "v.mp4"},
      {{"merge", "v.mp4", "l.mp3", "-o", "here/v.mp4"}, "-o: \"" + Folder / "here/v.mp4" + Same},
      {{"mix", "-o", "lh.mp3", "--length", "1", "l.mp3@0"}, "-o: \"" + Folder / "lh.mp3" + Same},
      {{"publish", "pg.files/t.mp4", "--html", "pg.html", "--clip", "0.2", "1.2"},
       "--html: \"" + Folder / "pg.files/t.mp4" + Same + Folder / "pg.files/t.mp4"},
      {{"publish", "pg.files/t.mp4", "--html", "pg.html", "--mp4", "--delete-input"},
       "--html: \"" + Folder / "pg.files/t.mp4" + Same},
      {{"publish", "s.mp4", "--html", "s.mp4"}, "--html: \"" + Folder / "s.mp4" + Same + Folder / "s.mp4"},
  };
  const auto Before = Folder.Snapshot();
  for (const auto& Case : Cases) {
    std::vector<std::string> Args = Case.Args;
    if (Args[0] != "publish") Args.insert(Args.end(), {"--temp", Folder / "temp"});
    ExpectRefused({Args, 2, Case.Message}, Folder.Path().string());
    EXPECT_EQ(Folder.Snapshot(), Before) << Case.Args[0] << " " << Case.Args[1];
  }
}

TEST_F(HostOutputSafety, TheLogIsOneOfTheFilesTheRunWrites) {
  const std::string Same = "\" is one of the inputs: the same file as \"";
  const struct {
    std::vector<std::string> Args;
    std::string Message;
  } Cases[] = {
      {{"publish", "v.mp4", "--html", "p.html", "--log", "v.mp4"},
       "--log: \"v.mp4" + Same + Folder / "v.mp4"},
      {{"merge", "v.mp4", "l.mp3", "-o", "m.mp4", "--log", "l.mp3"},
       "--log: \"l.mp3" + Same + Folder / "l.mp3"},
      {{"merge", "v.mp4", "l.mp3", "-o", "m.mp4", "--log", "./m.mp4"},
       "--log: \"./m.mp4\" is one of the outputs: the same file as \"" + Folder / "m.mp4"},
      {{"mix", "-o", "x.mp3", "l.mp3@0", "--log", "x.mp3"}, "--log: \"x.mp3\" is one of the outputs"},
      {{"publish", "v.mp4", "--html", "p.html", "--log", "p.files/v.jpg"},
       "--log: \"p.files/v.jpg\" is one of the outputs"},
  };
  const auto Before = Folder.Snapshot();
  for (const auto& Case : Cases) {
    std::vector<std::string> Args = Case.Args;
    if (Args[0] != "publish") Args.insert(Args.end(), {"--temp", Folder / "temp"});
    ExpectRefused({Args, 2, Case.Message}, Folder.Path().string());
    EXPECT_EQ(Folder.Snapshot(), Before) << Case.Message;
  }

  // A log that exists is replaced only under the overwrite rule.
  std::ofstream(Folder / "run.log") << "yesterday\n";
  const auto WithLog = Folder.Snapshot();
  ExpectRefused({{"merge", "v.mp4", "l.mp3", "-o", "m.mp4", "--log", "run.log", "--temp", Folder / "temp"},
                 1,
                 "\"run.log\" already exists; give -y to overwrite"},
                Folder.Path().string());
  EXPECT_EQ(Folder.Snapshot(), WithLog);
  ExpectSuccess(Run({"merge", "v.mp4", "l.mp3", "-o", "m.mp4", "--log", "run.log", "-y"}),
                {"Merged: " + Folder / "m.mp4"});
  EXPECT_NE(ReadFile(Folder / "run.log").find("MergeAV"), std::string::npos);
}

// Job files whose records, each fine alone, get in each other's way, or in the way of the job file and
// the templates the run reads: refused before any record runs, naming both.
TEST_F(HostOutputSafety, ABatchIsCheckedAsAWholeBeforeAnythingRuns) {
  ExpectSuccess(Run({"merge", "v.mp4", "l.mp3", "-o", "old.mp4"}), {"Merged: " + Folder / "old.mp4"});
  fs::copy(std::string(VADIROZEV_SOURCE_DIR) + "/Resources/Html5", Folder / "res");
  const std::string Merge = R"({"VideoFile": "v.mp4", "AudioFiles": ["l.mp3"], "TempPath": "temp", )";
  std::ofstream(Folder / "day.json") << "[" << Merge << R"("OutputFile": "o.mp4"},)" << Merge
                                     << R"("OutputFile": "o.mp4"}])";
  std::ofstream(Folder / "one.json") << Merge << R"("OutputFile": "o.mp4"})";
  std::ofstream(Folder / "over.json")
      << "[" << Merge << R"("OutputFile": "o.mp4"},)"
      << R"({"VideoFile": "v.mp4", "AudioFiles": ["l.mp3"], "TempPath": "temp",
                                             "OutputFile": "old.mp4"}, )"
      << R"({"VideoFile": "old.mp4", "AudioFiles": ["l.mp3"],
                                             "TempPath": "temp", "OutputFile": "n.mp4"}])";
  std::ofstream(Folder / "self.json") << R"([{"InputFile": "v.mp4", "HtmlFile": "p.html", "MP4": true},
                                              {"InputFile": "v.mp4", "HtmlFile": "self.json"}])";
  std::ofstream(Folder / "tpl.json") << R"({"InputFile": "v.mp4", "HtmlFile": "res/html.txt",
                                            "ResPath": "res"})";
  std::ofstream(Folder / "mixes.json") << R"([{"OutputFile": "a.mp3", "Audios": [{"FileName": "l.mp3"}]},
                                               {"OutputFile": "l.mp3", "Audios": [{"FileName": "v.mp4"}]}])";
  const std::vector<TBadCase> Cases = {
      {{"merge", "--job", "day.json", "-y"},
       2,
       "day.json, record 1 and record 2 both write \"" + Folder / "o.mp4" + "\""},
      {{"merge", "--job", "one.json", "--job", "over.json", "-y"},
       2,
       "one.json and over.json, record 1 both write \"" + Folder / "o.mp4" + "\""},
      {{"merge", "--job", "over.json", "-y"},
       2,
       "over.json, record 2 writes \"" + Folder / "old.mp4" + "\", which record 3 reads"},
      {{"publish", "--job", "self.json", "-y"},
       2,
       "self.json, record 2 would write over \"self.json\", the job file"},
      {{"publish", "--job", "tpl.json", "-y"},
       2,
       "tpl.json would write over \"" + Folder / "res/html.txt" + "\", a file of the resource folder"},
      {{"mix", "--job", "mixes.json", "-y", "--temp", "temp"},
       2,
       "mixes.json, record 2 writes \"" + Folder / "l.mp3" + "\", which record 1 reads"},
      {{"jobs", "--check", "day.json"}, 2, "day.json, record 1 and record 2 both write"},
  };
  const auto Before = Folder.Snapshot();
  for (const TBadCase& Case : Cases) {
    SCOPED_TRACE(Case.Message);
    const THostResult Result = RunHost(Case.Args, Folder.Path().string());
    EXPECT_EQ(Result.Status, Case.Status) << Result.Err;
    EXPECT_NE(Result.Err.find(Case.Message), std::string::npos) << Result.Err;
    EXPECT_EQ(Result.Err.find("Merged"), std::string::npos) << Result.Err;
    EXPECT_EQ(Folder.Snapshot(), Before);
  }
}

TEST_F(HostOutputSafety, AFailingMergeKeepsTheGoodOutputAndLeavesNothingElse) {
  ExpectSuccess(Run({"merge", "v.mp4", "l.mp3", "-o", "m.mp4"}), {"Merged: " + Folder / "m.mp4"});
  fs::copy_file(Folder / "m.mp4", Folder / "cut.mp4");
  TestSupport::TruncateFile(Folder / "cut.mp4", 0.5);  // its index lists packets that are gone
  const auto Before = Folder.Snapshot();

  const THostResult Failed = Run({"merge", "cut.mp4", "l.mp3", "-o", "m.mp4", "-y"});
  EXPECT_EQ(Failed.Status, 1) << Failed.Err;
  EXPECT_NE(Failed.Err.find("cut short or damaged"), std::string::npos) << Failed.Err;
  EXPECT_EQ(Folder.Snapshot(), Before);
}

TEST_F(HostOutputSafety, AFailedOrCancelledJobLeavesNothingItMadeNew) {
  fs::copy_file(Folder / "v.mp4", Folder / "cut.mp4");
  TestSupport::TruncateFile(Folder / "cut.mp4", 0.5);
  const auto Before = Folder.Snapshot();
  // A publication into folders that do not exist yet: the page's folder and the media folder go too.
  const THostResult Publish = Run({"publish", "cut.mp4", "--html", "new/site/p.html", "--clip", "0", "1.5"});
  EXPECT_EQ(Publish.Status, 1) << Publish.Err;
  EXPECT_EQ(Keys(Folder.Snapshot()), Keys(Before));
  const THostResult Merge = Run({"merge", "cut.mp4", "l.mp3", "-o", "out/m.mp4"});
  EXPECT_EQ(Merge.Status, 1) << Merge.Err;
  EXPECT_EQ(Folder.Snapshot(), Before);

  // Stopped during its encoding: a long source that is still being read when the signal comes.
  TestSupport::TMediaRecipe Long;
  Long.Duration = 20;
  Long.Audio = true;
  TestSupport::MakeMedia(Folder / "long.mp4", Long);
  const auto BeforeStop = Folder.Snapshot();
  // One core, so that the run is still under way when the signal comes (chunks on every core are quick).
  THostProcess Host({"publish", "long.mp4", "--html", "stopped/p.html", "--ogv", "--threads", "1"},
                    Folder.Path().string());
  ASSERT_TRUE(Host.WaitForErr("%"));  // the first progress shown: the run is under way
  Host.Signal(SIGINT);
  const THostResult Stopped = Host.Finish();
  EXPECT_EQ(Stopped.Status, 130) << Stopped.Err;
  EXPECT_EQ(Keys(Folder.Snapshot()), Keys(BeforeStop));
}

TEST_F(HostOutputSafety, RepublishingADamagedSourceKeepsTheLivePage) {
  ExpectSuccess(
      Run({"publish", "v.mp4", "--html", "pg.html", "--name", "clip", "--mp4", "--clip", "0", "1.5"}),
      {"Published: " + Folder / "pg.html"});
  const std::string Page = ReadFile(Folder / "pg.html");
  const std::string Video = ReadFile(Folder / "pg.files/clip.mp4");
  fs::copy_file(Folder / "v.mp4", Folder / "cut.mp4");
  TestSupport::TruncateFile(Folder / "cut.mp4", 0.5);
  const auto Names = Keys(Folder.Snapshot());

  const THostResult Failed =
      Run({"publish", "cut.mp4", "--html", "pg.html", "--name", "clip", "--mp4", "--clip", "0", "1.5"});
  EXPECT_EQ(Failed.Status, 1) << Failed.Err;
  EXPECT_EQ(ReadFile(Folder / "pg.html"), Page);
  EXPECT_EQ(ReadFile(Folder / "pg.files/clip.mp4"), Video);
  EXPECT_EQ(TestSupport::DecodeVideoFrames(Folder / "pg.files/clip.jpg").size(), 1u);  // complete
  EXPECT_EQ(Keys(Folder.Snapshot()), Names);
}

}  // namespace
}  // namespace HostTest
