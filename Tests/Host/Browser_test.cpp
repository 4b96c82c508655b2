// The page vadirozev publishes with no player flag, in headless chromium: the video has its controls and
// plays inline, and started by play() it moves on; the test waits for the video's own events.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Chromium.h"
#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using namespace HostTest;

namespace {

// Settles with what the page's video did once it has played past 0.3 s (or failed to start).
const char* const PlayVideo = R"((function () {
  var video = document.querySelector('video');
  if (!video) return { video: false };
  var result = { video: true, controls: video.controls, playsinline: video.hasAttribute('playsinline') };
  return new Promise(function (resolve) {
    video.addEventListener('timeupdate', function () {
      if (video.currentTime < 0.3) return;
      result.time = video.currentTime;
      result.src = video.currentSrc;
      result.width = video.videoWidth;
      result.height = video.videoHeight;
      resolve(result);
    });
    video.muted = true;  // a muted video may start without a user's gesture
    video.play().catch(function (error) { result.error = String(error); resolve(result); });
  });
})())";

}  // namespace

TEST(HostBrowser, TheDefaultPagePlaysInChromium) {
  if (TestSupport::THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";
  TTempFolder Folder;
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 3.0;
  Recipe.Width = 320;
  Recipe.Height = 240;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / "clip.mkv", Recipe);
  ExpectSuccess(RunHost({"publish", "clip.mkv", "--html", "p.html"}, Folder.Path().string()),
                {"Published: " + (Folder / "p.html")});

  TestSupport::THeadlessChromium Browser(Folder / "chromium-profile");
  Browser.Open("file://" + (Folder / "p.html"));
  const nlohmann::json Result = Browser.Evaluate(PlayVideo);
  EXPECT_EQ(Result["video"], true) << Result;
  EXPECT_EQ(Result["controls"], true) << Result;
  EXPECT_EQ(Result["playsinline"], true) << Result;
  EXPECT_FALSE(Result.contains("error")) << Result;
  EXPECT_GE(Result.value("time", 0.0), 0.3) << Result;
  EXPECT_EQ(Result.value("width", 0), 320) << Result;
  EXPECT_EQ(Result.value("height", 0), 240) << Result;
  // The first source the browser took: the MP4 (the default formats are MP4 and WebM).
  EXPECT_EQ(Result.value("src", ""), "file://" + (Folder / "p.files/clip.mp4")) << Result;
}
