// The host's streaming ladder: --hls lands the ladder's folder, hls.js with its licence and the loader in
// the media folder with the MP4 fallback (or without it when told), a job record asks for it by "Hls",
// and a run stopped during the ladder leaves nothing it made.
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

}  // namespace
}  // namespace HostTest
