// The streaming ladder in a real browser: the published page plays its master playlist to the end in
// headless chromium natively and, with the browser's own HLS hidden from the page, through hls.js
// over Media Source Extensions with every rung as a level; the player script's keys start it either way,
// and on the hls.js path its keys and its full-screen button work as on a progressive file.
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

// What the player's keys and button did to the video: playing or not, and what is in full screen.
const char* const PlayerState = R"((() => {
  const video = document.querySelector('video'), shown = document.fullscreenElement;
  const button = document.querySelector('.html5ext-fullscreen'), box = button && button.getBoundingClientRect();
  return { paused: video.paused, path: video.getAttribute('data-hls'),
           full: shown === null ? 'none' : shown === video ? 'video' : shown.contains(video) ? 'box' : 'other',
           fullWidth: shown ? shown.getBoundingClientRect().width : 0, windowWidth: innerWidth,
           videoWidth: video.getBoundingClientRect().width,
           button: box ? { x: box.left + box.width / 2, y: box.top + box.height / 2 } : null };
})())";

// Arms a promise (window.fullscreenSwitched) that settles with true once the page enters or leaves
// full screen, or with false when nothing changed for 20 s.
const char* const AwaitFullscreen =
    "window.fullscreenSwitched = new Promise((resolve) => { "
    "document.addEventListener('fullscreenchange', () => resolve(true), { once: true }); "
    "setTimeout(() => resolve(false), 20000); }); 0";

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

  // On the hls.js path the player's keys and its own full-screen button (on a page that asked the
  // browser to leave its own out) work as on a progressive file: real key presses and clicks.
  std::string Own = ReadFile(Folder / "hidden.html");
  Own.replace(Own.find("<video "), 7, "<video controlslist=\"nofullscreen\" ");
  WriteFile(Folder / "own.html", Own);
  for (const char* Name : {"hidden.html", "own.html"}) {
    SCOPED_TRACE(Name);
    Browser.Open(Site + Name, 1024, 768);
    Browser.Evaluate("document.querySelector('video').muted = true; document.querySelector('video').focus()");
    Browser.PressKey(" ");
    nlohmann::json Now = Browser.Evaluate(PlayerState);
    SCOPED_TRACE(Now.dump());
    EXPECT_EQ(Now["path"], "hls.js");
    EXPECT_EQ(Now["paused"], false);
    Browser.PressKey(" ");
    EXPECT_EQ(Browser.Evaluate(PlayerState)["paused"], true);

    // f enters full screen with the video's box (its buttons with it) and leaves it again.
    Browser.Evaluate(AwaitFullscreen);
    Browser.PressKey("f");
    EXPECT_EQ(Browser.Evaluate("fullscreenSwitched"), true);
    Now = Browser.Evaluate(PlayerState);
    const bool Boxed = std::string(Name) == "own.html";
    EXPECT_EQ(Now["full"], Boxed ? "box" : "video");
    EXPECT_EQ(Now["fullWidth"], Now["windowWidth"]);
    EXPECT_EQ(Now["videoWidth"], Now["windowWidth"]);  // the video fills the screen's width
    Browser.Evaluate(AwaitFullscreen);
    Browser.PressKey("f");
    EXPECT_EQ(Browser.Evaluate("fullscreenSwitched"), true);
    EXPECT_EQ(Browser.Evaluate(PlayerState)["full"], "none");
    if (!Boxed) {
      EXPECT_TRUE(Now["button"].is_null());
      continue;
    }
    // The button does the same, and in full screen it is still there to leave it.
    const nlohmann::json Button = Browser.Evaluate(PlayerState)["button"];
    ASSERT_TRUE(Button.is_object());
    Browser.Evaluate(AwaitFullscreen);
    Browser.Click(Button["x"].get<double>(), Button["y"].get<double>());
    EXPECT_EQ(Browser.Evaluate("fullscreenSwitched"), true);
    Now = Browser.Evaluate(PlayerState);
    EXPECT_EQ(Now["full"], "box");
    ASSERT_TRUE(Now["button"].is_object());
    EXPECT_GT(Now["button"]["x"].get<double>(), Button["x"].get<double>());  // at the screen's right edge
    Browser.Evaluate(AwaitFullscreen);
    Browser.Click(Now["button"]["x"].get<double>(), Now["button"]["y"].get<double>());
    EXPECT_EQ(Browser.Evaluate("fullscreenSwitched"), true);
    EXPECT_EQ(Browser.Evaluate(PlayerState)["full"], "none");
  }
}

}  // namespace
}  // namespace VaDirozEv
