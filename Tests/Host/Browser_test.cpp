// Pages vadirozev publishes, in headless chromium: the default page (MP4 and AV1) and one with VP9 list
// the modern file first, typed with the codecs ffprobe finds in it; the browser plays it inline with its
// controls to the end, and a page without the modern source plays the MP4. The test waits for the
// video's own events.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "Chromium.h"
#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using namespace HostTest;
namespace fs = std::filesystem;

namespace {

// Settles with the page's sources and what its video did once it has played to its end (or failed);
// Looked is script run then, adding to `result` what else the test wants to know.
std::string PlayToTheEnd(const std::string& Looked = "") {
  return R"((function () {
  var video = document.querySelector('video');
  if (!video) return { video: false };
  var result = { video: true, controls: video.controls, playsinline: video.hasAttribute('playsinline'),
                 sources: [].map.call(video.querySelectorAll('source'), function (source) {
                   return { src: source.getAttribute('src'), type: source.getAttribute('type'),
                            canPlay: video.canPlayType(source.getAttribute('type')) };
                 }) };
  return new Promise(function (resolve) {
    var done = function () {
      result.src = video.currentSrc;
      result.time = video.currentTime;
      result.duration = video.duration;
      result.width = video.videoWidth;
      result.height = video.videoHeight;
      var quality = video.getVideoPlaybackQuality();
      result.frames = quality.totalVideoFrames;
      result.error = video.error ? video.error.code : 0;
)" + Looked +
         R"(
      resolve(result);
    };
    video.addEventListener('ended', function () { result.ended = true; done(); });
    var sources = video.querySelectorAll('source');
    if (sources.length) sources[sources.length - 1].addEventListener('error', done);
    video.muted = true;  // a muted video may start without a user's gesture
    video.play().catch(function (error) { result.failed = String(error); done(); });
  });
})())";
}

// The value of each of Entries of the first stream of Kind ("v", "a") in File, as ffprobe reports it.
std::map<std::string, std::string> Probe(const std::string& File, const std::string& Kind) {
  const THostResult Result = RunCommand("ffprobe -v error -select_streams " + Kind +
                                        ":0 -show_entries stream=codec_name,profile,level,pix_fmt,width,"
                                        "height -of default=noprint_wrappers=1 '" +
                                        File + "'");
  EXPECT_EQ(Result.Status, 0) << Result.Out;
  std::map<std::string, std::string> Values;
  for (const std::string& Line : Lines(Result.Out)) {
    const size_t Equals = Line.find('=');
    if (Equals != std::string::npos) Values[Line.substr(0, Equals)] = Line.substr(Equals + 1);
  }
  return Values;
}

std::string TwoDigits(int Value) {
  char Text[8];
  std::snprintf(Text, sizeof Text, "%02d", Value);
  return Text;
}

int Depth(const std::string& PixelFormat) {
  return PixelFormat.find("p10") != std::string::npos   ? 10
         : PixelFormat.find("p12") != std::string::npos ? 12
                                                        : 8;
}

// Checks that Codecs, the codecs parameter of the page's source for File, is what ffprobe finds in File.
void ExpectCodecsOf(const std::string& File, const std::string& Codecs) {
  SCOPED_TRACE(File + ": " + Codecs);
  const size_t Comma = Codecs.find(", ");
  ASSERT_NE(Comma, std::string::npos) << "no sound codec";
  const std::string Video = Codecs.substr(0, Comma), Audio = Codecs.substr(Comma + 2);
  std::map<std::string, std::string> V = Probe(File, "v");
  const std::string Codec = V["codec_name"];
  if (Codec == "av1") {
    // av01.<profile>.<level><tier>.<depth>: the sequence header's profile and level, as ffprobe reads them.
    const std::map<std::string, int> Profiles = {{"Main", 0}, {"High", 1}, {"Professional", 2}};
    ASSERT_TRUE(Profiles.contains(V["profile"])) << V["profile"];
    EXPECT_EQ(Video, "av01." + std::to_string(Profiles.at(V["profile"])) + "." +
                         TwoDigits(std::stoi(V["level"])) + "M." + TwoDigits(Depth(V["pix_fmt"])));
  } else if (Codec == "vp9") {
    // vp09.<profile>.<level>.<depth>; a 320x240 picture at 25 frames a second is level 2.0 (more than
    // level 1.1's 73728 samples a picture, within level 2.0's 122880 and 4608000 a second).
    ASSERT_EQ(V["width"], "320");
    ASSERT_EQ(V["height"], "240");
    ASSERT_EQ(V["profile"].rfind("Profile ", 0), 0u) << V["profile"];
    EXPECT_EQ(Video, "vp09." + TwoDigits(std::stoi(V["profile"].substr(8))) + ".20." +
                         TwoDigits(Depth(V["pix_fmt"])));
  } else if (Codec == "h264") {
    // avc1.<profile_idc><constraint flags><level_idc>, in hexadecimal.
    const std::map<std::string, std::string> Profiles = {
        {"Constrained Baseline", "42"}, {"Baseline", "42"}, {"Main", "4D"}, {"High", "64"}};
    ASSERT_TRUE(Profiles.contains(V["profile"])) << V["profile"];
    char Level[8];
    std::snprintf(Level, sizeof Level, "%02X", std::stoi(V["level"]));
    ASSERT_EQ(Video.size(), 11u);
    EXPECT_EQ(Video.substr(0, 7), "avc1." + Profiles.at(V["profile"]));
    EXPECT_EQ(Video.substr(9), Level);
    // Constrained Baseline has constraint_set1_flag set.
    if (V["profile"] == "Constrained Baseline") {
      EXPECT_NE(std::stoi(Video.substr(7, 2), nullptr, 16) & 0x40, 0);
    }
  } else {
    ADD_FAILURE() << "unexpected video codec " << Codec;
  }
  std::map<std::string, std::string> A = Probe(File, "a");
  if (A["codec_name"] == "opus") {
    EXPECT_EQ(Audio, "opus");
  } else {
    EXPECT_EQ(A["codec_name"], "aac");
    EXPECT_EQ(A["profile"], "LC");
    EXPECT_EQ(Audio, "mp4a.40.2");
  }
}

// The page Page with the source line of File left out.
void WithoutSource(const std::string& Page, const std::string& File, const std::string& Result) {
  std::string Html = ReadFile(Page);
  const size_t At = Html.find("<source src=\"" + File + "\"");
  ASSERT_NE(At, std::string::npos) << File << " not in\n" << Html;
  Html.erase(At, Html.find("/>", At) + 2 - At);
  std::ofstream(Result, std::ios::binary) << Html;
}

}  // namespace

TEST(HostBrowser, TheModernFileIsListedFirstWithItsCodecsAndPlaysToTheEndElseTheMp4) {
  if (TestSupport::THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";
  TTempFolder Folder;
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 2.0;
  Recipe.Width = 320;
  Recipe.Height = 240;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Folder / "clip.mkv", Recipe);
  struct TCase {
    std::vector<std::string> Flags;  // besides the source and the page
    std::string Page, Modern, Mime;
  };
  const std::vector<TCase> Cases = {
      {{}, "p.html", "p.files/clip.av1.mp4", "video/mp4"},  // the default formats: MP4 and AV1
      {{"--vp9", "--mp4"}, "v.html", "v.files/clip.vp9.webm", "video/webm"},
  };
  TestSupport::THeadlessChromium Browser(Folder / "chromium-profile");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Page);
    std::vector<std::string> Arguments = {"publish", "clip.mkv", "--html", Case.Page};
    Arguments.insert(Arguments.end(), Case.Flags.begin(), Case.Flags.end());
    ExpectSuccess(RunHost(Arguments, Folder.Path().string()), {"Published: " + (Folder / Case.Page)});
    const std::string Mp4 = Case.Page.substr(0, 1) + ".files/clip.mp4";
    std::set<std::string> Media;
    for (const fs::directory_entry& Entry :
         fs::directory_iterator(Folder / (Case.Page.substr(0, 1) + ".files")))
      if (Entry.path().extension() == ".mp4" || Entry.path().extension() == ".webm" ||
          Entry.path().extension() == ".jpg")
        Media.insert(Entry.path().filename().string());
    EXPECT_EQ(Media,
              (std::set<std::string>{"clip.jpg", "clip.mp4", fs::path(Case.Modern).filename().string()}));

    Browser.Open("file://" + (Folder / Case.Page));
    const nlohmann::json Result = Browser.Evaluate(PlayToTheEnd());
    SCOPED_TRACE(Result.dump(2));
    // The modern file first, then the MP4, each typed with the codecs of its streams.
    ASSERT_EQ(Result["sources"].size(), 2u);
    for (const auto& [Index, File, Mime] :
         {std::tuple{0, Case.Modern, Case.Mime}, std::tuple{1, Mp4, std::string("video/mp4")}}) {
      const nlohmann::json& Source = Result["sources"][Index];
      EXPECT_EQ(Source["src"], File);
      const std::string Type = Source["type"];
      const std::string Prefix = Mime + "; codecs=\"";
      ASSERT_EQ(Type.rfind(Prefix, 0), 0u) << Type;
      ASSERT_EQ(Type.back(), '"') << Type;
      ExpectCodecsOf(Folder / File, Type.substr(Prefix.size(), Type.size() - Prefix.size() - 1));
      EXPECT_EQ(Source["canPlay"], "probably") << File;
    }
    // The browser takes the modern file and plays it to its end, inline with its controls.
    EXPECT_EQ(Result["controls"], true);
    EXPECT_EQ(Result["playsinline"], true);
    EXPECT_EQ(Result.value("ended", false), true);
    EXPECT_EQ(Result["error"], 0);
    EXPECT_EQ(Result.value("src", ""), "file://" + (Folder / Case.Modern));
    EXPECT_NEAR(Result.value("time", 0.0), 2.0, 0.1);
    EXPECT_EQ(Result.value("width", 0), 320);
    EXPECT_EQ(Result.value("height", 0), 240);
    EXPECT_GT(Result.value("frames", 0), 25);

    // Without the modern source the MP4 plays.
    const std::string Fallback = Folder / ("fallback-" + Case.Page);
    WithoutSource(Folder / Case.Page, Case.Modern, Fallback);
    Browser.Open("file://" + Fallback);
    const nlohmann::json Played = Browser.Evaluate(PlayToTheEnd());
    EXPECT_EQ(Played["sources"].size(), 1u) << Played;
    EXPECT_EQ(Played.value("ended", false), true) << Played;
    EXPECT_EQ(Played.value("src", ""), "file://" + (Folder / Mp4)) << Played;
    EXPECT_NEAR(Played.value("time", 0.0), 2.0, 0.1) << Played;
  }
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
  const std::string Drawn = PlayToTheEnd(R"(      try {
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
      } catch (error) { result.failed = String(error); })");
  for (const std::string Copy : {"--no-copy", "--copy"}) {
    SCOPED_TRACE(Copy);
    const std::string Page = "p" + Copy + ".html";
    ExpectSuccess(RunHost({"publish", "phone.mp4", "--html", Page, "--mp4", Copy}, Folder.Path().string()),
                  {"Published: " + (Folder / Page)});
    TestSupport::THeadlessChromium Browser(Folder / ("chromium-profile" + Copy));
    Browser.Open("file://" + (Folder / Page));
    const nlohmann::json Result = Browser.Evaluate(Drawn);
    ASSERT_FALSE(Result.contains("failed")) << Result.dump().substr(0, 400);
    EXPECT_EQ(Result["error"], 0);
    EXPECT_EQ(Result.value("width", 0), 240);
    EXPECT_EQ(Result.value("height", 0), 320);
    EXPECT_LT(Result.value("boxWidth", 0.0), Result.value("boxHeight", 0.0));
    const std::vector<uint8_t> Luma = Result["luma"].get<std::vector<uint8_t>>();
    ASSERT_EQ(Luma.size(), 240u * 320u);
    EXPECT_GE(TestSupport::ReadFrameNumber(Luma.data(), 240, 240, 320), 7) << "not upright, or not played";
  }
}
