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

// Settles with what the page's video did once it has played past 0.3 s (or failed to start); Looked
// is script run then, adding to `result` what else the test wants to know.
std::string PlayVideo(const std::string& Looked = "") {
  return R"((function () {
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
)" + Looked +
         R"(
      resolve(result);
    });
    video.muted = true;  // a muted video may start without a user's gesture
    video.play().catch(function (error) { result.error = String(error); resolve(result); });
  });
})())";
}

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
  const nlohmann::json Result = Browser.Evaluate(PlayVideo());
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

// A phone's portrait clip (stored landscape, turned by its display matrix) plays upright in a portrait
// box, made anew for the page or copied as it is: the browser turns a copy by its matrix itself. The
// check reads the frame number from the picture as the browser draws it.
TEST(HostBrowser, APhoneClipPlaysUprightInAPortraitBox) {
  if (TestSupport::THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";
  TTempFolder Folder;
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 3.0;
  Recipe.Width = 320;
  Recipe.Height = 240;
  Recipe.Rotation = 90;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / "phone.mp4", Recipe);
  // The shown picture's pixels, drawn as the browser shows them, and the box on the page.
  // The shown picture's green levels as the browser draws it, and the video's box on the page.
  const std::string Drawn = PlayVideo(R"(      try {
      video.pause();
      var canvas = document.createElement('canvas');
      canvas.width = video.videoWidth;
      canvas.height = video.videoHeight;
      var context = canvas.getContext('2d');
      context.drawImage(video, 0, 0);
      var pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
      result.luma = [];
      for (var i = 0; i < pixels.length; i += 4) result.luma.push(pixels[i + 1]);
      var box = video.getBoundingClientRect();
      result.boxWidth = box.width;
      result.boxHeight = box.height;
      } catch (error) { result.error = String(error); })");
  for (const std::string Copy : {"--no-copy", "--copy"}) {
    SCOPED_TRACE(Copy);
    const std::string Page = "p" + Copy + ".html";
    ExpectSuccess(RunHost({"publish", "phone.mp4", "--html", Page, "--mp4", Copy}, Folder.Path().string()),
                  {"Published: " + (Folder / Page)});
    TestSupport::THeadlessChromium Browser(Folder / ("chromium-profile" + Copy));
    Browser.Open("file://" + (Folder / Page));
    const nlohmann::json Result = Browser.Evaluate(Drawn);
    ASSERT_FALSE(Result.contains("error")) << Result.dump().substr(0, 400);
    EXPECT_EQ(Result.value("width", 0), 240);
    EXPECT_EQ(Result.value("height", 0), 320);
    EXPECT_LT(Result.value("boxWidth", 0.0), Result.value("boxHeight", 0.0));
    const std::vector<uint8_t> Luma = Result["luma"].get<std::vector<uint8_t>>();
    ASSERT_EQ(Luma.size(), 240u * 320u);
    EXPECT_GE(TestSupport::ReadFrameNumber(Luma.data(), 240, 240, 320), 7) << "not upright, or not played";
  }
}
