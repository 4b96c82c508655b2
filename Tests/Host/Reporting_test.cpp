// What the host prints for scripts and people: --json lines, -q, -v and --dry-run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using namespace HostTest;
namespace fs = std::filesystem;

namespace {

void MakeSource(const TTempFolder& Folder) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 0.5;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / "clip.mkv", Recipe);
}

// Every file under Folder, relative to it.
std::set<std::string> FilesIn(const TTempFolder& Folder) {
  std::set<std::string> Files;
  for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Folder.Path()))
    Files.insert(fs::relative(Entry.path(), Folder.Path()).string());
  return Files;
}

}  // namespace

TEST(HostReporting, JsonLinesParseAndNameEveryFileWritten) {
  TTempFolder Folder;
  MakeSource(Folder);
  const THostResult Result =
      RunHost({"publish", "clip.mkv", "--html", "site/p.html", "--json"}, Folder.Path().string());
  EXPECT_EQ(Result.Status, 0) << Result.Err;
  EXPECT_TRUE(Result.Err.empty()) << Result.Err;
  std::vector<nlohmann::json> Objects;
  for (const std::string& Line : Lines(Result.Out)) {
    Objects.push_back(nlohmann::json::parse(Line, nullptr, false));
    ASSERT_TRUE(Objects.back().is_object()) << Line;
  }
  ASSERT_FALSE(Objects.empty());
  std::set<std::string> Stages;
  for (size_t I = 0; I + 1 < Objects.size(); ++I) {
    EXPECT_EQ(Objects[I]["type"], "progress") << Objects[I];
    Stages.insert(Objects[I]["stage"].get<std::string>() + " " +
                  std::to_string(Objects[I]["step"].get<int>()) + "/" +
                  std::to_string(Objects[I]["steps"].get<int>()));
  }
  EXPECT_EQ(Stages, (std::set<std::string>{"MP4 1/2", "AV1 2/2"}));
  const nlohmann::json& Last = Objects.back();
  EXPECT_EQ(Last["type"], "result");
  std::set<std::string> Named;
  for (const nlohmann::json& File : Last["files"])
    Named.insert(fs::relative(File.get<std::string>(), Folder.Path()));
  // Every file the run wrote, and only those.
  std::set<std::string> Written = FilesIn(Folder);
  Written.erase("clip.mkv");
  Written.erase("site");
  Written.erase("site/p.files");
  EXPECT_EQ(Named, Written);
  EXPECT_TRUE(Named.contains("site/p.files/clip.mp4"));
  EXPECT_TRUE(Named.contains("site/p.files/clip.av1.mp4"));

  // A failure is one error object.
  const THostResult Failed =
      RunHost({"publish", "missing.mkv", "--html", "p.html", "--json"}, Folder.Path().string());
  EXPECT_EQ(Failed.Status, 1);
  const nlohmann::json Error = nlohmann::json::parse(Failed.Out, nullptr, false);
  EXPECT_EQ(Error["type"], "error") << Failed.Out;
  EXPECT_EQ(Error["status"], 1);
  EXPECT_NE(Error["message"].get<std::string>().find("missing.mkv"), std::string::npos) << Error;
}

TEST(HostReporting, DryRunPrintsThePlanAndWritesNothing) {
  TTempFolder Folder;
  MakeSource(Folder);
  TestSupport::MakeAudio(Folder / "tone.wav", 0.5);
  const std::set<std::string> Before = FilesIn(Folder);
  const THostResult Publish =
      RunHost({"publish", "clip.mkv", "--html", "new/p.html", "--size", "96x64", "--dry-run"},
              Folder.Path().string());
  EXPECT_EQ(Publish.Status, 0) << Publish.Err;
  const std::vector<std::string> Plan = Lines(Publish.Out);
  ASSERT_EQ(Plan.size(), 4u) << Publish.Out;
  EXPECT_EQ(Plan[0].rfind("publish " + (Folder / "new/p.html") + " from " + (Folder / "clip.mkv") +
                              " (h264 Constrained Baseline, 160x120, 25 fps, ",
                          0),
            0u)
      << Plan[0];
  // Per format its codecs, container, file, size, rates and why the page has it.
  EXPECT_EQ(Plan[1],
            "  MP4: transcoded to H.264 (libx264) in mp4 (clip.mp4), 96x64 at 64 kbit/s, AAC at 128 kbit/s: "
            "the fallback that every browser plays, listed last");
  EXPECT_EQ(Plan[2],
            "  AV1: transcoded to AV1 (libsvtav1) in mp4 (clip.av1.mp4), 96x64 at 64 kbit/s, Opus at 96 "
            "kbit/s: the MP4's picture in about two thirds of its bytes, listed first for the browsers "
            "that decode AV1");
  EXPECT_EQ(Plan[3], "  poster: the frame at 0 s; player: controls");
  const THostResult Mix = RunHost({"mix", "-o", "out/m.mp3", "--length", "1", "tone.wav@0.25", "--dry-run"},
                                  Folder.Path().string());
  EXPECT_EQ(Mix.Status, 0) << Mix.Err;
  EXPECT_EQ(Lines(Mix.Out), (std::vector<std::string>{"mix " + (Folder / "out/m.mp3") + " (MP3, 1 s):",
                                                      "  " + (Folder / "tone.wav") + " at 0.25 s"}));
  EXPECT_EQ(FilesIn(Folder), Before);
}

TEST(HostReporting, QuietPrintsOnlyErrorsAndVerboseTheSettings) {
  TTempFolder Folder;
  MakeSource(Folder);
  const THostResult Quiet =
      RunHost({"publish", "clip.mkv", "--html", "q.html", "--webm", "-q"}, Folder.Path().string());
  EXPECT_EQ(Quiet.Status, 0);
  EXPECT_TRUE(Quiet.Out.empty()) << Quiet.Out;
  EXPECT_TRUE(Quiet.Err.empty()) << Quiet.Err;
  EXPECT_TRUE(fs::exists(Folder / "q.files/clip.webm"));

  const THostResult Verbose =
      RunHost({"publish", "clip.mkv", "--html", "v.html", "--webm", "-v"}, Folder.Path().string());
  ExpectSuccess(Verbose, {"Published: " + (Folder / "v.html")});
  for (const std::string Line :
       {"vadirozev:   WebM: transcoded to VP8 (libvpx) in webm (clip.webm), 160x120 at 64 kbit/s, Vorbis at "
        "128 kbit/s: VP8, for browsers older than AV1 and VP9\n",
        "vadirozev: v.html: WebM 1/1 begins\n"})
    EXPECT_NE(Verbose.Err.find(Line), std::string::npos) << Line << " not in\n" << Verbose.Err;
  // The engine's own lines only at -vv.
  EXPECT_EQ(Verbose.Err.find("THtml5ConvertThread.SafeExecute"), std::string::npos) << Verbose.Err;
}

// -vv in a batch: every line of the engine's log names the record it belongs to, its teardown too.
TEST(HostReporting, TracedLinesOfABatchCarryTheirRecordsLabel) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "a.wav", 0.5);
  TestSupport::MakeAudio(Folder / "b.wav", 0.5);
  std::ofstream(Folder / "two.json") << R"([{"OutputFile": "a.mp3", "Audios": [{"FileName": "a.wav"}]},
                                            {"OutputFile": "b.mp3", "Audios": [{"FileName": "b.wav"}]}])";
  const THostResult Result = RunHost({"mix", "--job", "two.json", "-vv"}, Folder.Path().string());
  ExpectSuccess(Result, {"Mixed: " + (Folder / "a.mp3"), "Mixed: " + (Folder / "b.mp3")});
  int Traced[2] = {0, 0};
  for (const std::string& Line : Lines(Result.Err)) {
    if (Line.starts_with("vadirozev: ")) continue;  // the plan, before any record runs
    const bool First = Line.starts_with("[1/2] a.mp3");
    EXPECT_TRUE(First || Line.starts_with("[2/2] b.mp3")) << Line;
    if (Line.find(": ") != std::string::npos && Line.find(" — ") == std::string::npos)
      ++Traced[First ? 0 : 1];
  }
  EXPECT_GT(Traced[0], 2) << Result.Err;
  EXPECT_GT(Traced[1], 2) << Result.Err;
  EXPECT_NE(Result.Err.find("[1/2] a.mp3: "), std::string::npos);
  EXPECT_NE(Result.Err.find("TAudioMixer Destroy"), std::string::npos) << "the teardown is traced too";
}
