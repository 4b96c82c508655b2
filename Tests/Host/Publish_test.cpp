// vadirozev publish: pages and their media made for real, checked by decoding what was written.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "Tools.h"

using namespace HostTest;
namespace fs = std::filesystem;

namespace {

// A source of Seconds at 160x120 and 25 fps with a 440 Hz tone, frames numbered from 0.
void MakeSource(const std::string& Path, double Seconds, int Width = 160, int Height = 120) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Width = Width;
  Recipe.Height = Height;
  Recipe.Audio = true;
  TestSupport::MakeMedia(Path, Recipe);
}

// Each stage's plain progress lines: multiples of 10, rising.
void ExpectProgressLines(const std::string& Err, const std::string& Stage) {
  const std::vector<int> Steps = ProgressSteps(Err, Stage);
  ASSERT_GE(Steps.size(), 1u) << Stage << " not in\n" << Err;
  for (size_t I = 0; I < Steps.size(); ++I) {
    EXPECT_EQ(Steps[I] % 10, 0) << Err;
    if (I > 0) {
      EXPECT_GT(Steps[I], Steps[I - 1]) << Err;
    }
  }
}

}  // namespace

TEST(HostPublish, EveryWebFormatWithPosterTitleAndControls) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mkv", 1.0);
  const std::string Page = Folder / "site/page.html";
  const THostResult Result =
      RunHost({"publish", "clip.mkv", "--html", "site/page.html", "--mp4", "--ogv", "--webm", "--controls",
               "--title", "Tëst page", "--name", "movie", "--poster", "0.5"},
              Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + Page});
  // The progress names the stage: the formats in the job's order.
  for (const std::string Stage : {"page.html: MP4 1/3", "page.html: OGV 2/3", "page.html: WebM 3/3"})
    ExpectProgressLines(Result.Err, Stage);

  const std::string Media = Folder / "site/page.files/";
  struct TExpected {
    std::string File, Video, Audio;
  };
  for (const TExpected& Expected :
       {TExpected{"movie.mp4", "h264", "aac"}, TExpected{"movie.ogv", "theora", "vorbis"},
        TExpected{"movie.webm", "vp8", "vorbis"}}) {
    const TestSupport::TStreamFacts Video = StreamOf(Media + Expected.File, "video");
    EXPECT_EQ(Video.Codec, Expected.Video) << Expected.File;
    EXPECT_EQ(Video.Width, 160) << Expected.File;
    EXPECT_EQ(Video.Height, 120) << Expected.File;
    EXPECT_NEAR(Video.DecodedDuration, 1.0, 0.1) << Expected.File;
    EXPECT_EQ(StreamOf(Media + Expected.File, "audio").Codec, Expected.Audio) << Expected.File;
  }
  // The poster is the frame at 0.5 s: frame 12 (0.48 s) or the first after it.
  const std::vector<TestSupport::TDecodedFrame> Poster = TestSupport::DecodeVideoFrames(Media + "movie.jpg");
  ASSERT_EQ(Poster.size(), 1u);
  EXPECT_GE(Poster[0].Number, 12);
  EXPECT_LE(Poster[0].Number, 13);

  const std::string Html = ReadFile(Page);
  for (const std::string Text : {"page.files/movie.mp4", "page.files/movie.ogv", "page.files/movie.webm",
                                 "page.files/movie.jpg", "controls", "Tëst page"})
    EXPECT_NE(Html.find(Text), std::string::npos) << Text << " not in\n" << Html;
}

// Without a format flag the page gets the MP4 and the AV1 file; --vp9 and --av1 choose exactly, as do
// the job files' "AV1" and "VP9"; a clip and a size apply to them as to the others.
TEST(HostPublish, ModernFormatsWithOpusBesideTheMp4) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mkv", 1.0);
  std::ofstream(Folder / "job.json") << R"({"InputFile": "clip.mkv", "HtmlFile": "j.html", "AV1": true,
      "VP9": true, "BaseURL": "https://example.org/", "Description": "From a job"})";
  struct TFile {
    std::string Name, Video, Audio;
  };
  struct TCase {
    std::vector<std::string> Arguments;  // after "publish"
    std::string Page;
    std::vector<std::string> Stages;
    std::vector<TFile> Files;
    int Width = 160, Height = 120;
    double Seconds = 1.0;
  };
  const std::vector<TCase> Cases = {
      {{"clip.mkv", "--html", "d.html"},
       "d.html",
       {"d.html: MP4 1/2", "d.html: AV1 2/2"},
       {{"clip.mp4", "h264", "aac"}, {"clip.av1.mp4", "av1", "opus"}}},
      {{"clip.mkv", "--html", "v.html", "--vp9"},
       "v.html",
       {"v.html: VP9 1/1"},
       {{"clip.vp9.webm", "vp9", "opus"}}},
      {{"clip.mkv", "--html", "a.html", "--av1", "--vp9", "--webm"},
       "a.html",
       {"a.html: WebM 1/3", "a.html: AV1 2/3", "a.html: VP9 3/3"},
       {{"clip.webm", "vp8", "vorbis"}, {"clip.av1.mp4", "av1", "opus"}, {"clip.vp9.webm", "vp9", "opus"}}},
      {{"clip.mkv", "--html", "c.html", "--av1", "--vp9", "--clip", "0.2", "0.7", "--size", "96x64"},
       "c.html",
       {"c.html: AV1 1/2", "c.html: VP9 2/2"},
       {{"clip.av1.mp4", "av1", "opus"}, {"clip.vp9.webm", "vp9", "opus"}},
       96,
       64,
       0.5},
      {{"--job", "job.json"},
       "j.html",
       {"[1/1] j.html: AV1 1/2", "[1/1] j.html: VP9 2/2"},  // a job file is a batch
       {{"clip.av1.mp4", "av1", "opus"}, {"clip.vp9.webm", "vp9", "opus"}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Page);
    std::vector<std::string> Arguments = {"publish"};
    Arguments.insert(Arguments.end(), Case.Arguments.begin(), Case.Arguments.end());
    const THostResult Result = RunHost(Arguments, Folder.Path().string());
    ExpectSuccess(Result, {"Published: " + (Folder / Case.Page)});
    for (const std::string& Stage : Case.Stages) ExpectProgressLines(Result.Err, Stage);
    const std::string Media = Folder / (Case.Page.substr(0, 1) + ".files/");
    size_t Made = 0;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Media))
      Made += Entry.path().extension() == ".mp4" || Entry.path().extension() == ".webm" ||
              Entry.path().extension() == ".ogv";
    EXPECT_EQ(Made, Case.Files.size());
    for (const TFile& File : Case.Files) {
      const TestSupport::TStreamFacts Video = StreamOf(Media + File.Name, "video");
      EXPECT_EQ(Video.Codec, File.Video) << File.Name;
      EXPECT_EQ(Video.Width, Case.Width) << File.Name;
      EXPECT_EQ(Video.Height, Case.Height) << File.Name;
      EXPECT_NEAR(Video.DecodedDuration, Case.Seconds, 0.1) << File.Name;
      const TestSupport::TStreamFacts Audio = StreamOf(Media + File.Name, "audio");
      EXPECT_EQ(Audio.Codec, File.Audio) << File.Name;
      EXPECT_NEAR(Audio.DecodedDuration, Case.Seconds, 0.1) << File.Name;
    }
  }
  // The job file's share cards.
  const std::string Job = ReadFile(Folder / "j.html");
  EXPECT_NE(Job.find("<meta property=\"og:description\" content=\"From a job\" />"), std::string::npos)
      << Job;
  EXPECT_NE(Job.find("<meta property=\"og:video\" content=\"https://example.org/j.files/clip.av1.mp4\" />"),
            std::string::npos)
      << Job;
}

// --ogv and --flash still work, with a warning naming the browsers that dropped them and when.
TEST(HostPublish, OggVideoAndFlashWarnThatNoCurrentBrowserPlaysThem) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mkv", 0.5);
  const THostResult Result =
      RunHost({"publish", "clip.mkv", "--html", "old.html", "--ogv", "--flash"}, Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + (Folder / "old.html")});
  for (const std::string Text :
       {"vadirozev: warning: --ogv: Ogg Theora video plays in no current browser: Chrome and Edge removed it "
        "in version 123 (March 2024), Firefox in version 130 (September 2024), Safari never played it",
        "vadirozev: warning: --flash: Flash Player plays nowhere since Adobe withdrew it on 31 December "
        "2020"})
    EXPECT_NE(Result.Err.find(Text), std::string::npos) << Text << " not in\n" << Result.Err;
  EXPECT_EQ(StreamOf(Folder / "old.files/clip.ogv", "video").Codec, "theora");
  EXPECT_EQ(StreamOf(Folder / "old.files/clip.mp4", "video").Codec, "h264");
  // Without them, no warning.
  const THostResult Today =
      RunHost({"publish", "clip.mkv", "--html", "new.html", "--mp4"}, Folder.Path().string());
  ExpectSuccess(Today, {"Published: " + (Folder / "new.html")});
  EXPECT_EQ(Today.Err.find("warning"), std::string::npos) << Today.Err;
}

// --base-url adds Open Graph and Twitter card tags to the page's head: absolute addresses, every value
// escaped as the page's other texts are.
TEST(HostPublish, ShareCardsWithAbsoluteEscapedAddresses) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mkv", 0.5);
  const THostResult Result =
      RunHost({"publish", "clip.mkv", "--html", "talk.html", "--name", "a&b", "--title", "Say \"<hi>\" & go",
               "--description", "Tom's <b>talk</b> & more", "--base-url", "https://example.org/talks/"},
              Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + (Folder / "talk.html")});
  const std::string Html = ReadFile(Folder / "talk.html");
  const size_t HeadEnd = Html.find("</head>");
  ASSERT_NE(HeadEnd, std::string::npos) << Html;
  std::map<std::string, std::string> Tags;
  const std::regex Meta(R"re(<meta (property|name)="([^"]+)" content="([^"]*)" />)re");
  for (auto It = std::sregex_iterator(Html.begin(), Html.begin() + static_cast<long>(HeadEnd), Meta);
       It != std::sregex_iterator(); ++It) {
    if ((*It)[2] == "viewport") continue;  // the template's own
    EXPECT_FALSE(Tags.contains((*It)[2])) << (*It)[2];
    Tags[(*It)[2]] = (*It)[3];
  }
  SCOPED_TRACE(Html.substr(0, HeadEnd));
  const std::string Media = "https://example.org/talks/talk.files/a%26b";
  const std::map<std::string, std::string> Expected = {
      {"og:type", "video.other"},
      {"og:title", "Say &quot;&lt;hi&gt;&quot; &amp; go"},
      {"og:description", "Tom&#39;s &lt;b&gt;talk&lt;/b&gt; &amp; more"},
      {"og:url", "https://example.org/talks/talk.html"},
      {"og:image", Media + ".jpg"},
      {"og:image:width", "160"},
      {"og:image:height", "120"},
      {"og:video", Media + ".mp4"},
      {"og:video:type", "video/mp4"},
      {"og:video:width", "160"},
      {"og:video:height", "120"},
      {"twitter:card", "summary_large_image"},
      {"twitter:title", "Say &quot;&lt;hi&gt;&quot; &amp; go"},
      {"twitter:description", "Tom&#39;s &lt;b&gt;talk&lt;/b&gt; &amp; more"},
      {"twitter:image", Media + ".jpg"},
  };
  EXPECT_EQ(Tags, Expected);
  // The addresses name the files written.
  EXPECT_TRUE(fs::exists(Folder / "talk.files/a&b.jpg"));
  EXPECT_TRUE(fs::exists(Folder / "talk.files/a&b.mp4"));
  // Without --base-url the page has none.
  ExpectSuccess(RunHost({"publish", "clip.mkv", "--html", "plain.html", "--mp4"}, Folder.Path().string()),
                {"Published: " + (Folder / "plain.html")});
  EXPECT_EQ(ReadFile(Folder / "plain.html").find("og:"), std::string::npos);
}

TEST(HostPublish, ClipAndSizeFromTheCommandLine) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mp4", 2.0);
  const THostResult Result = RunHost(
      {"publish", "clip.mp4", "--html", "cut.html", "--webm", "--clip", "0.5", "0:01.5", "--size", "96x64"},
      Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + (Folder / "cut.html")});
  const std::string WebM = Folder / "cut.files/clip.webm";
  const TestSupport::TStreamFacts Video = StreamOf(WebM, "video");
  EXPECT_EQ(Video.Width, 96);
  EXPECT_EQ(Video.Height, 64);
  EXPECT_NEAR(Video.DecodedDuration, 1.0, 0.1);
  EXPECT_NEAR(StreamOf(WebM, "audio").DecodedDuration, 1.0, 0.1);
  EXPECT_FALSE(fs::exists(Folder / "cut.files/clip.mp4"));
  EXPECT_FALSE(fs::exists(Folder / "cut.files/clip.ogv"));
}

// A size with a side left out keeps the source's 4:3 shape; a size of another shape, and autoplay with
// sound that browsers refuse, are warned of before any work.
TEST(HostPublish, ASizeThatStretchesAndAnAutoplayWithSoundAreWarnedOf) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mp4", 1.0);
  const THostResult Result = RunHost({"publish", "clip.mp4", "--html", "fit.html", "--webm", "--size", "96x"},
                                     Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + (Folder / "fit.html")});
  EXPECT_EQ(Result.Err.find("warning"), std::string::npos) << Result.Err;
  const TestSupport::TStreamFacts Video = StreamOf(Folder / "fit.files/clip.webm", "video");
  EXPECT_EQ(Video.Width, 96);
  EXPECT_EQ(Video.Height, 72);
  const std::vector<TestSupport::TDecodedFrame> Poster =
      TestSupport::DecodeVideoFrames(Folder / "fit.files/clip.jpg");
  ASSERT_EQ(Poster.size(), 1u);
  EXPECT_EQ(Poster[0].Width, 96);
  EXPECT_EQ(Poster[0].Height, 72);
  EXPECT_NE(ReadFile(Folder / "fit.html").find("<video width=\"96\" height=\"72\""), std::string::npos);

  const struct {
    std::vector<std::string> Options;
    std::string Plan;     // the transcode's size, as the plan shows it
    std::string Warning;  // empty: none
  } Cases[] = {
      {{"--size", "x64"}, "86x64", ""},
      {{"--size", "96x64"},
       "96x64",
       "vadirozev: warning: --size: 96x64 stretches the picture (shown 1.33:1) to 1.50:1; give 96x or x64 to "
       "keep its shape"},
      {{"--size", "160x120"}, "160x120", ""},
      {{"--autoplay"},
       "160x120",
       "vadirozev: warning: --autoplay without --muted: browsers start no video with sound by itself, so it "
       "waits for a click; add --muted to have it start silent"},
      {{"--autoplay", "--muted"}, "160x120", ""},
  };
  for (const auto& Case : Cases) {
    std::vector<std::string> Arguments{"publish", "clip.mp4", "--html", "plan.html", "--webm", "--dry-run"};
    Arguments.insert(Arguments.end(), Case.Options.begin(), Case.Options.end());
    const THostResult Plan = RunHost(Arguments, Folder.Path().string());
    SCOPED_TRACE(Plan.Err);
    ASSERT_EQ(Plan.Status, 0);
    EXPECT_NE(Plan.Out.find("WebM: transcoded to VP8 (libvpx) in webm (clip.webm), " + Case.Plan + " at "),
              std::string::npos)
        << Plan.Out;
    if (Case.Warning.empty())
      EXPECT_EQ(Plan.Err.find("warning"), std::string::npos);
    else
      EXPECT_NE(Plan.Err.find(Case.Warning), std::string::npos);
  }
}

// --copy puts a source in a web format on the page as it is (the test source's index lies at its end,
// so it would be transcoded otherwise); --delete-input removes the source after the job.
TEST(HostPublish, SourceInAWebFormatIsCopiedWhenAskedAndDeletedAfterwards) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.MP4", 1.0);
  const std::string Source = ReadFile(Folder / "clip.MP4");
  const THostResult Result =
      RunHost({"publish", "clip.MP4", "--html", "copy.html", "--mp4", "--copy", "--delete-input"},
              Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + (Folder / "copy.html")});
  EXPECT_EQ(ReadFile(Folder / "copy.files/clip.mp4"), Source);
  EXPECT_FALSE(fs::exists(Folder / "clip.MP4"));  // --delete-input, after a successful job
  const std::vector<TestSupport::TDecodedFrame> Frames =
      TestSupport::DecodeVideoFrames(Folder / "copy.files/clip.mp4");
  ASSERT_EQ(Frames.size(), 25u);
  EXPECT_EQ(Frames.front().Number, 0);
  EXPECT_EQ(Frames.back().Number, 24);
}

TEST(HostPublish, VerboseRunPrintsTheJobsLogAndWritesTheLogFile) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mkv", 0.5);
  const THostResult Result = RunHost({"publish", "clip.mkv", "--html", "v.html", "--ogv", "--guide", "--link",
                                      "https://example.org/x", "Example link", "-vv", "--log", "job.log"},
                                     Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + (Folder / "v.html")});
  for (const std::string Line : {"THtml5ConvertThread.SafeExecute...", "Convert to ogv..."}) {
    EXPECT_NE(Result.Err.find(Line), std::string::npos) << Line << " not in\n" << Result.Err;
    EXPECT_NE(ReadFile(Folder / "job.log").find(Line), std::string::npos) << Line;
  }
  const std::string Html = ReadFile(Folder / "v.html");
  EXPECT_NE(Html.find("https://example.org/x"), std::string::npos) << Html;
  EXPECT_NE(Html.find("Example link"), std::string::npos) << Html;
}

TEST(HostPublish, JobFilesRunAsOneBatch) {
  TTempFolder Folder;
  fs::create_directories(Folder / "jobs");
  MakeSource(Folder / "jobs/a.mkv", 1.0);
  MakeSource(Folder / "jobs/b.mp4", 1.0, 96, 64);
  // Paths count from the job file's folder; times are numbers of seconds or text.
  std::ofstream(Folder / "jobs/first.json") << R"([
    {"InputFile": "a.mkv", "HtmlFile": "out/one.html", "WebM": true, "MediaName": "first"},
    {"InputFile": "b.mp4", "HtmlFile": "out/two.html", "OGV": true, "ClipStart": 0.2, "ClipEnd": "0:00.7",
     "Title": "Second", "Controls": true, "Quality": "high"}
  ])";
  std::ofstream(Folder / "jobs/second.json")
      << R"({"InputFile": "a.mkv", "HtmlFile": "out/three.html", "MP4": true, "CustomSize": true,
            "Width": 80, "Height": 60, "PosterPTS": "00:00:00.4"})";
  const THostResult Result =
      RunHost({"publish", "--job", "jobs/first.json", "--job", "jobs/second.json"}, Folder.Path().string());
  const std::string Out = Folder / "jobs/out/";
  ExpectSuccess(Result, {"Published: " + Out + "one.html", "Published: " + Out + "two.html",
                         "Published: " + Out + "three.html"});
  // Each item's progress carries its batch position.
  EXPECT_FALSE(ProgressSteps(Result.Err, "[1/3] one.html: WebM 1/1").empty()) << Result.Err;
  EXPECT_FALSE(ProgressSteps(Result.Err, "[2/3] two.html: OGV 1/1").empty()) << Result.Err;
  EXPECT_FALSE(ProgressSteps(Result.Err, "[3/3] three.html: MP4 1/1").empty()) << Result.Err;

  EXPECT_EQ(StreamOf(Out + "one.files/first.webm", "video").Codec, "vp8");
  EXPECT_FALSE(fs::exists(Out + "one.files/first.mp4"));
  const TestSupport::TStreamFacts Two = StreamOf(Out + "two.files/b.ogv", "video");
  EXPECT_EQ(Two.Width, 96);
  EXPECT_NEAR(Two.DecodedDuration, 0.5, 0.1);
  EXPECT_NE(ReadFile(Out + "two.html").find("Second"), std::string::npos);
  const TestSupport::TStreamFacts Three = StreamOf(Out + "three.files/a.mp4", "video");
  EXPECT_EQ(Three.Width, 80);
  EXPECT_EQ(Three.Height, 60);
  const std::vector<TestSupport::TDecodedFrame> Poster =
      TestSupport::DecodeVideoFrames(Out + "three.files/a.jpg");
  ASSERT_EQ(Poster.size(), 1u);
  EXPECT_EQ(Poster[0].Width, 80);
}

TEST(HostPublish, OnATerminalTheProgressIsABarRedrawnInPlace) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mkv", 1.0);
  const THostResult Result =
      RunHostOnTerminal({"publish", "clip.mkv", "--html", "bar.html", "--webm"}, Folder.Path().string());
  ASSERT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, 0) << Result.Out;
  // Each redraw returns to the start of the line and erases it: stage, its percentage, the whole job's
  // bar, elapsed and left.
  EXPECT_NE(Result.Out.find("\rbar.html: WebM 1/1 \u2014 0 % [.............................."),
            std::string::npos)
      << Result.Out;
  EXPECT_NE(Result.Out.find("] 00:00 elapsed, "), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find(" left\x1b[K"), std::string::npos) << Result.Out;
  EXPECT_NE(Result.Out.find(" % [#"), std::string::npos) << Result.Out;
  EXPECT_EQ(Result.Out.find("bar.html: WebM 1/1 \u2014 10 %\r\n"), std::string::npos)
      << Result.Out;  // no plain lines
  EXPECT_NE(Result.Out.find("Published: " + (Folder / "bar.html")), std::string::npos) << Result.Out;
}

TEST(HostPublish, CtrlCDuringALongPublishCancelsTheJob) {
  TTempFolder Folder;
  MakeSource(Folder / "long.mkv", 20.0, 320, 240);
  // One core: chunks on every core would publish these 20 s before a tenth could be seen and stopped.
  THostProcess Process({"publish", "long.mkv", "--html", "long.html", "--ogv", "--webm", "--threads", "1"},
                       Folder.Path().string());
  ASSERT_TRUE(Process.WaitForErr("long.html: OGV 1/2 \u2014 20 %"))
      << "the job ended before it was a tenth done";
  Process.Signal(SIGINT);
  const THostResult Result = Process.Finish();
  ASSERT_TRUE(Result.Exited) << "ended by signal " << Result.Status;
  EXPECT_EQ(Result.Status, 130) << Result.Err;
  EXPECT_TRUE(Result.Out.empty()) << Result.Out;  // no finish line
  EXPECT_NE(Result.Err.find("vadirozev: cancelled"), std::string::npos) << Result.Err;
  EXPECT_FALSE(fs::exists(Folder / "long.html"));  // the page is written only after every format
}

TEST(HostPublish, ASourcesSubtitlesAndChaptersReachThePageWithoutAFlag) {
  TTempFolder Folder;
  // Without sound, so that the timeline starts at 0 and the source's times are the page's.
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = 3.0;
  TestSupport::MakeMedia(Folder / "plain.mkv", Recipe);
  std::ofstream(Folder / "talk.srt") << "1\n00:00:01,000 --> 00:00:02,000\nHallo\n";
  std::ofstream(Folder / "chapters.txt")
      << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=3000\ntitle=Two\n";
  TestSupport::RunFFmpeg("-i " + TestSupport::ShellQuoted(Folder / "plain.mkv") + " -i " +
                         TestSupport::ShellQuoted(Folder / "talk.srt") + " -f ffmetadata -i " +
                         TestSupport::ShellQuoted(Folder / "chapters.txt") +
                         " -map 0:v -map 1 -map_chapters 2 -c:v copy -c:s srt -metadata:s:s:0 language=ger " +
                         TestSupport::ShellQuoted(Folder / "clip.mkv"));
  const THostResult Result =
      RunHost({"publish", "clip.mkv", "--html", "page.html", "--mp4"}, Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + (Folder / "page.html")});
  const std::string Html = ReadFile(Folder / "page.html");
  for (const std::string Track :
       {"<track kind=\"subtitles\" src=\"page.files/clip.captions1.vtt\" srclang=\"de\" label=\"de\" />",
        "<track kind=\"chapters\" src=\"page.files/clip.chapters.vtt\" label=\"Chapters\" />"})
    EXPECT_NE(Html.find(Track), std::string::npos) << Track << " not in\n" << Html;
  EXPECT_EQ(ReadFile(Folder / "page.files/clip.captions1.vtt"), "WEBVTT\n\n00:01.000 --> 00:02.000\nHallo\n");
  EXPECT_EQ(ReadFile(Folder / "page.files/clip.chapters.vtt"),
            "WEBVTT\n\n00:00.000 --> 00:01.000\nOne\n\n00:01.000 --> 00:03.000\nTwo\n");

  // Left out when asked; a caption file and a chapter file of the user's, the first track shown from the
  // start, thumbnails at the usual rate (every 2 s of the 3 s).
  std::ofstream(Folder / "my chapters.txt") << "0 Start\n1.5 Middle\n";
  const THostResult Own = RunHost(
      {"publish", "clip.mkv", "--html", "own.html", "--mp4", "--no-source-captions", "--captions",
       "talk.srt:en-GB:British English", "--chapters", "my chapters.txt", "--captions-on", "--thumbnails"},
      Folder.Path().string());
  ExpectSuccess(Own, {"Published: " + (Folder / "own.html")});
  const std::string OwnHtml = ReadFile(Folder / "own.html");
  for (const std::string Track :
       {"<track kind=\"subtitles\" src=\"own.files/clip.captions1.vtt\" srclang=\"en-GB\" "
        "label=\"British English\" default />",
        "<track kind=\"chapters\" src=\"own.files/clip.chapters.vtt\" label=\"Chapters\" />",
        "<track kind=\"metadata\" src=\"own.files/clip.thumbs.vtt\" label=\"thumbnails\" />"})
    EXPECT_NE(OwnHtml.find(Track), std::string::npos) << Track << " not in\n" << OwnHtml;
  EXPECT_FALSE(fs::exists(Folder / "own.files/clip.captions2.vtt"));
  EXPECT_EQ(ReadFile(Folder / "own.files/clip.chapters.vtt"),
            "WEBVTT\n\n00:00.000 --> 00:01.500\nStart\n\n00:01.500 --> 00:03.000\nMiddle\n");
  const std::string Thumbs = ReadFile(Folder / "own.files/clip.thumbs.vtt");
  EXPECT_NE(Thumbs.find("00:00.000 --> 00:02.000\nclip.thumbs1.jpg#xywh=0,0,160,120\n"), std::string::npos)
      << Thumbs;
  EXPECT_NE(Thumbs.find("00:02.000 --> 00:03.000\nclip.thumbs1.jpg#xywh=160,0,160,120\n"), std::string::npos)
      << Thumbs;
}

TEST(HostPublish, ACaptionFileThatDoesNotReadFailsNamingItsLine) {
  TTempFolder Folder;
  MakeSource(Folder / "clip.mkv", 1.0);
  std::ofstream(Folder / "broken.ass")
      << "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:00.10,0:00:00.50,Default,,0,0,0,,One\n"
         "Dialogue: 0,0:00:0x.60,0:00:00.90,Default,,0,0,0,,Two\n";
  const THostResult Result =
      RunHost({"publish", "clip.mkv", "--html", "page.html", "--mp4", "--captions", "broken.ass:en"},
              Folder.Path().string());
  EXPECT_EQ(Result.Status, 1);
  EXPECT_NE(Result.Err.find("\"" + (Folder / "broken.ass") + "\", line 7:"), std::string::npos) << Result.Err;
  EXPECT_FALSE(fs::exists(Folder / "page.html"));
  EXPECT_FALSE(fs::exists(Folder / "page.files/clip.mp4"));
}
