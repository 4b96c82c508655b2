// Where a run writes: under a temporary name beside the target, which it replaces only once the file is
// complete; a link's target is what gets replaced; a task that never runs leaves nothing.
#include <sys/stat.h>

#include <fstream>
#include <regex>

#include "EncoderTestKit.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

namespace fs = std::filesystem;

TMediaRecipe OneSecond() {
  TMediaRecipe Recipe;
  Recipe.Duration = 1.0;
  return Recipe;
}

using EncoderOutputFile = TEncoderTest;

TEST_F(EncoderOutputFile, WritesBesideTheTargetAndReplacesItOnlyWhenComplete) {
  const std::string Source = Media("source.mp4", OneSecond());
  const std::string Output = Folder / "out.mp4";
  std::ofstream(Output, std::ios::binary) << "the earlier file";
  ::chmod(Output.c_str(), 0640);
  std::vector<std::string> TargetDuringRun;
  std::vector<std::string> EntriesDuringRun;
  Encoder.OnProgress = [&](Rtl::TObject*, TProgressInfo&) {
    TargetDuringRun.push_back(ReadFile(Output));
    if (EntriesDuringRun.empty()) EntriesDuringRun = Folder.Entries();
  };
  Transcode(Source, Output, FastOutput());

  ASSERT_FALSE(TargetDuringRun.empty());
  for (const std::string& Seen : TargetDuringRun) EXPECT_EQ(Seen, "the earlier file");
  // The temporary keeps the extension last, so the muxer chosen by the name stays the same.
  ASSERT_EQ(EntriesDuringRun.size(), 3u);
  EXPECT_EQ(EntriesDuringRun[0], "out.mp4");
  EXPECT_TRUE(std::regex_match(EntriesDuringRun[1], std::regex(R"(out\.~tmp[0-9a-f]{8}\.mp4)")))
      << EntriesDuringRun[1];
  EXPECT_EQ(Folder.Entries(), (std::vector<std::string>{"out.mp4", "source.mp4"}));
  EXPECT_EQ(ProbeMedia(Output).First("video")->FrameCount, 25);
  EXPECT_EQ(fs::status(Output).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(EncoderOutputFile, ALinkStaysAndTheFileItLeadsToIsReplaced) {
  const std::string Source = Media("source.mp4", OneSecond());
  fs::create_directory(Folder.Path() / "real");
  std::ofstream(Folder / "real/old.mp4", std::ios::binary) << "the earlier file";
  fs::create_symlink("real/old.mp4", Folder.Path() / "existing.mp4");
  fs::create_symlink("real/new.mp4", Folder.Path() / "dangling.mp4");
  Transcode(Source, Folder / "existing.mp4", FastOutput());
  Ends.clear();
  Transcode(Source, Folder / "dangling.mp4", FastOutput());

  EXPECT_EQ(Folder.Entries(), (std::vector<std::string>{"dangling.mp4", "existing.mp4", "real",
                                                        "real/new.mp4", "real/old.mp4", "source.mp4"}));
  EXPECT_TRUE(fs::is_symlink(Folder.Path() / "existing.mp4"));
  EXPECT_TRUE(fs::is_symlink(Folder.Path() / "dangling.mp4"));
  EXPECT_EQ(ProbeMedia(Folder / "real/old.mp4").First("video")->FrameCount, 25);
  EXPECT_EQ(ProbeMedia(Folder / "real/new.mp4").First("video")->FrameCount, 25);
}

TEST_F(EncoderOutputFile, ATaskThatNeverRunsLeavesNothingAndAFolderIsNoOutput) {
  const std::string Source = Media("source.mp4", OneSecond());
  ASSERT_TRUE(Build(Source, Folder / "out.mp4", FastOutput())) << Encoder.LastErrMsg();
  Encoder.ClearTasks();
  EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"source.mp4"});

  fs::create_directory(Folder.Path() / "taken.mp4");
  EXPECT_FALSE(Build(Source, Folder / "taken.mp4", FastOutput()));
  EXPECT_EQ(Encoder.LastErrMsg(), "cannot write \"" + Folder / "taken.mp4" + "\": it is a folder");
  Encoder.ClearTasks();
  EXPECT_EQ(Folder.Entries(), (std::vector<std::string>{"source.mp4", "taken.mp4"}));
}

}  // namespace
