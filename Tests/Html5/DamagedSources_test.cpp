// Publications of damaged sources: a failure is reported as one, naming the source, and a damaged
// source is never published as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Html5/Html5Host.h"
#include "Support/TestMedia.h"
#include "Support/Tools.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
namespace fs = std::filesystem;

// Where the first packet of Path's first video stream lies in the file (the ffmpeg tool's view).
uintmax_t FirstVideoPacketPosition(const std::string& Path) {
  const TestSupport::TToolRun Probe = TestSupport::RunTool(
      "ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries packet=pos -of csv=p=0 " +
      TestSupport::ShellQuoted(Path));
  if (Probe.Status != 0) throw std::runtime_error("ffprobe failed on " + Path + ": " + Probe.Output);
  return std::stoull(Probe.Output);
}

// An MKV cut before its first video packet still declares its video stream, but holds no picture.
TEST(Html5DamagedSource, WithoutAPictureFailsNamingTheSourceAndWritesNoPage) {
  TTempFolder Folder;
  const std::string Source = MakeSource(Folder, "source.mkv");
  fs::resize_file(Source, FirstVideoPacketPosition(Source));
  THtml5Converter Worker;
  Worker.Config = JobConfig(Folder, Source, 0);
  Worker.Config.MP4 = Worker.Config.OGV = Worker.Config.WebM = true;
  Worker.StartConvert();
  EXPECT_EQ(Rtl::WideToUtf8(Worker.ErrMsg),
            "\"" + Source + "\" has no decodable video in the requested range");
  EXPECT_FALSE(fs::exists(Folder / "intro.html"));
  for (const char* Later : {"clip.ogv", "clip.webm", ".htaccess"})
    EXPECT_FALSE(fs::exists(MediaFolder(Folder) + Later)) << Later;
}

// A source that already has the format is copied only when it reads through cleanly: a damaged one is
// transcoded, and one that is cut short then fails as a transcode does. Some damage FFmpeg only logs
// (a WebM cut short ends the reading as its end would, with an error line).
TEST(Html5DamagedSource, InTheFormatIsCopiedOnlyWhenItReadsThroughCleanly) {
  struct TCase {
    std::string Name;
    std::string Source;  // its extension gives the format asked for
    std::function<void(const std::string&)> Damage;
    std::string Error;  // part of the job's error text; empty: the job succeeds
    bool Whole;         // a success publishes all 2 s of the source
  };
  const std::vector<TCase> Cases = {
      {"an MP4 with ten flipped bytes in its body", "source.mp4",
       [](const std::string& P) { TestSupport::FlipBytes(P, 0.5, 0.8, 10); }, "", true},
      {"an MP4 cut short", "source.mp4", [](const std::string& P) { TestSupport::TruncateFile(P, 0.6); },
       "the file is cut short or damaged", false},
      {"a WebM cut short", "source.webm", [](const std::string& P) { TestSupport::TruncateFile(P, 0.6); }, "",
       false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Folder;
    ZiVovarivo::TLog Log;
    const std::string Source = MakeSource(Folder, Case.Source, 320, 240, 2.0);
    const bool Mp4 = Case.Source.ends_with(".mp4");
    if (Mp4) {
      TestSupport::RunFFmpeg("-i " + TestSupport::ShellQuoted(Source) + " -c copy -movflags +faststart " +
                             TestSupport::ShellQuoted(Folder / "front.mp4"));  // the index ahead of the data
      fs::rename(Folder / "front.mp4", Source);
    }
    Case.Damage(Source);
    ASSERT_NE(TestSupport::FFmpegDecodeErrors(Source), "") << "the damage shows";
    THtml5Converter Worker;
    Worker.Config = JobConfig(Folder, Source, 0);
    Worker.Config.InputFormat = Mp4 ? ZaZorivOD::vfMP4 : ZaZorivOD::vfWebM;
    (Mp4 ? Worker.Config.MP4 : Worker.Config.WebM) = true;
    Worker.Config.Log = &Log;
    Worker.StartConvert();
    EXPECT_EQ(Worker.StepCount, 1);
    const std::vector<std::string> Lines = LogLines(Log);
    const auto Said = std::find_if(Lines.begin(), Lines.end(), [](const std::string& Line) {
      return Line.starts_with(
          "The source is transcoded instead of copied, as it does not read through cleanly: ");
    });
    ASSERT_NE(Said, Lines.end());
    EXPECT_NE(Said->find(Source), std::string::npos) << *Said;
    const std::string Extension = fs::path(Source).extension().string();
    EXPECT_TRUE(InOrder(std::vector<std::string>(Said, Lines.end()),
                        {*Said, "Convert to " + Extension.substr(1) + "...", "SetOutputFile"}));
    const std::string Published = MediaFolder(Folder) + "clip" + Extension;
    if (Case.Error.empty()) {
      EXPECT_EQ(Rtl::WideToUtf8(Worker.ErrMsg), "");
      EXPECT_EQ(TestSupport::FFmpegDecodeErrors(Published), "");
      const double Lasts = TestSupport::ProbeMedia(Published).First("video")->DecodedDuration;
      if (Case.Whole)
        EXPECT_NEAR(Lasts, 2.0, 0.05);
      else
        EXPECT_GT(Lasts, 0.0);
      EXPECT_TRUE(fs::exists(Folder / "intro.html"));
    } else {
      EXPECT_NE(Rtl::WideToUtf8(Worker.ErrMsg).find(Case.Error), std::string::npos)
          << Rtl::WideToUtf8(Worker.ErrMsg);
      EXPECT_NE(Rtl::WideToUtf8(Worker.ErrMsg).find(Source), std::string::npos);
      EXPECT_FALSE(fs::exists(Folder / "intro.html"));
    }
  }
}

// A WebM whose header gives another picture size than its stream holds is never copied: within what the
// encoders take it is transcoded, the log saying why; a size no encoder takes is refused naming the source
// before any encoder opens, and no page is written.
TEST(Html5DamagedSource, AWebMWhoseHeaderMisstatesThePictureIsNeverCopied) {
  for (const auto& [Width, Height] : {std::pair{640u, 240u}, std::pair{65535u, 255u}}) {
    SCOPED_TRACE(Width);
    TTempFolder Folder;
    ZiVovarivo::TLog Log;
    const std::string Source = MakeSource(Folder, "source.webm", 320, 240, 1.0);
    TestSupport::SetWebMPictureSize(Source, Width, Height);
    THtml5Converter Worker;
    Worker.Config = JobConfig(Folder, Source, 0);
    Worker.Config.InputFormat = ZaZorivOD::vfWebM;
    Worker.Config.WebM = true;
    Worker.Config.Log = &Log;
    Worker.StartConvert();
    const std::string Published = MediaFolder(Folder) + "clip.webm";
    if (Width > ZaZorivOD::MaxPictureSide) {
      EXPECT_EQ(Rtl::WideToUtf8(Worker.ErrMsg),
                "\"" + Source +
                    "\": its header gives a picture of 65535x255, larger than the web formats take (16383 a "
                    "side): the header may be damaged");
      EXPECT_FALSE(fs::exists(Published));
      EXPECT_FALSE(fs::exists(Folder / "intro.html"));
      continue;
    }
    EXPECT_EQ(Rtl::WideToUtf8(Worker.ErrMsg), "");
    const std::vector<std::string> Lines = LogLines(Log);
    EXPECT_NE(
        std::find(Lines.begin(), Lines.end(),
                  "The source is transcoded instead of copied, as it does not read through cleanly: the "
                  "header of \"" +
                      Source +
                      "\" gives its picture as 640x240, its stream as 320x240: the header is damaged"),
        Lines.end());
    EXPECT_NE(ReadFile(Published), ReadFile(Source)) << "not a copy";
    EXPECT_EQ(TestSupport::FFmpegDecodeErrors(Published), "");
  }
}

}  // namespace
}  // namespace VaDirozEv
