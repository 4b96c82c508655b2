// vadirozev demo: a 10 s test video made with the pack (a moving picture and a tone), published with the
// default formats (MP4 and AV1), a poster and controls; the page is shown in headless chromium and its
// screenshot kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Chromium.h"
#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

using namespace HostTest;
namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& Text) {
  return "'" + Text + "'";
}

// The luma of the frame at Seconds, by ffmpeg itself.
std::string GrayFrame(const std::string& Video, double Seconds, const std::string& Scratch) {
  const THostResult Result =
      RunCommand("ffmpeg -v error -y -ss " + std::to_string(Seconds) + " -i " + Quote(Video) +
                 " -frames:v 1 -f rawvideo -pix_fmt gray " + Quote(Scratch));
  EXPECT_EQ(Result.Status, 0) << Result.Out;
  return ReadFile(Scratch);
}

// The share of pixels whose luma differs by more than 16 between two frames.
double ChangedShare(const std::string& A, const std::string& B) {
  if (A.size() != B.size() || A.empty()) return 0;
  size_t Changed = 0;
  for (size_t I = 0; I < A.size(); ++I)
    if (std::abs(static_cast<uint8_t>(A[I]) - static_cast<uint8_t>(B[I])) > 16) ++Changed;
  return static_cast<double>(Changed) / A.size();
}

void ExpectDemoSource(const std::string& Source, const std::string& Scratch) {
  const TestSupport::TStreamFacts Video = StreamOf(Source, "video");
  EXPECT_EQ(Video.Width, 640);
  EXPECT_EQ(Video.Height, 360);
  EXPECT_NEAR(Video.DecodedDuration, 10.0, 0.1);
  EXPECT_NEAR(StreamOf(Source, "audio").DecodedDuration, 10.0, 0.1);
  // The picture moves: frames a second apart differ, and so do frames late in the video.
  EXPECT_GT(ChangedShare(GrayFrame(Source, 1.0, Scratch), GrayFrame(Source, 2.0, Scratch)), 0.01);
  EXPECT_GT(ChangedShare(GrayFrame(Source, 8.0, Scratch), GrayFrame(Source, 9.5, Scratch)), 0.01);
  // The tone: 440 Hz, with a beep of 880 Hz at the start of each second.
  const std::vector<int16_t> Pcm = TestSupport::DecodeAudio(Source);
  for (const double Second : {0.0, 4.0, 9.0}) {
    EXPECT_GT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 440, Second + 0.3, 0.5), 0.2) << Second;
    EXPECT_GT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 880, Second + 0.01, 0.08), 0.2) << Second;
    EXPECT_LT(TestSupport::ToneLevel(Pcm, 2, 0, 44100, 880, Second + 0.3, 0.5), 0.05) << Second;
  }
}

}  // namespace

TEST(HostDemo, MakesAMovingToneVideoAndPublishesItWithTheDefaultFormats) {
  TTempFolder Folder;
  const std::string Dir = Folder / "demo";
  const std::string Page = Dir + "/index.html";
  const THostResult Result = RunHost({"demo", Dir});
  ExpectSuccess(Result, {"Demo page: " + Page});
  ExpectDemoSource(Dir + "/demo-source.mkv", Folder / "frame.gray");

  const std::string Media = Dir + "/index.files/";
  for (const auto& [File, Codec] : {std::pair{"demo.av1.mp4", "av1"}, std::pair{"demo.mp4", "h264"}}) {
    const TestSupport::TStreamFacts Video = StreamOf(Media + File, "video");
    EXPECT_EQ(Video.Codec, Codec) << File;
    EXPECT_EQ(Video.Width, 640) << File;
    EXPECT_NEAR(Video.DecodedDuration, 10.0, 0.15) << File;
    EXPECT_NEAR(StreamOf(Media + File, "audio").DecodedDuration, 10.0, 0.15) << File;
  }
  EXPECT_EQ(TestSupport::DecodeVideoFrames(Media + "demo.jpg").size(), 1u);
  const std::string Html = ReadFile(Page);
  for (const std::string Text : {"index.files/demo.av1.mp4", "index.files/demo.mp4", "index.files/demo.jpg",
                                 "controls", "VaDirozEv demo"})
    EXPECT_NE(Html.find(Text), std::string::npos) << Text << " not in\n" << Html;
  EXPECT_FALSE(fs::exists(Media + "demo.ogv"));
  EXPECT_FALSE(fs::exists(Media + "demo.webm"));
  EXPECT_EQ(Html.find("shockwave"), std::string::npos) << Html;

  // The page in a real browser, kept beside the build as an artefact.
  const std::string Artefacts = std::string(VADIROZEV_BINARY_DIR) + "/artefacts";
  fs::create_directories(Artefacts);
  const std::string Png = Artefacts + "/demo-page.png";
  fs::remove(Png);
  {
    TestSupport::THeadlessChromium Browser(Folder / "chromium-profile");
    Browser.Picture("file://" + Page, 1000, 700, Png);
  }
  int Width = 0, Height = 0, Channels = 0;
  stbi_uc* Pixels = stbi_load(Png.c_str(), &Width, &Height, &Channels, 3);
  ASSERT_NE(Pixels, nullptr) << Png;
  EXPECT_EQ(Width, 1000);
  EXPECT_EQ(Height, 700);
  // The poster is on screen: the demo's yellow square and its dark counter band.
  size_t Yellow = 0, Dark = 0;
  for (int I = 0; I < Width * Height; ++I) {
    const stbi_uc R = Pixels[I * 3], G = Pixels[I * 3 + 1], B = Pixels[I * 3 + 2];
    if (R > 200 && G > 160 && B < 100) ++Yellow;
    if (R < 48 && G < 48 && B < 48) ++Dark;
  }
  stbi_image_free(Pixels);
  EXPECT_GT(Yellow, 2000u) << "no poster in " << Png;
  EXPECT_GT(Dark, 20000u) << "no poster in " << Png;
}
