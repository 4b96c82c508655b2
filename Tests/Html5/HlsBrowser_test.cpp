// The streaming ladder in a real browser: the published page plays its master playlist to the end in
// headless chromium natively and, with the browser's own HLS hidden from the page, through hls.js
// over Media Source Extensions with every rung as a level; the player script's keys start it either way.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Html5/Html5Host.h"
#include "Support/Chromium.h"
#include "Support/HttpServer.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
using TestSupport::THeadlessChromium;
using TestSupport::TServedBrowser;

// Settles with what the video did once it ended (or failed): started by the space key of the player
// script pressed at the video, muted, so that no autoplay rule stands in the way.
const char* const PlayToEnd = R"((function () {
  var video = document.querySelector('video');
  return new Promise(function (resolve) {
    function report(extra) {
      var shown = { path: video.getAttribute('data-hls'), src: video.currentSrc, time: video.currentTime,
                    duration: video.duration, width: video.videoWidth, height: video.videoHeight,
                    levels: video.hls ? video.hls.levels.length : 0, error: video.error ? video.error.code : 0 };
      for (var key in extra) shown[key] = extra[key];
      resolve(shown);
    }
    video.muted = true;
    video.addEventListener('ended', function () { report({ ended: true }); });
    video.addEventListener('error', function () { report({ ended: false }); });
    video.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true }));
  });
})())";

// A script for the head of a copy of the page: the browser's own HLS is hidden from the page's scripts.
const char* const HideNativeHls =
    "<script>(function () { var p = HTMLMediaElement.prototype, own = p.canPlayType;"
    " p.canPlayType = function (t) { return /mpegurl/i.test(t) ? '' : own.call(this, t); }; })();</script>";

TEST(Html5Browser, TheLadderPlaysToItsEndNativelyAndThroughHlsJs) {
  if (THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";
  if (!std::filesystem::exists(VADIROZEV_SOURCE_DIR "/Resources/Html5/hls.min.js"))
    GTEST_SKIP() << "hls.js is not installed: run scripts/install-deps.sh";

  TTempFolder Folder;
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder, "source.mov", 854, 480, 5.0), 0);
  Config.MP4 = true;
  Config.Hls = true;
  Config.Controls = true;
  {
    THtml5ConvertThread Thread;
    Thread.Config = Config;
    Thread.Start();
    Thread.WaitFor();
    ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
  }
  std::string Page = ReadFile(Folder / "intro.html");
  const size_t Head = Page.find("<head>");
  ASSERT_NE(Head, std::string::npos);
  WriteFile(Folder / "hidden.html", Page.insert(Head + 6, HideNativeHls));

  TServedBrowser Browser(Folder.Path());
  const std::string Site = Browser.Site();
  struct TCase {
    const char* Page;
    const char* Path;
  };
  for (const TCase& Case : {TCase{"intro.html", "native"}, TCase{"hidden.html", "hls.js"}}) {
    SCOPED_TRACE(Case.Page);
    Browser.Open(Site + Case.Page, 1024, 768);
    const nlohmann::json Shown = Browser.Evaluate(PlayToEnd);
    SCOPED_TRACE(Shown.dump());
    EXPECT_EQ(Shown["ended"], true);
    EXPECT_EQ(Shown["error"], 0);
    EXPECT_EQ(Shown["path"], Case.Path);
    EXPECT_NEAR(Shown["time"].get<double>(), 5.0, 0.1);
    if (std::string(Case.Path) == "native") {
      EXPECT_EQ(Shown["src"], Site + "intro.files/clip.hls/master.m3u8");
    } else {
      EXPECT_EQ(Shown["src"].get<std::string>().rfind("blob:", 0), 0u);
      EXPECT_EQ(Shown["levels"], 2);  // 480p and 360p
    }
  }
}

}  // namespace
}  // namespace VaDirozEv
