// Job files as a scheduler's job array: one record per task (--item), the array's size and a dry
// check of every record (vadirozev jobs), and re-runs that redo only what is not done (--skip-done).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using namespace HostTest;
namespace fs = std::filesystem;

namespace {

// Every file under Folder, by path relative to it.
std::set<std::string> FilesIn(const TTempFolder& Folder) {
  std::set<std::string> Files;
  for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Folder.Path()))
    if (Entry.is_regular_file()) Files.insert(fs::relative(Entry.path(), Folder.Path()).string());
  return Files;
}

// Three publications of one source, pages p0 to p2; record 1 is made to fail when Broken is set.
void WriteArray(const TTempFolder& Folder, bool Broken) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 0.6;
  TestSupport::MakeMedia(Folder / "src.mkv", Recipe);
  std::ofstream(Folder / "day.json") << R"([
    {"InputFile": "src.mkv", "HtmlFile": "site/p0.html", "MP4": true},
    {"InputFile": ")" << (Broken ? "gone.mkv" : "src.mkv")
                                     << R"(", "HtmlFile": "site/p1.html", "MP4": true},
    {"InputFile": "src.mkv", "HtmlFile": "site/p2.html", "MP4": true}])";
}

// Sets an environment variable for the scope; the host processes started meanwhile inherit it.
class TScopedEnv {
 public:
  TScopedEnv(const char* Name, const char* Value) : FName(Name) { ::setenv(Name, Value, 1); }
  ~TScopedEnv() { ::unsetenv(FName); }

 private:
  const char* FName;
};

}  // namespace

TEST(HostJobArray, ItemRunsThatRecordAlone) {
  TTempFolder Folder;
  WriteArray(Folder, false);
  const std::string Dir = Folder.Path().string();
  ExpectSuccess(RunHost({"publish", "--job", "day.json", "--item", "1"}, Dir),
                {"Published: " + (Folder / "site/p1.html")});
  {
    const TScopedEnv Task("SLURM_ARRAY_TASK_ID", "2");
    ExpectSuccess(RunHost({"publish", "--job", "day.json", "--item", "slurm"}, Dir),
                  {"Published: " + (Folder / "site/p2.html")});
  }
  EXPECT_FALSE(fs::exists(Folder / "site/p0.html"));
  for (const char* Page : {"site/p1", "site/p2"}) {
    EXPECT_TRUE(fs::exists(Folder / (std::string(Page) + ".html"))) << Page;
    EXPECT_EQ(StreamOf(Folder / (std::string(Page) + ".files/src.mp4"), "video").Codec, "h264") << Page;
  }
}

// A task's result line, for a scheduler's scripts: the record it ran or skipped and every file of it.
TEST(HostJobArray, WithJsonTheResultNamesTheRecord) {
  TTempFolder Folder;
  WriteArray(Folder, false);
  const std::string Dir = Folder.Path().string();
  const std::set<std::string> Files = {Folder / "site/p1.html",
                                       Folder / "site/p1.files/src.mp4",
                                       Folder / "site/p1.files/src.jpg",
                                       Folder / "site/p1.files/.htaccess",
                                       Folder / "site/p1.files/fullscreen.png",
                                       Folder / "site/p1.files/html5ext.js"};
  for (const bool Skipped : {false, true}) {
    const THostResult Result =
        RunHost({"publish", "--job", "day.json", "--item", "1", "--skip-done", "--json"}, Dir);
    EXPECT_EQ(Result.Status, 0) << Result.Err;
    const std::vector<std::string> Out = Lines(Result.Out);
    ASSERT_FALSE(Out.empty()) << Result.Err;
    const nlohmann::json Last = nlohmann::json::parse(Out.back(), nullptr, false);
    EXPECT_EQ(Last["type"], "result") << Out.back();
    EXPECT_EQ(Last["item"], 1) << Out.back();
    EXPECT_EQ(Last.value("skipped", false), Skipped) << Out.back();
    std::set<std::string> Named;
    for (const nlohmann::json& File : Last["files"]) Named.insert(File.get<std::string>());
    EXPECT_EQ(Named.count(Folder / "site/p1.html"), 1u) << Out.back();
    EXPECT_EQ(Named.count(Folder / "site/p1.files/src.mp4"), 1u) << Out.back();
    if (!Skipped) {
      EXPECT_EQ(Named, Files) << Out.back();
    }
  }
}

TEST(HostJobArray, BadItemsAreUsageErrorsThatWriteNothing) {
  TTempFolder Folder;
  WriteArray(Folder, false);
  const std::set<std::string> Before = FilesIn(Folder);
  struct TCase {
    std::vector<std::string> Args;
    std::string TaskId;  // empty: SLURM_ARRAY_TASK_ID unset
    std::string Error;
  };
  for (const TCase& Case : std::vector<TCase>{
           {{"--item", "3"}, "", "--item 3: the job files hold 3 records, numbered from 0 to 2"},
           {{"--item", "-1"}, "", "\"-1\" is not a record index"},
           {{"--item", "slurm"}, "", "--item slurm: SLURM_ARRAY_TASK_ID is not set"},
           {{"--item", "slurm"}, "x7", "SLURM_ARRAY_TASK_ID: \"x7\" is not a record index"}}) {
    std::unique_ptr<TScopedEnv> Task;
    if (!Case.TaskId.empty()) Task = std::make_unique<TScopedEnv>("SLURM_ARRAY_TASK_ID", Case.TaskId.c_str());
    std::vector<std::string> Args = {"publish", "--job", "day.json"};
    Args.insert(Args.end(), Case.Args.begin(), Case.Args.end());
    const THostResult Result = RunHost(Args, Folder.Path().string());
    EXPECT_EQ(Result.Status, 2) << Case.Error << "\n" << Result.Err;
    EXPECT_NE(Result.Err.find(Case.Error), std::string::npos) << Result.Err;
  }
  EXPECT_EQ(FilesIn(Folder), Before);
}

TEST(HostJobArray, JobsCountsAndChecksEveryRecordWithoutWriting) {
  TTempFolder Folder;
  WriteArray(Folder, true);
  TestSupport::MakeAudio(Folder / "tone.mp3", 0.5);
  std::ofstream(Folder / "more.json") << R"([
    {"VideoFile": "src.mkv", "AudioFiles": ["tone.mp3"], "OutputFile": "merged.mp4"},
    {"OutputFile": "mix.mp3", "MixLength": 1, "Audios": [{"FileName": "tone.mp3"}]},
    {"VideoFile": "src.mkv", "AudioFiles": ["tone.mp3"], "OutputFile": "src.mkv"},
    {"Title": "what job is this?"}])";
  const std::set<std::string> Before = FilesIn(Folder);
  const std::string Dir = Folder.Path().string();

  const THostResult Count = RunHost({"jobs", "day.json", "more.json"}, Dir);
  EXPECT_EQ(Count.Status, 0) << Count.Err;
  EXPECT_EQ(Count.Out, "7\n");

  const THostResult Checked = RunHost({"jobs", "--check", "day.json", "more.json"}, Dir);
  EXPECT_EQ(Checked.Status, 2) << Checked.Err;  // the worst: a usage error
  EXPECT_EQ(Checked.Out, "7\n");
  const std::vector<std::string> Errors = Lines(Checked.Err);
  ASSERT_EQ(Errors.size(), 3u) << Checked.Err;
  EXPECT_NE(Errors[0].find("day.json, record 2"), std::string::npos) << Errors[0];
  EXPECT_NE(Errors[0].find("gone.mkv"), std::string::npos) << Errors[0];
  EXPECT_NE(Errors[1].find("more.json, record 3"), std::string::npos) << Errors[1];
  EXPECT_NE(Errors[2].find("more.json, record 4: not a publish, merge or mix record"), std::string::npos)
      << Errors[2];

  const THostResult DayOnly = RunHost({"jobs", "--check", "day.json"}, Dir);
  EXPECT_EQ(DayOnly.Status, 1) << DayOnly.Err;  // a missing source alone is a failure, not a usage error
  EXPECT_EQ(FilesIn(Folder), Before);
}

TEST(HostJobArray, SkipDoneRunsOnlyWhatIsNotFinished) {
  TTempFolder Folder;
  WriteArray(Folder, false);
  TestSupport::MakeAudio(Folder / "tone.mp3", 0.5);
  std::ofstream(Folder / "merge.json")
      << R"({"VideoFile": "src.mkv", "AudioFiles": ["tone.mp3"], "OutputFile": "merged.mp4"})";
  std::ofstream(Folder / "mix.json")
      << R"({"OutputFile": "mix.mp3", "MixLength": 1, "Audios": [{"FileName": "tone.mp3"}]})";
  const std::string Dir = Folder.Path().string();
  struct TCase {
    std::vector<std::string> Args;
    std::string Output, Label;
  };
  for (const TCase& Case : std::vector<TCase>{
           {{"publish", "--job", "day.json", "--item", "0"}, "site/p0.files/src.mp4", "p0.html"},
           {{"merge", "--job", "merge.json"}, "merged.mp4", "merged.mp4"},
           {{"mix", "--job", "mix.json"}, "mix.mp3", "mix.mp3"}}) {
    std::vector<std::string> Args = Case.Args;
    Args.push_back("--skip-done");
    const THostResult First = RunHost(Args, Dir);
    ASSERT_EQ(First.Status, 0) << First.Err;
    const std::string Made = ReadFile(Folder / Case.Output);
    ASSERT_FALSE(Made.empty()) << Case.Output;

    const THostResult Again = RunHost(Args, Dir);
    EXPECT_EQ(Again.Status, 0) << Again.Err;
    EXPECT_EQ(Again.Out, "") << Case.Label;  // no finish line: nothing ran
    EXPECT_NE(Again.Err.find("vadirozev: " + Case.Label + ": skipped, its outputs exist"), std::string::npos)
        << Again.Err;
    EXPECT_EQ(ReadFile(Folder / Case.Output), Made) << Case.Output;
  }
  // A publication with a media file missing is not done: it runs again and makes it.
  fs::remove(Folder / "site/p0.files/src.mp4");
  // Its page is there: -y lets it be replaced, as off a terminal the host would refuse.
  const THostResult Redo = RunHost({"publish", "--job", "day.json", "--item", "0", "--skip-done", "-y"}, Dir);
  ExpectSuccess(Redo, {"Published: " + (Folder / "site/p0.html")});
  EXPECT_EQ(StreamOf(Folder / "site/p0.files/src.mp4", "video").Codec, "h264");
}
