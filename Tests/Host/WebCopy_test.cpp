// vadirozev publish: a source in a web format goes on the page as it is only when browsers play it as it
// is; every other source is transcoded into a file they play, at the size asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "Tools.h"

using namespace HostTest;
namespace fs = std::filesystem;

namespace {

// Picture (a lavfi source of a second) with a second of tone, made by the ffmpeg tool with Video's
// encoder settings.
void MakeSource(const std::string& Path, const std::string& Picture, const std::string& Video) {
  const THostResult Result = RunCommand("ffmpeg -v error -y -f lavfi -i '" + Picture +
                                        "' -f lavfi -i sine=frequency=440:duration=1 " + Video +
                                        " -c:a aac -b:a 48k '" + Path + "'");
  ASSERT_EQ(Result.Status, 0) << Result.Out;
}

// Whether the file's index (moov) comes before its media data, as ffprobe's trace shows the boxes.
bool IndexInFront(const std::string& Path) {
  const THostResult Trace = RunCommand("ffprobe -v trace '" + Path + "'");
  const size_t Moov = Trace.Out.find("type:'moov'");
  const size_t Mdat = Trace.Out.find("type:'mdat'");
  return Moov != std::string::npos && (Mdat == std::string::npos || Moov < Mdat);
}

struct TCopyCase {
  std::string Name;
  std::string Picture;  // lavfi source
  std::string Video;    // ffmpeg's video options
  std::vector<std::string> Extra;
  bool Copied;
  std::string Why;  // a part of the -v line that gives the reason
  int Width = 160, Height = 120;
  bool Rewritten = false;  // copied with its index moved to the front: the same packets, not the same bytes
};

// The packets of the file's picture (Kind "v") or sound ("a"): time stamps, flags, size and checksum of
// each, as the ffmpeg tool reads them.
std::string Packets(const std::string& Path, const std::string& Kind) {
  const THostResult Run =
      RunCommand("ffmpeg -v error -i '" + Path + "' -map 0:" + Kind + " -c copy -f framemd5 -");
  EXPECT_EQ(Run.Status, 0) << Run.Out;
  return Run.Out;
}

}  // namespace

TEST(HostWebCopy, OnlyWhatBrowsersPlayIsCopied) {
  const std::string Pattern = "testsrc2=size=160x120:rate=25:duration=1";
  const std::string WebSafe = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 60k -movflags +faststart";
  const std::vector<TCopyCase> Cases = {
      {"websafe", Pattern, WebSafe, {}, true, "MP4: copied (h264"},
      {"hevc",
       Pattern,
       "-c:v libx265 -preset ultrafast -x265-params log-level=error -pix_fmt yuv420p "
       "-b:v 60k -tag:v hvc1 -movflags +faststart",
       {},
       false,
       "its picture is hevc"},
      {"yuv444",
       Pattern,
       "-c:v libx264 -preset ultrafast -pix_fmt yuv444p -b:v 60k -movflags +faststart",
       {},
       false,
       "its picture is h264 High 4:4:4"},
      {"oversized",
       "nullsrc=size=160x120:rate=25:duration=1,geq=random(1)*255:128:128",
       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -crf 1 -movflags +faststart",
       {},
       false,
       "its bit rate"},
      {"sized", Pattern, WebSafe, {"--size", "96x64"}, false, "another frame size is asked for", 96, 64},
      {"indexlast",
       Pattern,
       "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 60k",
       {},
       false,
       "MP4: copied (h264 Constrained Baseline yuv420p with aac at",
       160,
       120,
       true},
      {"forced", Pattern, WebSafe, {"--no-copy"}, false, "(not copied: --no-copy)"},
      // Pixels twice as wide as high: the page's videos are made in square pixels at the display size.
      {"anamorphic",
       Pattern + ",setsar=2/1",
       WebSafe,
       {},
       false,
       "its pixels are not square (2:1)",
       320,
       120},
  };
  for (const TCopyCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Folder;
    const std::string Source = Folder / (Case.Name + ".mp4");
    ASSERT_NO_FATAL_FAILURE(MakeSource(Source, Case.Picture, Case.Video));
    std::vector<std::string> Args = {"publish", Case.Name + ".mp4", "--html", "p.html", "--mp4", "-v"};
    Args.insert(Args.end(), Case.Extra.begin(), Case.Extra.end());
    const THostResult Result = RunHost(Args, Folder.Path().string());
    ExpectSuccess(Result, {"Published: " + (Folder / "p.html")});
    EXPECT_NE(Result.Err.find(Case.Why), std::string::npos) << Result.Err;

    const std::string Published = Folder / ("p.files/" + Case.Name + ".mp4");
    EXPECT_EQ(ReadFile(Published) == ReadFile(Source), Case.Copied);
    if (Case.Rewritten) {
      EXPECT_NE(Result.Err.find("plays in browsers as it is, its index moved to the front)"),
                std::string::npos);
      for (const std::string Kind : {"v", "a"})
        EXPECT_EQ(Packets(Published, Kind), Packets(Source, Kind)) << Kind;
    }
    // What every browser plays: H.264 in 8-bit 4:2:0 with AAC, its index in front, at the page's size.
    const nlohmann::json Probe = TestSupport::FFprobe(Published);
    const nlohmann::json& Video = Probe["streams"][0];
    EXPECT_EQ(Video["codec_name"], "h264");
    EXPECT_EQ(Video["pix_fmt"], "yuv420p");
    const std::set<std::string> WebProfiles = {"Baseline", "Constrained Baseline", "Main", "High"};
    EXPECT_TRUE(WebProfiles.contains(Video["profile"].get<std::string>())) << Video["profile"];
    EXPECT_EQ(Video["width"], Case.Width);
    EXPECT_EQ(Video["height"], Case.Height);
    EXPECT_EQ(Probe["streams"][1]["codec_name"], "aac");
    EXPECT_TRUE(IndexInFront(Published));
    EXPECT_NEAR(StreamOf(Published, "video").DecodedDuration, 1.0, 0.1);
  }
}

TEST(HostWebCopy, CopyForcesTheSourceOnThePage) {
  TTempFolder Folder;
  const std::string Source = Folder / "hevc.mp4";
  ASSERT_NO_FATAL_FAILURE(MakeSource(Source, "testsrc2=size=160x120:rate=25:duration=1",
                                     "-c:v libx265 -preset ultrafast -x265-params log-level=error -b:v 60k"));
  const THostResult Result =
      RunHost({"publish", "hevc.mp4", "--html", "p.html", "--mp4", "--copy", "-v"}, Folder.Path().string());
  ExpectSuccess(Result, {"Published: " + (Folder / "p.html")});
  EXPECT_NE(Result.Err.find("MP4: copied (--copy)"), std::string::npos) << Result.Err;
  EXPECT_EQ(ReadFile(Folder / "p.files/hevc.mp4"), ReadFile(Source));
}

// A WebM that browsers would play as it is, but whose header gives another picture size than its stream
// holds: never copied, -v says why; a header size beyond what the encoders take is refused naming the
// source, before any encoder opens, and nothing is written.
TEST(HostWebCopy, AWebMWhoseHeaderMisstatesThePictureIsNotCopied) {
  for (const auto& [Width, Height] : {std::pair{640u, 240u}, std::pair{65535u, 255u}}) {
    SCOPED_TRACE(Width);
    TTempFolder Folder;
    const std::string Source = Folder / "clip.webm";
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -f lavfi -i "
                         "sine=duration=1 -c:v libvpx -b:v 200k -c:a libvorbis '" +
                         Source + "'")
                  .Status,
              0);
    TestSupport::SetWebMPictureSize(Source, Width, Height);
    const THostResult Result =
        RunHost({"publish", "clip.webm", "--html", "p.html", "--webm", "-v"}, Folder.Path().string());
    if (Width > 16383) {
      EXPECT_EQ(Result.Status, 1) << Result.Err;
      EXPECT_NE(Result.Err.find("SOURCE: \"" + Source +
                                "\": its header gives a picture of 65535x255, larger than the web formats "
                                "take (16383 a side): the header may be damaged"),
                std::string::npos)
          << Result.Err;
      EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"clip.webm"});
      continue;
    }
    ExpectSuccess(Result, {"Published: " + (Folder / "p.html")});
    EXPECT_NE(Result.Err.find("(not copied: its header gives the picture as 640x240, its stream as 320x240: "
                              "the header is damaged)"),
              std::string::npos)
        << Result.Err;
    const std::string Published = Folder / "p.files/clip.webm";
    EXPECT_NE(ReadFile(Published), ReadFile(Source));
    EXPECT_EQ(TestSupport::FFmpegDecodeErrors(Published), "");
  }
}

// A source in a modern format with Opus, web-safe, is copied as the page's file of that format; the other
// formats are made from it.
TEST(HostWebCopy, AnAv1OrVp9SourceWithOpusIsCopiedAsThatFile) {
  struct TCase {
    std::string Source, Encode;  // the source's name and the ffmpeg tool's options that make it
    std::vector<std::string> Flags;
    std::string Copy;  // the published file that is the source byte for byte; empty: none
    std::string Why;
  };
  const std::string Opus = " -c:a libopus -b:a 48k";
  const std::vector<TCase> Cases = {
      {"av1.mp4",
       "-c:v libsvtav1 -preset 12 -b:v 100k -pix_fmt yuv420p -movflags +faststart" + Opus,
       {},
       "av1.av1.mp4",
       "AV1: copied (av1"},
      {"last.mp4",
       "-c:v libsvtav1 -preset 12 -b:v 100k -pix_fmt yuv420p" + Opus,
       {},
       "",
       "(not copied: its index lies at the end of the file"},
      {"vp9.webm",
       "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 100k -pix_fmt yuv420p" + Opus,
       {"--vp9", "--mp4"},
       "vp9.vp9.webm",
       "VP9: copied (vp9"},
      {"vp9.webm",
       "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 100k -pix_fmt yuv420p" + Opus,
       {"--webm"},
       "vp9.webm",
       "WebM: copied (vp9"},
      {"vorbis.webm",
       "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 100k -pix_fmt yuv420p -c:a libvorbis",
       {"--vp9"},
       "",
       "(not copied: its sound is vorbis"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Source + " " + (Case.Flags.empty() ? "" : Case.Flags[0]));
    TTempFolder Folder;
    const std::string Source = Folder / Case.Source;
    const THostResult Made = RunCommand(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=160x120:rate=25:duration=1 -f lavfi -i "
        "sine=frequency=440:duration=1 " +
        Case.Encode + " '" + Source + "'");
    ASSERT_EQ(Made.Status, 0) << Made.Out;
    std::vector<std::string> Args = {"publish", Case.Source, "--html", "p.html", "-v"};
    Args.insert(Args.end(), Case.Flags.begin(), Case.Flags.end());
    const THostResult Result = RunHost(Args, Folder.Path().string());
    ExpectSuccess(Result, {"Published: " + (Folder / "p.html")});
    EXPECT_NE(Result.Err.find(Case.Why), std::string::npos) << Result.Err;
    size_t Copies = 0;
    for (const fs::directory_entry& Entry : fs::directory_iterator(Folder / "p.files")) {
      const std::string Ext = Entry.path().extension().string();
      if (Ext != ".mp4" && Ext != ".webm") continue;
      const bool Copied = ReadFile(Entry.path().string()) == ReadFile(Source);
      Copies += Copied;
      EXPECT_EQ(Copied, Entry.path().filename() == Case.Copy) << Entry.path();
      EXPECT_NEAR(StreamOf(Entry.path().string(), "video").DecodedDuration, 1.0, 0.1) << Entry.path();
    }
    EXPECT_EQ(Copies, Case.Copy.empty() ? 0u : 1u);
  }
}
