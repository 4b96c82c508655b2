// Real publications: the files of the media folder decoded back and measured.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "Html5/Html5Host.h"
#include "Support/TestMedia.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
namespace fs = std::filesystem;

// The length of the sound of Path, seconds.
double SoundLength(const std::string& Path) {
  return TestSupport::ProbeMedia(Path).First("audio")->DecodedDuration;
}

// The codecs of Path, its frame size, its frames by their numbers, and the length of its sound (within
// about one audio packet).
void ExpectMedia(const std::string& Path, const std::string& VideoCodec, const std::string& AudioCodec,
                 int Width, int Height, int Frames, int FirstNumber, double Sound) {
  SCOPED_TRACE(Path);
  const TestSupport::TMediaFacts Facts = TestSupport::ProbeMedia(Path);
  ASSERT_EQ(Facts.Count("video"), 1);
  ASSERT_EQ(Facts.Count("audio"), 1);
  const TestSupport::TStreamFacts& Video = *Facts.First("video");
  EXPECT_EQ(Video.Codec, VideoCodec);
  EXPECT_EQ(Video.Width, Width);
  EXPECT_EQ(Video.Height, Height);
  EXPECT_EQ(Video.FrameCount, Frames);
  const TestSupport::TStreamFacts& Audio = *Facts.First("audio");
  EXPECT_EQ(Audio.Codec, AudioCodec);
  EXPECT_NEAR(Audio.DecodedDuration, Sound, 0.03);
  std::vector<int> Numbers, Expected;
  for (const TestSupport::TDecodedFrame& Frame : TestSupport::DecodeVideoFrames(Path))
    Numbers.push_back(Frame.Number);
  for (int I = 0; I < Frames; ++I) Expected.push_back(FirstNumber + I);
  EXPECT_EQ(Numbers, Expected);
}

void ExpectPoster(const std::string& Path, int Width, int Height, int Number) {
  const Rtl::TBitmap Poster = ReadJpeg(Path);
  ASSERT_FALSE(Poster.Empty()) << Path;
  EXPECT_EQ(Poster.Width(), Width);
  EXPECT_EQ(Poster.Height(), Height);
  EXPECT_EQ(TestSupport::ReadFrameNumber(Poster), Number);
}

// Runs the job on a thread of its own until it has ended; the messages Window received (if given).
std::vector<THostMessage> RunJob(const THtml5Config& Config, THostWindow* Window = nullptr) {
  THtml5ConvertThread Thread;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  // The posted texts live as long as the thread object: the host reads its window first.
  return Window != nullptr ? Window->Messages() : std::vector<THostMessage>{};
}

TEST(Html5Publish, A720pSourceWithSoundInEveryFormat) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  ZiVovarivo::TLog Log;
  const std::string Source = MakeSource(Folder, "source.mov", 1280, 720);
  const double Sound = SoundLength(Source);
  THtml5Config Config = JobConfig(Folder, Source, Window.Handle);
  Config.MP4 = Config.OGV = Config.WebM = true;
  Config.Controls = Config.AutoPlay = true;
  Config.PosterPTS = 13 * 40'000;  // the frame numbered 13
  Config.Log = &Log;
  const std::vector<THostMessage> Messages = RunJob(Config, &Window);
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages.back().Msg, static_cast<WinApi::UINT>(kFinish));
  EXPECT_TRUE(OfKind(Messages, kError).empty());

  const std::string Media = MediaFolder(Folder);
  EXPECT_EQ(FileNames(Media), (std::vector<std::string>{".htaccess", "clip.jpg", "clip.mp4", "clip.ogv",
                                                        "clip.webm", "fullscreen.png", "html5ext.js"}));
  EXPECT_TRUE(fs::exists(Folder / "intro.html"));
  ExpectMedia(Media + "clip.mp4", "h264", "aac", 1280, 720, 25, 0, Sound);
  ExpectMedia(Media + "clip.ogv", "theora", "vorbis", 1280, 720, 25, 0, Sound);
  ExpectMedia(Media + "clip.webm", "vp8", "vorbis", 1280, 720, 25, 0, Sound);
  ExpectPoster(Media + "clip.jpg", 1280, 720, 13);

  // The MP4 has its index in front (fast start), so a browser can play it while it loads.
  const std::vector<std::string> Boxes = Mp4Boxes(Media + "clip.mp4");
  const auto Moov = std::find(Boxes.begin(), Boxes.end(), "moov");
  const auto Mdat = std::find(Boxes.begin(), Boxes.end(), "mdat");
  ASSERT_NE(Moov, Boxes.end());
  ASSERT_NE(Mdat, Boxes.end());
  EXPECT_LT(Moov, Mdat);

  EXPECT_TRUE(
      InOrder(LogLines(Log),
              {"THtml5ConvertThread.SafeExecute...", "THtml5ConvertThread.StartConvert", "Convert to mp4...",
               "SetOutputFile", "Convert to ogv...", "SetOutputFile", "Convert to webm...", "SetOutputFile",
               "Copy Resource Files", "Make Html File", "GetFileText video.txt", "GetFileText html.txt",
               "Save html file...", "Save html file...end", "THtml5Converter.Destroy",
               "THtml5Converter.Destroy end", "THtml5ConvertThread.SafeExecute...end"}));
}

// The record's trailing fields: an AV1 and a VP9 file with Opus, each frame of the source in each, listed
// before the MP4 on the page and typed, like the MP4 then, with the codecs of the streams as written.
TEST(Html5Publish, ModernFilesWithOpusListedFirstWithTheirCodecs) {
  TTempFolder Folder;
  THostWindow Window;
  const std::string Source = MakeSource(Folder, "source.mov", 320, 240);
  const double Sound = SoundLength(Source);
  THtml5Config Config = JobConfig(Folder, Source, Window.Handle);
  Config.MP4 = Config.WebM = Config.AV1 = Config.VP9 = true;
  const std::vector<THostMessage> Messages = RunJob(Config, &Window);
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages.back().Msg, static_cast<WinApi::UINT>(kFinish));
  EXPECT_TRUE(OfKind(Messages, kError).empty());

  const std::string Media = MediaFolder(Folder);
  EXPECT_EQ(FileNames(Media), (std::vector<std::string>{".htaccess", "clip.av1.mp4", "clip.jpg", "clip.mp4",
                                                        "clip.vp9.webm", "clip.webm"}));
  ExpectMedia(Media + "clip.av1.mp4", "av1", "opus", 320, 240, 25, 0, Sound);
  ExpectMedia(Media + "clip.vp9.webm", "vp9", "opus", 320, 240, 25, 0, Sound);
  ExpectMedia(Media + "clip.mp4", "h264", "aac", 320, 240, 25, 0, Sound);
  // The AV1 file in MP4 has its index in front too.
  const std::vector<std::string> Boxes = Mp4Boxes(Media + "clip.av1.mp4");
  EXPECT_LT(std::find(Boxes.begin(), Boxes.end(), "moov"), std::find(Boxes.begin(), Boxes.end(), "mdat"));

  // 320x240 at 25 frames a second: AV1 level 2.0 and 8 bits; VP9 profile 0, level 2.0, 8 bits; H.264 as
  // the encoder's configuration record says (the host's tests compare each with what ffprobe reads).
  const std::string Page = ReadFile(Folder / "intro.html");
  const std::string Sources = Page.substr(Page.find("<source"), Page.rfind("/>") + 2 - Page.find("<source"));
  const std::regex Expected(
      "<source src=\"intro.files/clip.av1.mp4\" type='video/mp4; codecs=\"av01.0.00M.08, opus\"' />\r\n"
      "<source src=\"intro.files/clip.vp9.webm\" type='video/webm; codecs=\"vp09.00.20.08, opus\"' />\r\n"
      "<source src=\"intro.files/clip.mp4\" type='video/mp4; codecs=\"avc1.[0-9A-F]{6}, mp4a.40.2\"' />\r\n"
      "<source src=\"intro.files/clip.webm\" type=\"video/webm\" />");
  EXPECT_TRUE(std::regex_match(Sources, Expected)) << Sources;
}

// The clip's part of the source at the custom size; the poster time is pulled into the clip. The source
// is 322 pixels wide (not a multiple of 4), so its frame is taken at 32 bits per pixel.
TEST(Html5Publish, AClipAtACustomSize) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder, "source.mov", 322, 240, 2.0), Window.Handle);
  Config.MP4 = Config.WebM = true;
  Config.ClipStart = 400'000;  // frame 10
  Config.ClipEnd = 1'200'000;  // up to frame 29
  Config.PosterPTS = 100'000;  // before the clip: its first frame
  Config.CustomSize = true;
  Config.Width = 160;
  Config.Height = 120;
  ASSERT_EQ(OfKind(RunJob(Config, &Window), kFinish).size(), 1u);

  const std::string Media = MediaFolder(Folder);
  ExpectMedia(Media + "clip.mp4", "h264", "aac", 160, 120, 20, 10, 0.8);
  ExpectMedia(Media + "clip.webm", "vp8", "vorbis", 160, 120, 20, 10, 0.8);
  ExpectPoster(Media + "clip.jpg", 160, 120, 10);
  const std::string Page = ReadFile(Folder / "intro.html");
  EXPECT_NE(Page.find("<video width=\"160\" height=\"120\""), std::string::npos);
}

// A source whose pixels are not square is published at the size it is shown at, in square pixels: the
// transcodes, the poster and the page's box all take that one size.
TEST(Html5Publish, ASourceWithWideOrTallPixelsIsPublishedAsShown) {
  struct TCase {
    int Width, Height, AspectNum, AspectDen;
    int ShownWidth;
  };
  const std::vector<TCase> Cases = {
      {640, 480, 4, 3, 854},  // 4:3 stored, 16:9 on screen
      {320, 240, 1, 2, 160},  // tall pixels
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Width) + "x" + std::to_string(Case.Height));
    TTempFolder Folder;
    TestSupport::TMediaRecipe Recipe;
    Recipe.Width = Case.Width;
    Recipe.Height = Case.Height;
    Recipe.SampleAspectNum = Case.AspectNum;
    Recipe.SampleAspectDen = Case.AspectDen;
    Recipe.Duration = 0.4;
    Recipe.Audio = true;
    TestSupport::MakeMedia(Folder / "source.mov", Recipe);
    ASSERT_EQ(TestSupport::FFprobe(Folder / "source.mov")["streams"][0]["sample_aspect_ratio"],
              std::to_string(Case.AspectNum) + ":" + std::to_string(Case.AspectDen));
    THtml5Config Config = JobConfig(Folder, Folder / "source.mov", 0);
    Config.MP4 = Config.WebM = true;
    RunJob(Config);

    const std::string Media = MediaFolder(Folder);
    for (const std::string Name : {"clip.mp4", "clip.webm"}) {
      ExpectMedia(Media + Name, Name == "clip.mp4" ? "h264" : "vp8", Name == "clip.mp4" ? "aac" : "vorbis",
                  Case.ShownWidth, Case.Height, 10, 0, SoundLength(Folder / "source.mov"));
      const nlohmann::json Stream = TestSupport::FFprobe(Media + Name)["streams"][0];
      EXPECT_EQ(Stream.value("sample_aspect_ratio", "1:1"), "1:1") << Name;
    }
    ExpectPoster(Media + "clip.jpg", Case.ShownWidth, Case.Height, 0);
    const std::string Box = "<video width=\"" + std::to_string(Case.ShownWidth) + "\" height=\"" +
                            std::to_string(Case.Height) + "\"";
    EXPECT_NE(ReadFile(Folder / "intro.html").find(Box), std::string::npos);
  }
}

TEST(Html5Publish, PosterTimesAreKeptInsideThePublishedPart) {
  struct TCase {
    int64_t ClipStart, ClipEnd, PosterPTS;
    int Number;
  };
  const std::vector<TCase> Cases = {
      {0, 0, 0, 0},                         // the first frame
      {0, 0, -500'000, 0},                  // negative: as 0
      {0, 0, 520'000, 13},                  // inside the source
      {400'000, 800'000, 600'000, 15},      // inside the clip: kept
      {400'000, 800'000, 900'000, 20},      // after the clip: its end
      {400'000, 0, 0, 10},                  // only a start: the clip's start
      {0, 0, 10'000'000, 24},               // beyond the end: the frame at the end
      {400'000, 5'000'000, 9'000'000, 24},  // a clip end beyond the source: the source's end
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.ClipStart) + ".." + std::to_string(Case.ClipEnd) + " @" +
                 std::to_string(Case.PosterPTS));
    TTempFolder Folder;
    ZiVovarivo::TLog Log;
    THtml5Config Config = JobConfig(Folder, MakeSource(Folder), 0);
    Config.ClipStart = Case.ClipStart;
    Config.ClipEnd = Case.ClipEnd;
    Config.PosterPTS = Case.PosterPTS;
    Config.Log = &Log;
    RunJob(Config);  // no format: the poster and the page only
    ExpectPoster(MediaFolder(Folder) + "clip.jpg", 320, 240, Case.Number);
    EXPECT_TRUE(fs::exists(Folder / "intro.html"));
  }
}

// The source already has the format and no clip is asked for: a plain copy, no encoder run, no step.
TEST(Html5Publish, ASourceInTheFormatIsCopied) {
  struct TCase {
    std::string Source;
    ZaZorivOD::TVideoFormat Format;
    bool MP4, OGV, WebM;
    std::string Output;
  };
  const std::vector<TCase> Cases = {
      {"source.webm", ZaZorivOD::vfWebM, false, false, true, "clip.webm"},
      {"source.mp4", ZaZorivOD::vfMP4, true, false, false, "clip.mp4"},
      {"source.ogv", ZaZorivOD::vfOGV, false, true, false, "clip.ogv"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Source);
    TTempFolder Folder;
    THostWindow Window(ReadOnItsThread);
    ZiVovarivo::TLog Log;
    THtml5Config Config = JobConfig(Folder, MakeSource(Folder, Case.Source), Window.Handle);
    Config.InputFormat = Case.Format;
    Config.MP4 = Case.MP4;
    Config.OGV = Case.OGV;
    Config.WebM = Case.WebM;
    Config.Log = &Log;
    {
      THtml5Converter Worker;  // driven directly, to see its step count
      Worker.Config = Config;
      Worker.StartConvert();
      EXPECT_EQ(Worker.StepCount, 0);
      EXPECT_EQ(Worker.CurrentStep, 0);
    }
    EXPECT_EQ(ReadFile(MediaFolder(Folder) + Case.Output), ReadFile(Folder / Case.Source));
    const std::vector<std::string> Lines = LogLines(Log);
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), "SetOutputFile"), 0);
    // Only the first progress message, then the finish.
    const std::vector<THostMessage> Messages = Window.Messages();
    ASSERT_EQ(Messages.size(), 2u);
    EXPECT_EQ(Messages[0].Msg, static_cast<WinApi::UINT>(kProgress));
    EXPECT_EQ(Messages[0].WParam, 0u);
    EXPECT_EQ(Messages[1].Msg, static_cast<WinApi::UINT>(kFinish));
  }
}

// The same source with a clip is encoded.
TEST(Html5Publish, ASourceInTheFormatIsEncodedForAClip) {
  TTempFolder Folder;
  ZiVovarivo::TLog Log;
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder, "source.mp4"), 0);
  Config.InputFormat = ZaZorivOD::vfMP4;
  Config.MP4 = true;
  Config.ClipEnd = 600'000;
  Config.Log = &Log;
  RunJob(Config);
  ExpectMedia(MediaFolder(Folder) + "clip.mp4", "h264", "aac", 320, 240, 15, 0, 0.6);
  EXPECT_TRUE(InOrder(LogLines(Log), {"Convert to mp4...", "SetOutputFile", "Make Html File"}));
}

// A clip that ends before it starts reaches the encoder as a negative length, which it refuses.
TEST(Html5Publish, AClipThatEndsBeforeItStartsIsRefused) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder), Window.Handle);
  Config.MP4 = Config.WebM = true;
  Config.ClipStart = 800'000;
  Config.ClipEnd = 400'000;
  const std::vector<THostMessage> Messages = RunJob(Config, &Window);
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0].Msg, static_cast<WinApi::UINT>(kProgress));
  EXPECT_EQ(Messages[1].Msg, static_cast<WinApi::UINT>(kError));
  const std::string Text = Rtl::WideToUtf8(Messages[1].Text);
  EXPECT_EQ(Text.rfind("SetOutputFile error: ", 0), 0u) << Text;
  EXPECT_EQ(FileNames(MediaFolder(Folder)), std::vector<std::string>{"clip.jpg"});
  EXPECT_FALSE(fs::exists(Folder / "intro.html"));
}

// The Flash fallback plays the MP4 file, so it is made also when MP4 itself is not asked for.
TEST(Html5Publish, FlashAloneMakesTheMp4) {
  TTempFolder Folder;
  ZiVovarivo::TLog Log;
  const std::string Source = MakeSource(Folder);
  THtml5Config Config = JobConfig(Folder, Source, 0);
  Config.Flash = true;
  Config.Log = &Log;
  RunJob(Config);
  EXPECT_EQ(FileNames(MediaFolder(Folder)),
            (std::vector<std::string>{".htaccess", "clip.jpg", "clip.mp4", "flashfox.swf"}));
  ExpectMedia(MediaFolder(Folder) + "clip.mp4", "h264", "aac", 320, 240, 25, 0, SoundLength(Source));
  EXPECT_TRUE(InOrder(LogLines(Log), {"Convert to mp4...", "SetOutputFile", "Copy Resource Files",
                                      "GetFileText flash.txt", "GetFileText html.txt"}));
  const std::string Page = ReadFile(Folder / "intro.html");
  EXPECT_NE(Page.find("<object type=\"application/x-shockwave-flash\" data=\"intro.files/flashfox.swf\""),
            std::string::npos);
  EXPECT_EQ(Page.find("<video"), std::string::npos);
}

// No format at all: the poster, the support files and the page; the finish follows the first progress.
TEST(Html5Publish, NoFormatStillMakesThePosterAndThePage) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder), Window.Handle);
  const std::vector<THostMessage> Messages = RunJob(Config, &Window);
  EXPECT_EQ(FileNames(MediaFolder(Folder)), (std::vector<std::string>{".htaccess", "clip.jpg"}));
  EXPECT_TRUE(fs::exists(Folder / "intro.html"));
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0].Msg, static_cast<WinApi::UINT>(kProgress));
  EXPECT_EQ(Messages[1].Msg, static_cast<WinApi::UINT>(kFinish));
}

TEST(Html5Publish, TheSourceIsDeletedAfterTheFinishedPageWhenAsked) {
  TTempFolder Folder;
  ZiVovarivo::TLog Log;
  const std::string Source = MakeSource(Folder);
  const double Sound = SoundLength(Source);
  THtml5Config Config = JobConfig(Folder, Source, 0);
  Config.WebM = true;
  Config.DeleteInput = true;
  Config.Log = &Log;
  RunJob(Config);
  EXPECT_FALSE(fs::exists(Folder / "source.mov"));
  ExpectMedia(MediaFolder(Folder) + "clip.webm", "vp8", "vorbis", 320, 240, 25, 0, Sound);
  EXPECT_TRUE(fs::exists(Folder / "intro.html"));
}

}  // namespace
}  // namespace VaDirozEv
