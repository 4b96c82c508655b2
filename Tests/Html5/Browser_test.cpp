// The published page in a real browser: served over HTTP on 127.0.0.1 and opened in headless
// chromium, which reports what its video element, poster and player script did once their events fired.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "Html5/Html5Host.h"
#include "Support/Chromium.h"
#include "Support/HttpServer.h"
#include "Support/TestMedia.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
using TestSupport::THeadlessChromium;
using TestSupport::TServedBrowser;
namespace fs = std::filesystem;

// A page of the test beside the published one: it opens Page in a frame and settles its promise
// checkResult with what the frame's video element, its sources, its poster and the player script did,
// once each of them has fired its event; checkState is what it has found so far.
const char* const CheckPage = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>check</title></head>
<body>
<iframe id="page" width="900" height="700"></iframe>
<script>
(function () {
  var result = {};
  var pending = 1;
  var write;
  window.checkState = result;
  window.checkResult = new Promise(function (resolve) { write = function () { resolve(result); }; });
  function settle() { if (--pending === 0) write(); }
  function whenMetadata(video, report) {
    pending++;
    var reported = false;
    function once() { if (!reported) { reported = true; report(); settle(); } }
    if (video.readyState >= 1 || video.error) once();
    video.addEventListener('loadedmetadata', once);
    video.addEventListener('error', once, true);
    var sources = video.querySelectorAll('source');
    if (sources.length) sources[sources.length - 1].addEventListener('error', function () {
      if (!video.currentSrc) once();
    });
  }
  function describe(video) {
    return { src: video.currentSrc, width: video.videoWidth, height: video.videoHeight,
             duration: video.duration, error: video.error ? video.error.code : 0 };
  }
  function image(name, src) {
    pending++;
    var img = new Image();
    img.onload = function () { result[name] = { width: img.naturalWidth, height: img.naturalHeight }; settle(); };
    img.onerror = function () { result[name] = { error: true }; settle(); };
    img.src = src;
  }
  var frame = document.getElementById('page');
  frame.addEventListener('load', function () {
    var doc = frame.contentDocument;
    var video = doc.querySelector('video');
    result.title = doc.title;
    var area = doc.querySelector('textarea');
    if (area) result.code = area.value;
    if (!video) {
      result.video = null;
      var link = doc.querySelector('a.html5-fallback');
      var shown = link ? link.querySelector('img') : null;
      if (shown) {
        result.fallback = { href: link.getAttribute('href') };
        pending++;
        var report = function () {
          result.fallback.shown = shown.naturalWidth > 0 ? [shown.offsetWidth, shown.offsetHeight] : null;
          settle();
        };
        if (shown.complete) report(); else { shown.onload = report; shown.onerror = report; }
      }
      settle();
      return;
    }
    result.sources = [];
    [].forEach.call(video.querySelectorAll('source'), function (source, i) {
      var entry = { src: source.getAttribute('src'), type: source.type, canPlay: video.canPlayType(source.type) };
      result.sources.push(entry);
      if (entry.canPlay) {
        var probe = doc.createElement('video');
        probe.preload = 'metadata';
        probe.muted = true;
        probe.src = source.src;
        whenMetadata(probe, function () { entry.loaded = describe(probe); });
      }
    });
    whenMetadata(video, function () {
      result.video = describe(video);
      // The player script: its button, its icon, and space toggling play and pause.
      var button = doc.querySelector('.html5ext-fullscreen');
      result.button = !!button && button.parentNode.contains(video);
      var icon = button ? button.querySelector('img') : null;
      if (icon) image('icon', icon.src);
      // Space at the video toggles it; at the page (nothing focused, no pointer over the video) it is
      // left to the page.
      var space = function (target) {
        var before = video.paused;
        var key = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
        target.dispatchEvent(key);
        return { toggled: before !== video.paused, taken: key.defaultPrevented };
      };
      var atPage = space(doc);
      result.pageSpaceLeft = !atPage.toggled && !atPage.taken;
      result.spaceToggles = space(video).toggled && space(video).toggled;
      video.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', bubbles: true, cancelable: true }));
    });
    image('poster', video.poster);
    settle();
  });
  frame.src = new URLSearchParams(location.search).get('page');
})();
</script>
</body></html>
)";

// Opens the check page on Page and returns what it found, once every media event it waits for has fired.
nlohmann::json Check(THeadlessChromium& Browser, const std::string& Site, const std::string& Page) {
  Browser.Open(Site + "check.html?page=" + Page, 1024, 768);
  try {
    return Browser.Evaluate("window.checkResult");
  } catch (const std::runtime_error& Error) {
    ADD_FAILURE() << Page << ": " << Error.what()
                  << "\nfound so far: " << Browser.Evaluate("window.checkState");
    return nullptr;
  }
}

TEST(Html5Browser, ThePublishedPagePlaysInChromium) {
  if (THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";

  TTempFolder Folder;
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder), 0);
  Config.MP4 = Config.OGV = Config.WebM = Config.Flash = true;
  Config.Controls = Config.AutoPlay = Config.Muted = true;
  Config.PosterPTS = 200'000;
  {
    THtml5ConvertThread Thread;
    Thread.Config = Config;
    Thread.Start();
    Thread.WaitFor();
    ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
  }
  // The guide page of the same publication, and one with the Flash fallback alone.
  for (const auto& [Page, Guide] : {std::pair{"guide.html", true}, std::pair{"flash.html", false}}) {
    THtml5Converter Worker;
    Worker.Config = Config;
    Worker.Config.HtmlFile = Rtl::Utf8ToWide(Folder / Page);
    Worker.Config.GuidePage = Guide;
    if (!Guide) Worker.Config.MP4 = Worker.Config.OGV = Worker.Config.WebM = false;
    Worker.VideoWidth = 320;
    Worker.VideoHeight = 240;
    Worker.MakeHtmlFile("intro.files/", "clip");
  }
  WriteFile(Folder / "check.html", CheckPage);

  TServedBrowser Browser(Folder.Path());
  const std::string Site = Browser.Site();
  const nlohmann::json Result = Check(Browser, Site, "intro.html");
  ASSERT_TRUE(Result.is_object());
  SCOPED_TRACE(Result.dump(2));
  EXPECT_EQ(Result["title"], "Test publication");

  // The element plays its first source it can play, MP4, with no media error.
  const nlohmann::json& Video = Result["video"];
  ASSERT_TRUE(Video.is_object());
  EXPECT_EQ(Video["error"], 0);
  EXPECT_EQ(Video["src"], Site + "intro.files/clip.mp4");
  EXPECT_EQ(Video["width"], 320);
  EXPECT_EQ(Video["height"], 240);
  EXPECT_NEAR(Video["duration"].get<double>(), 1.0, 0.1);

  // Each source in its own element: MP4 and WebM load with the source's size and length.
  ASSERT_EQ(Result["sources"].size(), 3u);
  const std::vector<std::pair<std::string, std::string>> Sources = {{"intro.files/clip.mp4", "video/mp4"},
                                                                    {"intro.files/clip.webm", "video/webm"},
                                                                    {"intro.files/clip.ogv", "video/ogg"}};
  for (size_t I = 0; I < Sources.size(); ++I) {
    const nlohmann::json& Source = Result["sources"][I];
    EXPECT_EQ(Source["src"], Sources[I].first);
    EXPECT_EQ(Source["type"], Sources[I].second);
    if (I == 2) continue;  // current chromium no longer plays Theora
    ASSERT_TRUE(Source.contains("loaded")) << Sources[I].first;
    EXPECT_EQ(Source["loaded"]["error"], 0);
    EXPECT_EQ(Source["loaded"]["width"], 320);
    EXPECT_EQ(Source["loaded"]["height"], 240);
    EXPECT_NEAR(Source["loaded"]["duration"].get<double>(), 1.0, 0.1);
  }

  EXPECT_EQ(Result["poster"]["width"], 320);
  EXPECT_EQ(Result["poster"]["height"], 240);
  EXPECT_EQ(Result["button"], false);  // the browser's controls have their own full-screen button
  EXPECT_EQ(Result["spaceToggles"], true);
  EXPECT_EQ(Result["pageSpaceLeft"], true);

  // Without Flash in the browser, the fallback shows the poster, linked to the MP4 file.
  const nlohmann::json Flash = Check(Browser, Site, "flash.html");
  ASSERT_TRUE(Flash.is_object());
  EXPECT_TRUE(Flash["video"].is_null());
  EXPECT_EQ(Flash["fallback"]["href"], "intro.files/clip.mp4");
  EXPECT_EQ(Flash["fallback"]["shown"], nlohmann::json::array({320, 240}));

  // The guide page shows the code to paste as text, as it stands in the page.
  const nlohmann::json Guide = Check(Browser, Site, "guide.html");
  ASSERT_TRUE(Guide.is_object());
  EXPECT_EQ(Guide["video"]["src"], Site + "intro.files/clip.mp4");
  const std::string Code = Guide["code"].get<std::string>();
  EXPECT_EQ(Code.rfind("<video width=\"320\" height=\"240\" muted controls=\"controls\"", 0), 0u) << Code;
  EXPECT_NE(Code.find("<source src=\"intro.files/clip.webm\" type=\"video/webm\" />"), std::string::npos);
  EXPECT_NE(Code.find("</video>\n<script src=\"intro.files/html5ext.js\" type=\"text/javascript\"></script>"),
            std::string::npos);
  // The character references of the page stay in the code, as a page pasting it needs them.
  EXPECT_NE(Code.find("value=\"autoplay=true&amp;controls=true&amp;loop=false"), std::string::npos) << Code;

  // Pictures of the pages, kept with the build.
  const fs::path Artifacts = fs::path(VADIROZEV_BINARY_DIR) / "Testing" / "artifacts";
  fs::create_directories(Artifacts);
  for (const std::string Page : {"intro", "guide", "flash"}) {
    const std::string Picture = (Artifacts / ("html5-" + Page + ".png")).string();
    fs::remove(Picture);
    Browser.Picture(Site + Page + ".html", 1024, 768, Picture);
    EXPECT_TRUE(fs::exists(Picture)) << Picture;
    EXPECT_GT(fs::exists(Picture) ? fs::file_size(Picture) : 0, 1000u) << Picture;
  }
}

// The published snippet far down an article: Space and f are the page's (Space scrolls it, the video
// stays paused) until the video has the focus or the pointer is over it, as real key presses show.
TEST(Html5Browser, ThePlayerTakesItsKeysOnlyAtTheVideo) {
  if (THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";

  TTempFolder Folder;
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder), 0);
  Config.MP4 = Config.Controls = Config.Muted = true;
  {
    THtml5ConvertThread Thread;
    Thread.Config = Config;
    Thread.Start();
    Thread.WaitFor();
    ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
  }
  std::string Article = ReadFile(Folder / "intro.html");
  const size_t Video = Article.find("<video ");
  ASSERT_NE(Video, std::string::npos);
  Article.insert(Video, "<div style=\"height:3000px\">An article long enough to scroll.</div>");
  Article.insert(Article.find("</video>") + 8, "<div style=\"height:3000px\"></div>");
  WriteFile(Folder / "article.html", Article);

  TServedBrowser Browser(Folder.Path());
  Browser.Open(Browser.Site() + "article.html", 1024, 768);
  const std::string State = R"((() => {
    const video = document.querySelector('video');
    const box = video.getBoundingClientRect();
    return { scrolled: scrollY, paused: video.paused, x: box.left + box.width / 2,
             y: box.top + box.height / 2, shown: document.fullscreenElement !== null };
  })())";
  // Scrolling ends after the key's default action; the page's next frames show where it came to rest.
  const auto Settled = [&] {
    return Browser.Evaluate(
        "new Promise((resolve) => { let last = -1; const look = () => { if (scrollY === last) "
        "resolve(scrollY); else { last = scrollY; setTimeout(look, 100); } }; look(); })");
  };
  Browser.MoveMouse(5, 5);

  Browser.PressKey(" ");
  Settled();
  nlohmann::json Now = Browser.Evaluate(State);
  SCOPED_TRACE(Now.dump());
  EXPECT_GT(Now["scrolled"].get<double>(), 0);  // the page scrolled
  EXPECT_EQ(Now["paused"], true);               // the off-screen video did not start
  Browser.PressKey("f");
  EXPECT_EQ(Browser.Evaluate(State)["shown"], false);

  // The video with the focus takes Space, and the page stays where it is.
  Browser.Evaluate(
      "document.querySelector('video').scrollIntoView(); document.querySelector('video').focus()");
  const double Before = Settled().get<double>();
  Browser.PressKey(" ");
  Now = Browser.Evaluate(State);
  EXPECT_EQ(Now["paused"], false);
  EXPECT_EQ(Settled().get<double>(), Before);

  // Without the focus, the pointer over the video gives it the keys; moved away, they are the page's.
  Browser.Evaluate("document.activeElement.blur()");
  Browser.MoveMouse(Now["x"].get<double>(), Now["y"].get<double>());
  Browser.PressKey(" ");
  EXPECT_EQ(Browser.Evaluate(State)["paused"], true);
  EXPECT_EQ(Settled().get<double>(), Before);
  Browser.MoveMouse(5, 5);
  Browser.PressKey(" ");
  Now = Browser.Evaluate(State);
  EXPECT_EQ(Now["paused"], true);
  EXPECT_GT(Settled().get<double>(), Before);
}

// A source stored at 640x480 with 4:3 pixels (16:9 on screen) plays at its shown size: the video, its
// sources and its poster are 854x480 in the browser, as the page's box is.
TEST(Html5Browser, ASourceWithWidePixelsPlaysAtItsShownSize) {
  if (THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";

  TTempFolder Folder;
  TestSupport::TMediaRecipe Recipe;
  Recipe.Width = 640;
  Recipe.Height = 480;
  Recipe.SampleAspectNum = 4;
  Recipe.SampleAspectDen = 3;
  Recipe.Duration = 0.4;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / "source.mov", Recipe);
  THtml5Config Config = JobConfig(Folder, Folder / "source.mov", 0);
  Config.MP4 = Config.WebM = Config.Controls = true;
  {
    THtml5ConvertThread Thread;
    Thread.Config = Config;
    Thread.Start();
    Thread.WaitFor();
    ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
  }
  WriteFile(Folder / "check.html", CheckPage);

  TServedBrowser Browser(Folder.Path());
  const std::string Site = Browser.Site();
  const nlohmann::json Result = Check(Browser, Site, "intro.html");
  ASSERT_TRUE(Result.is_object());
  SCOPED_TRACE(Result.dump(2));
  EXPECT_EQ(Result["video"]["width"], 854);
  EXPECT_EQ(Result["video"]["height"], 480);
  ASSERT_EQ(Result["sources"].size(), 2u);
  for (const nlohmann::json& Source : Result["sources"]) {
    ASSERT_TRUE(Source.contains("loaded")) << Source["src"];
    EXPECT_EQ(Source["loaded"]["width"], 854) << Source["src"];
    EXPECT_EQ(Source["loaded"]["height"], 480) << Source["src"];
  }
  EXPECT_EQ(Result["poster"]["width"], 854);
  EXPECT_EQ(Result["poster"]["height"], 480);
}

// The page as a window of any shape shows it: a portrait video fits the window's height with its
// controls in view, a landscape one keeps its size; the browser's own controls carry the only
// full-screen button, and the player script adds one only where the page asked the browser to leave
// its own out.
TEST(Html5Browser, ThePlayerFitsTheWindowWithOneFullScreenButton) {
  if (THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";

  TTempFolder Folder;
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder, "source.mov", 180, 320), 0);
  Config.MP4 = Config.Controls = true;
  {
    THtml5ConvertThread Thread;
    Thread.Config = Config;
    Thread.Start();
    Thread.WaitFor();
    ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
  }
  // The same video on pages of other frame sizes.
  for (const auto& [Page, Width, Height] :
       {std::tuple{"tall.html", 720, 1280}, std::tuple{"wide.html", 320, 240}}) {
    THtml5Converter Worker;
    Worker.Config = Config;
    Worker.Config.HtmlFile = Rtl::Utf8ToWide(Folder / Page);
    Worker.VideoWidth = Width;
    Worker.VideoHeight = Height;
    Worker.MakeHtmlFile("intro.files/", "clip");
  }
  std::string Asked = ReadFile(Folder / "tall.html");
  Asked.replace(Asked.find("<video "), 7, "<video controlslist=\"nofullscreen\" ");
  WriteFile(Folder / "own.html", Asked);

  TServedBrowser Browser(Folder.Path());
  const std::string Site = Browser.Site();
  const std::string Measure = R"((() => {
    const video = document.querySelector('video');
    const box = video.getBoundingClientRect();
    const button = document.querySelector('.html5ext-fullscreen');
    const icon = button && button.querySelector('img');
    const iconShown = !icon ? Promise.resolve(0) : new Promise((resolve) => {
      if (icon.complete) resolve(icon.naturalWidth);
      icon.onload = icon.onerror = () => resolve(icon.naturalWidth);
    });
    return iconShown.then((iconWidth) => ({
      left: box.left, top: box.top, width: box.width, height: box.height, windowHeight: innerHeight,
      windowWidth: innerWidth, buttons: document.querySelectorAll('.html5ext-fullscreen').length,
      iconWidth: iconWidth }));
  })())";
  struct TCase {
    std::string Page;
    int WindowWidth, WindowHeight;
    double Width, Height;  // of the video's box
    int Buttons;           // the player script's own
  };
  const std::vector<TCase> Cases = {
      {"tall.html", 1024, 768, 768 * 720 / 1280.0, 768, 0},  // the window's height, and no more
      {"tall.html", 390, 844, 390, 390 * 1280 / 720.0, 0},   // a phone: the width bounds it first
      {"wide.html", 1024, 768, 320, 240, 0},                 // smaller than the window: as it is
      {"intro.html", 1024, 768, 180, 320, 0},
      {"own.html", 1024, 768, 768 * 720 / 1280.0, 768, 1},  // the browser's own button left out
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Page + " at " + std::to_string(Case.WindowWidth) + "x" +
                 std::to_string(Case.WindowHeight));
    Browser.Open(Site + Case.Page, Case.WindowWidth, Case.WindowHeight);
    const nlohmann::json Shown = Browser.Evaluate(Measure);
    SCOPED_TRACE(Shown.dump());
    EXPECT_NEAR(Shown["width"].get<double>(), Case.Width, 1);
    EXPECT_NEAR(Shown["height"].get<double>(), Case.Height, 1);
    EXPECT_GE(Shown["top"].get<double>(), 0);
    EXPECT_LE(Shown["top"].get<double>() + Shown["height"].get<double>(),
              Shown["windowHeight"].get<double>() + 0.5);
    EXPECT_LE(Shown["left"].get<double>() + Shown["width"].get<double>(),
              Shown["windowWidth"].get<double>() + 0.5);
    EXPECT_EQ(Shown["buttons"], Case.Buttons);
    if (Case.Buttons > 0) {
      EXPECT_EQ(Shown["iconWidth"], 16);
    }
  }

  const fs::path Artifacts = fs::path(VADIROZEV_BINARY_DIR) / "Testing" / "artifacts";
  fs::create_directories(Artifacts);
  for (const auto& [Page, Width, Height] : {std::tuple{"tall", 1024, 768}, std::tuple{"own", 390, 844}}) {
    const std::string Picture = (Artifacts / ("html5-" + std::string(Page) + ".png")).string();
    Browser.Picture(Site + Page + ".html", Width, Height, Picture);
    EXPECT_GT(fs::exists(Picture) ? fs::file_size(Picture) : 0, 1000u) << Picture;
  }
}

}  // namespace
}  // namespace VaDirozEv
