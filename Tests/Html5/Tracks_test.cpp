// A publication's text tracks and seek-bar thumbnails: a Matroska source made at test time with an SRT
// stream and chapters, plus a caption file of the user's, published with a clip that starts in the middle;
// the page's track elements, the WebVTT files, and the thumbnail sheets against the decoded video (the
// ffmpeg tool's psnr filter and the frame numbers the pictures carry). In chromium, the page's textTracks
// hold the tracks with their languages, and the cue at a chosen time shows its text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "Html5/Html5Host.h"
#include "Modules/VideoEx/Html5Tracks.h"
#include "Support/Chromium.h"
#include "Support/HttpServer.h"
#include "Support/TestMedia.h"
#include "Support/Tools.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
using TestSupport::RunFFmpeg;
using TestSupport::RunTool;
using TestSupport::ShellQuoted;

// The source's own subtitles (German) and the user's caption file (English), in source time.
const char* const SourceSrt =
    "1\n00:00:00,200 --> 00:00:00,800\nVorher\n\n"
    "2\n00:00:01,500 --> 00:00:02,500\nMitten <i>drin</i>\n\n"
    "3\n00:00:03,800 --> 00:00:04,000\nDanach\n";
const char* const UserSrt =
    "1\n00:00:00,500 --> 00:00:01,400\nStarts before the clip\n\n"
    "2\n00:00:02,000 --> 00:00:03,000\nTom & Jerry, 1 < 2\n\n"
    "3\n00:00:03,600 --> 00:00:03,900\nAfter the clip\n";
const char* const SourceChapters =
    ";FFMETADATA1\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Opening\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=2800\ntitle=Tom & <Jerry>\n"
    "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2800\nEND=4000\ntitle=Closing\n";

constexpr int64_t ClipStart = 1'000'000, ClipEnd = 3'500'000;
constexpr int64_t ThumbnailEvery = 500'000;

// A 4 s Matroska source, 320 x 240 at 25 fps, with a German SRT stream and three chapters; without
// sound, so that its timeline starts at 0 and the source's times are the published ones plus the clip's
// start.
std::string MakeSourceWithTracks(const TTempFolder& Folder) {
  const std::string Plain = MakeSource(Folder, "plain.mov", 320, 240, 4.0);
  WriteFile(Folder / "source.srt", SourceSrt);
  WriteFile(Folder / "chapters.txt", SourceChapters);
  const std::string Source = Folder / "source.mkv";
  RunFFmpeg("-i " + ShellQuoted(Plain) + " -i " + ShellQuoted(Folder / "source.srt") + " -f ffmetadata -i " +
            ShellQuoted(Folder / "chapters.txt") +
            " -map 0:v -map 1 -map_chapters 2 -c:v copy -c:s srt -metadata:s:s:0 language=ger " +
            ShellQuoted(Source));
  return Source;
}

// Publishes the source with its tracks, the user's captions, thumbnails and the clip (logging to Log
// when given); the record used.
THtml5Config PublishWithTracks(const TTempFolder& Folder, ZiVovarivo::TLog* Log = nullptr) {
  THtml5Config Config = JobConfig(Folder, MakeSourceWithTracks(Folder), 0);
  WriteFile(Folder / "english.srt", UserSrt);
  Config.InputFormat = ZaZorivOD::vfMKV;
  Config.MP4 = true;
  Config.Controls = true;
  Config.ClipStart = ClipStart;
  Config.ClipEnd = ClipEnd;
  Config.Captions = {{Rtl::Utf8ToWide(Folder / "english.srt"), "en", u"English"}};
  Config.SourceCaptions = Config.SourceChapters = true;
  Config.Thumbnails = true;
  Config.ThumbnailEvery = ThumbnailEvery;
  Config.Log = Log;
  THtml5ConvertThread Thread;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  EXPECT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
  return Config;
}

struct TVttCue {
  double Start = 0, End = 0;
  std::string Text;
};

// The cues of a WebVTT file as the test reads it (mm:ss.fff or hh:mm:ss.fff times).
std::vector<TVttCue> ReadVtt(const std::string& Path) {
  const std::string Text = ReadFile(Path);
  EXPECT_EQ(Text.rfind("WEBVTT\n", 0), 0u) << Path;
  static const std::regex Timing(R"(((?:\d+:)?\d+:\d+\.\d+) --> ((?:\d+:)?\d+:\d+\.\d+)[^\n]*\n)");
  const auto Seconds = [](const std::string& Time) {
    double Total = 0;
    size_t From = 0;
    for (size_t Colon; (Colon = Time.find(':', From)) != std::string::npos; From = Colon + 1)
      Total = Total * 60 + std::stod(Time.substr(From, Colon - From));
    return Total * 60 + std::stod(Time.substr(From));
  };
  std::vector<TVttCue> Cues;
  for (std::sregex_iterator It(Text.begin(), Text.end(), Timing), End; It != End; ++It) {
    const size_t Begin = It->position() + It->length();
    const size_t Blank = Text.find("\n\n", Begin);
    Cues.push_back({Seconds((*It)[1]), Seconds((*It)[2]),
                    Text.substr(Begin, (Blank == std::string::npos ? Text.size() - 1 : Blank) - Begin)});
  }
  return Cues;
}

// The picture a thumbnail cue's text points at ("clip.thumbs1.jpg#xywh=X,Y,W,H"), which must lie inside its
// sheet; empty when it does not.
Rtl::TBitmap CutThumbnail(const std::string& Media, const std::string& CueText) {
  static const std::regex Place(R"(^(clip\.thumbs\d+\.jpg)#xywh=(\d+),(\d+),(\d+),(\d+)$)");
  std::smatch Match;
  Rtl::TBitmap Thumbnail;
  if (!std::regex_match(CueText, Match, Place)) {
    ADD_FAILURE() << CueText;
    return Thumbnail;
  }
  const Rtl::TBitmap Sheet = ReadJpeg(Media + Match[1].str());
  const int X = std::stoi(Match[2]), Y = std::stoi(Match[3]), W = std::stoi(Match[4]),
            H = std::stoi(Match[5]);
  if (Sheet.Empty() || W <= 0 || H <= 0 || X + W > Sheet.Width() || Y + H > Sheet.Height()) {
    ADD_FAILURE() << CueText << " is not inside its sheet of " << Sheet.Width() << " x " << Sheet.Height();
    return Thumbnail;
  }
  Thumbnail.SetSize(W, H, 24);
  for (int Row = 0; Row < H; ++Row)
    std::copy_n(Sheet.ScanLine(Y + Row) + X * 3, W * 3, Thumbnail.ScanLine(Row));
  return Thumbnail;
}

TEST(Html5Tracks, SourceStreamChaptersAndCaptionFileAreCutToTheClip) {
  TTempFolder Folder;
  ZiVovarivo::TLog Log;
  PublishWithTracks(Folder, &Log);
  const std::string Media = MediaFolder(Folder);

  // The user's file first, then the source's stream; times count from the clip's start, a cue that
  // crosses the start is cut to it, one that begins after the end is left out.
  struct TExpected {
    double Start, End;
    const char* Text;
  };
  const auto Expect = [](const std::vector<TVttCue>& Cues, const std::vector<TExpected>& Wanted) {
    ASSERT_EQ(Cues.size(), Wanted.size());
    for (size_t I = 0; I < Wanted.size(); ++I) {
      EXPECT_NEAR(Cues[I].Start, Wanted[I].Start, 0.0015) << I;
      EXPECT_NEAR(Cues[I].End, Wanted[I].End, 0.0015) << I;
      EXPECT_EQ(Cues[I].Text, Wanted[I].Text) << I;
    }
  };
  Expect(ReadVtt(Media + "clip.captions1.vtt"),
         {{0.0, 0.4, "Starts before the clip"}, {1.0, 2.0, "Tom &amp; Jerry, 1 &lt; 2"}});
  Expect(ReadVtt(Media + "clip.captions2.vtt"), {{0.5, 1.5, "Mitten <i>drin</i>"}});
  Expect(ReadVtt(Media + "clip.chapters.vtt"),
         {{0.0, 0.5, "Opening"}, {0.5, 1.8, "Tom &amp; &lt;Jerry&gt;"}, {1.8, 2.5, "Closing"}});

  // The page names each track once, the English one first; no track is the default unless asked.
  const std::string Page = ReadFile(Folder / "intro.html");
  EXPECT_NE(Page.find("<track kind=\"subtitles\" src=\"intro.files/clip.captions1.vtt\" srclang=\"en\" "
                      "label=\"English\" />"),
            std::string::npos)
      << Page;
  EXPECT_NE(Page.find("<track kind=\"subtitles\" src=\"intro.files/clip.captions2.vtt\" srclang=\"de\" "
                      "label=\"de\" />"),
            std::string::npos)
      << Page;
  EXPECT_NE(Page.find("<track kind=\"chapters\" src=\"intro.files/clip.chapters.vtt\" label=\"Chapters\" />"),
            std::string::npos)
      << Page;
  EXPECT_NE(Page.find("<track kind=\"metadata\" src=\"intro.files/clip.thumbs.vtt\" label=\"thumbnails\" />"),
            std::string::npos)
      << Page;
  EXPECT_EQ(Page.find(" default"), std::string::npos);
  // The media folder holds the files the page uses and nothing else: no temporary left over, no empty
  // caption file for a stream the source does not have.
  EXPECT_EQ(FileNames(Media),
            (std::vector<std::string>{".htaccess", "clip.captions1.vtt", "clip.captions2.vtt",
                                      "clip.chapters.vtt", "clip.jpg", "clip.mp4", "clip.thumbs.vtt",
                                      "clip.thumbs1.jpg", "fullscreen.png", "html5ext.js"}));

  // The cues left out after the clip's end are noted in the job's log, each file by its name.
  const std::vector<std::string> Lines = LogLines(Log);
  for (const std::string& Notice :
       {"\"" + Folder / "english.srt" + "\": 1 cue begins past the end of the video, left out",
        std::string("The subtitle stream 1 (subrip) of the source: 1 cue begins past the end of the video, "
                    "left out")})
    EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Notice), 1) << Notice;
}

TEST(Html5Tracks, ACaptionFileThatDoesNotReadFailsTheJobBeforeAnyFileIsWritten) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder), Window.Handle);
  Config.MP4 = true;
  WriteFile(Folder / "good.srt", UserSrt);
  WriteFile(Folder / "bad.srt",
            "1\n00:00:00,500 --> 00:00:01,000\nOne\n\n2\n00:00:01,500 --> 00:00:0x,000\nTwo\n");
  Config.Captions = {{Rtl::Utf8ToWide(Folder / "good.srt"), "en", u""},
                     {Rtl::Utf8ToWide(Folder / "bad.srt"), "fr", u""}};
  THtml5ConvertThread Thread;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  EXPECT_EQ(Rtl::WideToUtf8(Thread.ErrMsg).rfind("\"" + Folder / "bad.srt" + "\", line 6:", 0), 0u)
      << Rtl::WideToUtf8(Thread.ErrMsg);
  EXPECT_EQ(OfKind(Window.Messages(), kError).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(Folder / "intro.html"));
  EXPECT_TRUE(FileNames(MediaFolder(Folder)).empty());
}

// An MP4 source's mov_text stream becomes a track; a publication without an MP4 run (WebM alone) takes its
// thumbnails from a decode of their own, which shows the same frames.
TEST(Html5Tracks, MovTextAndThumbnailsWithoutAnMp4Run) {
  TTempFolder Folder;
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 2.0;
  TestSupport::MakeMedia(Folder / "plain.mp4", Recipe);
  WriteFile(Folder / "talk.srt", "1\n00:00:00,500 --> 00:00:01,500\nBonjour & salut\n");
  RunFFmpeg("-i " + ShellQuoted(Folder / "plain.mp4") + " -i " + ShellQuoted(Folder / "talk.srt") +
            " -map 0 -map 1 -c:v copy -c:s mov_text -metadata:s:s:0 language=fre " +
            ShellQuoted(Folder / "source.mp4"));
  THtml5Config Config = JobConfig(Folder, Folder / "source.mp4", 0);
  Config.InputFormat = ZaZorivOD::vfMP4;
  Config.WebM = true;
  Config.SourceCaptions = true;
  Config.Thumbnails = true;
  Config.ThumbnailEvery = ThumbnailEvery;
  THtml5ConvertThread Thread;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
  const std::string Media = MediaFolder(Folder);
  EXPECT_EQ(ReadFile(Media + "clip.captions1.vtt"),
            "WEBVTT\n\n00:00.500 --> 00:01.500\nBonjour &amp; salut\n");
  EXPECT_NE(ReadFile(Folder / "intro.html").find("srclang=\"fr\""), std::string::npos);
  // 2 s, one every 0.5 s, each the first frame at or after its time.
  const std::vector<TVttCue> Cues = ReadVtt(Media + "clip.thumbs.vtt");
  ASSERT_EQ(Cues.size(), 4u);
  EXPECT_NEAR(Cues.back().End, TestSupport::ProbeMedia(Media + "clip.webm").Duration, 0.05);
  for (size_t I = 0; I < Cues.size(); ++I) {
    EXPECT_DOUBLE_EQ(Cues[I].Start, 0.5 * I);
    EXPECT_EQ(TestSupport::ReadFrameNumber(CutThumbnail(Media, Cues[I].Text)),
              static_cast<int>(std::ceil(Cues[I].Start * 25 - 1e-6)))
        << Cues[I].Text;
  }
}

// A phone's portrait clip (stored landscape, turned a quarter by its display matrix) gets upright,
// portrait thumbnails from the MP4's run and from a decode of their own alike: the MP4 copied (browsers
// turn it by its matrix) or not made at all.
TEST(Html5Tracks, ThumbnailsOfATurnedSourceAreUpright) {
  TTempFolder Folder;
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 1.0;
  Recipe.Width = 320;
  Recipe.Height = 192;
  Recipe.Rotation = 90;
  TestSupport::MakeMedia(Folder / "phone.mp4", Recipe);
  struct TCase {
    const char* Name;
    ZaZorivOD::TVideoFormat Source;  // the format the record gives the source
    bool MP4, WebM;
  };
  for (const TCase& Case : {TCase{"the MP4's run", ZaZorivOD::vfMOV, true, false},
                            TCase{"the MP4 copied", ZaZorivOD::vfMP4, true, false},
                            TCase{"WebM alone", ZaZorivOD::vfMOV, false, true}}) {
    SCOPED_TRACE(Case.Name);
    THtml5Config Config = JobConfig(Folder, Folder / "phone.mp4", 0);
    Config.InputFormat = Case.Source;
    Config.MP4 = Case.MP4;
    Config.WebM = Case.WebM;
    Config.Thumbnails = true;
    Config.ThumbnailEvery = ThumbnailEvery;
    ZiVovarivo::TLog Log;
    Config.Log = &Log;
    THtml5ConvertThread Thread;
    Thread.Config = Config;
    Thread.Start();
    Thread.WaitFor();
    ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);
    // The thumbnails come from a decode of their own exactly when no MP4 is encoded.
    const std::vector<std::string> Lines = LogLines(Log);
    const bool OwnDecode = std::any_of(Lines.begin(), Lines.end(), [](const std::string& Line) {
      return Line.find("decoded once more") != std::string::npos;
    });
    EXPECT_EQ(OwnDecode, Case.Source == ZaZorivOD::vfMP4 || !Case.MP4);
    const std::vector<TVttCue> Cues = ReadVtt(MediaFolder(Folder) + "clip.thumbs.vtt");
    ASSERT_EQ(Cues.size(), 2u);
    for (const TVttCue& Cue : Cues) {
      SCOPED_TRACE(Cue.Text);
      const Rtl::TBitmap Thumbnail = CutThumbnail(MediaFolder(Folder), Cue.Text);
      // 160 px wide, as tall as the shown picture's 192 x 320 gives.
      EXPECT_EQ(Thumbnail.Width(), 160);
      EXPECT_EQ(Thumbnail.Height(), 266);
      EXPECT_EQ(TestSupport::ReadFrameNumber(Thumbnail), static_cast<int>(std::lround(Cue.Start * 25)));
    }
  }
}

// A label or a language from a source's metadata lands in the page as text only, and a file name as an
// encoded address; the first subtitles track is the default when asked, chapters never are.
TEST(Html5Tracks, TrackElementsHoldTheirTextsEscaped) {
  const std::vector<THtml5Track> Tracks = {
      {"chapters", "", "Chapters", "clip.chapters.vtt"},
      {"subtitles", "en", "\"><script>alert(1)</script>", "my clip.captions1.vtt"},
      {"subtitles", "fr", "Fran\u00e7ais & co", "clip.captions2.vtt"}};
  EXPECT_EQ(TrackElements(Tracks, "intro.files/", true),
            "\r\n<track kind=\"chapters\" src=\"intro.files/clip.chapters.vtt\" label=\"Chapters\" />"
            "\r\n<track kind=\"subtitles\" src=\"intro.files/my%20clip.captions1.vtt\" srclang=\"en\" "
            "label=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\" default />"
            "\r\n<track kind=\"subtitles\" src=\"intro.files/clip.captions2.vtt\" srclang=\"fr\" "
            "label=\"Fran\u00e7ais &amp; co\" />");
  EXPECT_EQ(TrackElements(Tracks, "intro.files/", false).find(" default"), std::string::npos);
  EXPECT_EQ(TrackElements({}, "intro.files/", true), "");
}

// Language tags as a caption's language must be written, and a stream's tag as a page's track takes it.
TEST(Html5Tracks, LanguageTags) {
  for (const char* Good : {"en", "pt-BR", "zh-Hant-TW", "sr-Latn", "es-419", "de-CH-1901", "x-klingon", "und",
                           "yue", "en-US-x-twain", "zh-cmn-Hans-CN", "sl-rozaj-biske", "en-a-bbb-x-a-ccc"})
    EXPECT_TRUE(IsLanguageTag(Good)) << Good;
  for (const char* Bad : {"", "e", "english!", "en_US", "en--US", "-en", "en-", "1en", "toolongtag", "en-US-",
                          "x", "en-a", "de-419-1901-x", "pt BR", "\"><script>"})
    EXPECT_FALSE(IsLanguageTag(Bad)) << Bad;
  const std::vector<std::pair<const char*, const char*>> Streams = {
      {"eng", "en"}, {"ger", "de"},  {"deu", "de"},  {"fre", "fr"}, {"pt-BR", "pt-BR"},
      {"", "und"},   {"qaa", "qaa"}, {"x y", "und"}, {"ENG", "en"}};
  for (const auto& [Tag, Track] : Streams) EXPECT_EQ(TrackLanguage(Tag), Track) << Tag;
}

TEST(Html5Tracks, ThumbnailsCoverTheVideoAndShowItsFrames) {
  TTempFolder Folder;
  PublishWithTracks(Folder);
  const std::string Media = MediaFolder(Folder);
  const std::string Video = Media + "clip.mp4";
  const TestSupport::TMediaFacts Facts = TestSupport::ProbeMedia(Video);
  const double Length = Facts.Duration;
  ASSERT_NEAR(Length, 2.5, 0.1);

  const std::vector<TVttCue> Cues = ReadVtt(Media + "clip.thumbs.vtt");
  ASSERT_EQ(Cues.size(), 5u);  // 2.5 s, one every 0.5 s
  // One after the other from the start to the end, without a gap.
  EXPECT_DOUBLE_EQ(Cues.front().Start, 0.0);
  for (size_t I = 1; I < Cues.size(); ++I) EXPECT_DOUBLE_EQ(Cues[I].Start, Cues[I - 1].End) << I;
  EXPECT_NEAR(Cues.back().End, Length, 0.05);

  // Every cue points into its sheet; the picture there is the video's frame at the cue's start, shrunk
  // to 160 px wide (the source is 4:3).
  const std::vector<TestSupport::TDecodedFrame> Frames = TestSupport::DecodeVideoFrames(Video);
  ASSERT_FALSE(Frames.empty());
  for (const TVttCue& Cue : Cues) {
    SCOPED_TRACE(Cue.Text);
    const Rtl::TBitmap Thumbnail = CutThumbnail(Media, Cue.Text);
    ASSERT_EQ(Thumbnail.Width(), 160);
    ASSERT_EQ(Thumbnail.Height(), 120);
    // The thumbnail of a time is the first frame at or after it.
    const auto Shown = std::find_if(
        Frames.begin(), Frames.end(),
        [&Cue](const TestSupport::TDecodedFrame& Frame) { return Frame.Time >= Cue.Start - 1e-6; });
    ASSERT_NE(Shown, Frames.end());
    EXPECT_EQ(TestSupport::ReadFrameNumber(Thumbnail), Shown->Number);
    EXPECT_EQ(Shown->Number, 25 + static_cast<int>(std::ceil(Cue.Start * 25 - 1e-6)));

    // The ffmpeg tool's measure against the decoded frame, taken by the tool at the cue's start and
    // scaled to the thumbnail's size.
    const std::string Shrunk = Folder / "thumbnail.bgr", Decoded = Folder / "frame.png";
    std::string Pixels;
    for (int Row = 0; Row < Thumbnail.Height(); ++Row)
      Pixels.append(reinterpret_cast<const char*>(Thumbnail.ScanLine(Row)), Thumbnail.Width() * 3);
    WriteFile(Shrunk, Pixels);
    RunFFmpeg("-ss " + std::to_string(Cue.Start) + " -i " + ShellQuoted(Video) +
              " -frames:v 1 -vf scale=160:120 " + ShellQuoted(Decoded));
    const TestSupport::TToolRun Psnr =
        RunTool("ffmpeg -hide_banner -nostats -f rawvideo -pix_fmt bgr24 -s 160x120 -i " +
                ShellQuoted(Shrunk) + " -i " + ShellQuoted(Decoded) + " -lavfi psnr -f null - 2>&1");
    ASSERT_EQ(Psnr.Status, 0) << Psnr.Output;
    std::smatch Average;
    ASSERT_TRUE(std::regex_search(Psnr.Output, Average, std::regex(R"(average:([0-9.]+|inf))")))
        << Psnr.Output;
    EXPECT_GT(Average[1] == "inf" ? 100.0 : std::stod(Average[1]), 30.0) << Psnr.Output;
  }
}

// Reads what the page's video has from its tracks once every track has loaded, and the text of the
// cues shown at 1.2 s.
const char* const TracksScript = R"((async () => {
  const video = document.querySelector('video');
  const elements = [...video.querySelectorAll('track')];
  elements.forEach((element) => { element.track.mode = element.kind === 'subtitles' ? 'showing' : 'hidden'; });
  await Promise.all(elements.map((element) => element.readyState === 2 ? null : new Promise((done) => {
    element.addEventListener('load', done);
    element.addEventListener('error', done);
  })));
  if (video.readyState < 1) await new Promise((done) => video.addEventListener('loadedmetadata', done));
  video.currentTime = 1.2;
  await new Promise((done) => video.addEventListener('seeked', done, { once: true }));
  const tracks = [...video.textTracks].map((track) => ({
    kind: track.kind, language: track.language, label: track.label,
    loaded: elements.find((element) => element.track === track).readyState,
    cues: track.cues ? track.cues.length : -1,
    // What the browser shows of each active cue: the cue's text as rendered, markup taken as markup.
    active: track.activeCues ? [...track.activeCues].map((cue) => cue.getCueAsHTML ? cue.getCueAsHTML().textContent : cue.text) : null,
  }));
  // The player script's keys, pressed at the video as when it has the focus: c turns the captions off;
  // n and p jump between the chapters (at 0, 0.5 and 1.8 s), p to the one before within the first 2 s
  // of a chapter.
  const key = (name) => video.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
  key('c');
  const afterC = [...video.textTracks].filter((t) => t.kind === 'subtitles').map((t) => t.mode);
  const seek = (time) => new Promise((done) => {
    video.addEventListener('seeked', done, { once: true });
    video.currentTime = time;
  });
  const jump = async (name) => {
    const seeked = new Promise((done) => video.addEventListener('seeked', done, { once: true }));
    key(name);
    await seeked;
    return video.currentTime;
  };
  const jumps = [await jump('n'), await jump('p'), await jump('p'), await jump('n'), await jump('n')];
  await seek(2.4);
  jumps.push(await jump('p'));
  // The thumbnail above the pointer while it is over the seek bar, at the bottom of the video: at 60 %
  // of the width, 1.5 s of the 2.5.
  const area = video.getBoundingClientRect();
  video.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: area.left + area.width * 0.6,
                                                    clientY: area.bottom - 20 }));
  const thumb = document.querySelector('.html5ext-thumb');
  const thumbnail = { display: thumb.style.display, position: thumb.style.backgroundPosition,
                      image: thumb.style.backgroundImage, width: thumb.style.width, height: thumb.style.height };
  video.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: area.left + area.width * 0.6,
                                                    clientY: area.top + 20 }));
  thumbnail.aboveThePicture = thumb.style.display;
  return { tracks, afterC, jumps, thumbnail, cc: !!document.querySelector('.html5ext-cc'),
           chapterList: [...document.querySelectorAll('.html5ext-chapters button')].map((b) => b.textContent) };
})())";

TEST(Html5Browser, TracksLoadAndTheirCuesShowInChromium) {
  if (TestSupport::THeadlessChromium::Executable().empty()) GTEST_SKIP() << "chromium is not installed";
  TTempFolder Folder;
  PublishWithTracks(Folder);
  TestSupport::TServedBrowser Browser(Folder.Path());
  Browser.Open(Browser.Site() + "intro.html", 1024, 768);
  const nlohmann::json Result = Browser.Evaluate(TracksScript);
  SCOPED_TRACE(Result.dump(2));
  const nlohmann::json& Tracks = Result["tracks"];
  ASSERT_EQ(Tracks.size(), 4u);
  const std::vector<std::tuple<std::string, std::string, std::string, int>> Wanted = {
      {"subtitles", "en", "English", 2},
      {"subtitles", "de", "de", 1},
      {"chapters", "", "Chapters", 3},
      {"metadata", "", "thumbnails", 5}};
  for (size_t I = 0; I < Wanted.size(); ++I) {
    const auto& [Kind, Language, Label, Cues] = Wanted[I];
    EXPECT_EQ(Tracks[I]["kind"], Kind) << I;
    EXPECT_EQ(Tracks[I]["language"], Language) << I;
    EXPECT_EQ(Tracks[I]["label"], Label) << I;
    EXPECT_EQ(Tracks[I]["loaded"], 2) << I;  // loaded, not failed
    EXPECT_EQ(Tracks[I]["cues"], Cues) << I;
  }
  // At 1.2 s of the clip: the English cue from 1.0 s with its & and < as text, the German one from 0.5 s
  // with its italics as markup, the chapter from 0.5 s, the third thumbnail.
  EXPECT_EQ(Tracks[0]["active"], nlohmann::json::array({"Tom & Jerry, 1 < 2"}));
  EXPECT_EQ(Tracks[1]["active"], nlohmann::json::array({"Mitten drin"}));
  EXPECT_EQ(Tracks[2]["active"], nlohmann::json::array({"Tom & <Jerry>"}));
  EXPECT_EQ(Tracks[3]["active"], nlohmann::json::array({"clip.thumbs1.jpg#xywh=320,0,160,120"}));
  EXPECT_EQ(Result["afterC"], nlohmann::json::array({"disabled", "disabled"}));
  const std::vector<double> Jumps = {1.8, 0.5, 0.0, 0.5, 1.8, 0.5};
  ASSERT_EQ(Result["jumps"].size(), Jumps.size());
  for (size_t I = 0; I < Jumps.size(); ++I)
    EXPECT_NEAR(Result["jumps"][I].get<double>(), Jumps[I], 0.01) << I;
  EXPECT_EQ(Result["thumbnail"]["display"], "block");
  EXPECT_EQ(Result["thumbnail"]["position"], "-480px 0px");
  EXPECT_EQ(Result["thumbnail"]["width"], "160px");
  EXPECT_EQ(Result["thumbnail"]["height"], "120px");
  EXPECT_EQ(Result["thumbnail"]["image"], "url(\"" + Browser.Site() + "intro.files/clip.thumbs1.jpg\")");
  EXPECT_EQ(Result["thumbnail"]["aboveThePicture"], "none");
  EXPECT_EQ(Result["cc"], true);
  EXPECT_EQ(Result["chapterList"],
            nlohmann::json::array({"0:00  Opening", "0:00  Tom & <Jerry>", "0:01  Closing"}));
}

}  // namespace
}  // namespace VaDirozEv
