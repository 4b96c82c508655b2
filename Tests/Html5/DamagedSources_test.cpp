// Publications of damaged sources: a failure is reported as one, naming the source, and a damaged
// source is never published as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace VaDirozEv
