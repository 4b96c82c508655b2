// The host's streaming ladder: --hls lands the ladder's folder, hls.js with its licence and the loader in
// the media folder with the MP4 fallback (or without it when told), a job record asks for it by "Hls",
// and a run stopped during the ladder leaves nothing it made.
#include <climits>
#include <csignal>
#include <map>

#include "HostChecks.h"
#include "HostUsage.h"

namespace HostTest {
namespace {

namespace fs = std::filesystem;

class HostHls : public testing::Test {
 protected:
  void SetUp() override {
    TestSupport::TMediaRecipe Video;
    Video.Duration = 2;
    Video.Audio = true;
    TestSupport::MakeMedia(Folder / "v.mp4", Video);
  }
  THostResult Run(const std::vector<std::string>& Args) { return RunHost(Args, Folder.Path().string()); }
  TTempFolder Folder;
};

TEST_F(HostHls, TheLadderAndItsPlayerLandInTheMediaFolderWithTheMp4Fallback) {
  ExpectSuccess(Run({"publish", "v.mp4", "--html", "p.html", "--hls"}), {"Published: " + Folder / "p.html"});
  for (const char* Name :
       {"p.files/v.hls/master.m3u8", "p.files/v.hls/120p.m3u8", "p.files/v.hls/120p_init.mp4",
        "p.files/v.mp4", "p.files/hls.min.js", "p.files/hls.js.LICENSE", "p.files/hlsload.js"})
    EXPECT_TRUE(fs::exists(Folder / Name)) << Name;
  EXPECT_FALSE(fs::exists(Folder / "p.files/v.webm"));
  EXPECT_NE(ReadFile(Folder / "p.files/hls.js.LICENSE").find("Apache License"), std::string::npos);
  const std::string Types = ReadFile(Folder / "p.files/.htaccess");
  for (const char* Type : {"AddType video/mp4 .mp4\n", "AddType application/vnd.apple.mpegurl .m3u8\n",
                           "AddType video/iso.segment .m4s\n"})
    EXPECT_NE(Types.find(Type), std::string::npos) << Type;
  const std::string Page = ReadFile(Folder / "p.html");
  const size_t Hls =
      Page.find("<source src=\"p.files/v.hls/master.m3u8\" type=\"application/vnd.apple.mpegurl\" />");
  const size_t Mp4 = Page.find("<source src=\"p.files/v.mp4\" type=\"video/mp4\" />");
  ASSERT_NE(Hls, std::string::npos) << Page;
  ASSERT_NE(Mp4, std::string::npos) << Page;
  EXPECT_LT(Hls, Mp4);
  EXPECT_NE(Page.find("<script src=\"p.files/hls.min.js\""), std::string::npos);

  // Told not to, the ladder is the page's only video; a job record asks by its field.
  ExpectSuccess(Run({"publish", "v.mp4", "--html", "q.html", "--hls", "--no-mp4-fallback"}),
                {"Published: " + Folder / "q.html"});
  EXPECT_FALSE(fs::exists(Folder / "q.files/v.mp4"));
  EXPECT_EQ(ReadFile(Folder / "q.html").find("video/mp4"), std::string::npos);
  EXPECT_TRUE(fs::exists(Folder / "q.files/v.hls/master.m3u8"));
  TestSupport::WriteFile(Folder / "job.json", R"({"InputFile": "v.mp4", "HtmlFile": "r.html", "Hls": true})");
  ExpectSuccess(Run({"publish", "--job", "job.json"}), {"Published: " + Folder / "r.html"});
  EXPECT_TRUE(fs::exists(Folder / "r.files/v.hls/master.m3u8"));
  EXPECT_TRUE(fs::exists(Folder / "r.files/v.mp4"));
}

TEST_F(HostHls, AStopDuringTheLadderLeavesNothingItMadeNew) {
  TestSupport::TMediaRecipe Long;
  Long.Duration = 30;
  Long.Width = 640;
  Long.Height = 360;
  Long.Audio = true;
  TestSupport::MakeMedia(Folder / "long.mp4", Long);
  const auto Before = Folder.Snapshot();
  THostProcess Host({"publish", "long.mp4", "--html", "stopped/p.html", "--hls", "--threads", "1"},
                    Folder.Path().string());
  ASSERT_TRUE(Host.WaitForErr("HLS "));  // the ladder's step is under way
  Host.Signal(SIGINT);
  const THostResult Stopped = Host.Finish();
  EXPECT_EQ(Stopped.Status, 130) << Stopped.Err;
  std::vector<std::string> Names, Kept;
  for (const auto& [Name, Bytes] : Folder.Snapshot()) Names.push_back(Name);
  for (const auto& [Name, Bytes] : Before) Kept.push_back(Name);
  EXPECT_EQ(Names, Kept);
}

// A media folder nested so deep that the MP4's name, and the ladder's folder beside it, are within the
// system's longest path while the files inside that folder are not: the MP4 is written, a rendition
// cannot open its first file, and the job fails as a failed format fails it, leaving nothing it made.
TEST_F(HostHls, ARenditionThatCannotWriteFailsTheJobAndLeavesNothingOfTheLadder) {
  // "<deep>/p.files/v.~tmpXXXXXXXX.mp4" (the MP4's temporary, and the ladder's folder's length) ends 28
  // characters past <deep>; the rendition's "/120p_init.mp4" inside that folder 14 further.
  constexpr size_t LongestPath = PATH_MAX - 1;
  fs::path Deep = Folder.Path();
  ASSERT_GE(LongestPath, Deep.string().size() + 28 + 7 + 2);
  for (size_t Missing = LongestPath - 28 - 7 - Deep.string().size(); Missing > 0;) {
    // A folder and its separator, never leaving one character, too few for another.
    size_t Take = std::min<size_t>(Missing, 201);
    if (Missing - Take == 1) --Take;
    Deep /= std::string(Take - 1, 'd');
    Missing -= Take;
  }
  ASSERT_EQ(Deep.string().size() + 28 + 7, LongestPath);
  fs::create_directories(Deep);
  // A source the MP4 is transcoded from, so that the MP4 is a step of the job before the ladder.
  TestSupport::TMediaRecipe Video;
  Video.Duration = 2;
  Video.Audio = true;
  TestSupport::MakeMedia((Deep / "v.mkv").string(), Video);
  const auto Before = Folder.Snapshot();
  const THostResult Result = RunHost({"publish", "v.mkv", "--html", "p.html", "--hls", "-v"}, Deep.string());
  EXPECT_NE(Result.Status, 0) << Result.Err;
  // The ladder's step begins only once the MP4's has succeeded.
  EXPECT_NE(Result.Err.find("p.html: MP4 1/2 begins"), std::string::npos) << Result.Err;
  EXPECT_NE(Result.Err.find("p.html: HLS 2/2 begins"), std::string::npos) << Result.Err;
  EXPECT_NE(Result.Err.find("HLS ladder error: cannot write the playlist"), std::string::npos) << Result.Err;
  EXPECT_NE(Result.Err.find("120p"), std::string::npos) << Result.Err;
  EXPECT_EQ(Folder.Snapshot(), Before);
}

}  // namespace
}  // namespace HostTest
