// vadirozev formats: what today's browsers play, the library's support tables on request, and the output
// formats, as the library answers them.
#include <gtest/gtest.h>

#include <VaDirozEv.h>

#include "HostProcess.h"

using HostTest::RunHost;
using HostTest::THostResult;

namespace {

// The lines of VFSupportBroswers, as the host lists them under a format.
std::string BrowserLines(const AnsiString& Format) {
  std::string Lines;
  const AnsiString Text = VFSupportBroswers(Format);
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find("\r\n", Start);
    if (End == AnsiString::npos) End = Text.size();
    Lines += "  " + Text.substr(Start, End - Start) + "\n";
    Start = End + 2;
  }
  return Lines;
}

}  // namespace

TEST(HostFormats, TellsWhatTodaysBrowsersPlayAndWhatPublishMakes) {
  const THostResult Result = RunHost({"formats"});
  ASSERT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, 0) << Result.Err;
  SCOPED_TRACE(Result.Out);
  // Every format of a publication, modern ones first, with the engines that play it now and the date and
  // origin of the data.
  const std::vector<std::string> InOrder = {
      "data as of late 2024, its last change Firefox 130 dropping Theora in September 2024; from the "
      "browsers' release notes",
      "AV1 (--av1): AV1 video, Opus sound, in MP4 (.av1.mp4)\n  Chrome/Edge     Chrome 70+, Edge 121+\n"
      "  Firefox         67+\n  Safari macOS    17+",
      "VP9 (--vp9): VP9 video, Opus sound, in WebM (.vp9.webm)",
      "MP4 (--mp4): H.264 video, AAC sound, in MP4 (.mp4)\n  Chrome/Edge     yes\n",
      "WebM (--webm): VP8 video",
      "OGG (--ogv): Theora video",
      "Flash (--flash):",
      "publish makes MP4 and AV1 unless told otherwise",
      "Ogg Theora and Flash are gone",
      "Output formats (merge --format):"};
  size_t At = 0;
  for (const std::string& Text : InOrder) {
    const size_t Found = Result.Out.find(Text, At);
    EXPECT_NE(Found, std::string::npos) << "no \"" << Text << "\" after offset " << At;
    if (Found != std::string::npos) At = Found + Text.size();
  }
  for (const std::string Text : {"Chrome Android", "Safari iOS", "removed in 123 (March 2024)",
                                 "removed in 130 (September 2024)", "31 December 2020", "\n20  AV1",
                                 "\n21  VP9", "AV1 (libsvtav1)", "VP9 (libvpx-vp9)", "Opus (libopus)"})
    EXPECT_NE(Result.Out.find(Text), std::string::npos) << Text;
  // The 2010 tables are not given as advice.
  EXPECT_EQ(Result.Out.find("plays in:"), std::string::npos);
  EXPECT_EQ(Result.Out.find("All flash-enabled browsers"), std::string::npos);
}

TEST(HostFormats, TheLibrarysTablesOnRequestWithEveryOutputFormat) {
  const THostResult Result = RunHost({"formats", "--table"});
  ASSERT_TRUE(Result.Exited);
  EXPECT_EQ(Result.Status, 0) << Result.Err;
  for (const char* Format : {"WebM", "MP4", "OGG", "Flash"}) {
    const std::string Section = std::string(Format) + " plays in:\n" + BrowserLines(Format);
    EXPECT_NE(Result.Out.find(Section), std::string::npos) << Section;
  }
  EXPECT_NE(Result.Out.find("  Firefox 4.0+\n  Google Chrome 6.0+\n  Opera 10.60+\n"), std::string::npos);
  // Lowest versions over the three video formats.
  EXPECT_NE(Result.Out.find("  Chrome     3.0\n"), std::string::npos);
  EXPECT_NE(Result.Out.find("  IE         9.0\n"), std::string::npos);
  for (int Ordinal = 0; Ordinal < VideoFormatCount; ++Ordinal) {
    TVideoOutputInfo Info;
    Info.VideoFormat = static_cast<TVideoFormat>(Ordinal);
    const std::string Row =
        "\n" + std::to_string(Ordinal) + std::string(Ordinal < 10 ? 3 : 2, ' ') + Info.FormatName();
    EXPECT_NE(Result.Out.find(Row), std::string::npos) << "no row for format " << Ordinal;
  }
  EXPECT_NE(Result.Out.find("VP8 (libvpx)"), std::string::npos);
  EXPECT_NE(Result.Out.find("Theora (libtheora)"), std::string::npos);
}

TEST(HostFormats, OneFormatByNameOrNumber) {
  struct TCase {
    std::string Argument;
    std::vector<std::string> Expected;
    std::vector<std::string> Absent;
  };
  const std::vector<TCase> Cases = {
      // A name that is a web format and an output format shows both.
      {"--table mp4",
       {"mp4 plays in:\n  Microsoft Internet Explorer 9.0+", "  Firefox    none\n",
        "Output format:", "\n9   MP4"},
       {}},
      {"--table MP4;OGG",
       {"Lowest version playing MP4;OGG:", "  Chrome     3.0\n"},
       {"plays in:", "Output format:"}},
      {"--table WebM;OGG", {"  Firefox    3.5\n"}, {}},
      {"--table Flash", {"Flash plays in:", "  Flash      any version\n"}, {"Output format:"}},
      // Without --table a web format is today's facts.
      {"mp4", {"MP4 (--mp4): H.264 video", "plays everywhere", "Output format:", "\n9   MP4"}, {"plays in:"}},
      {"av1",
       {"AV1 (--av1): AV1 video, Opus sound, in MP4", "Output format:", "\n20  AV1", "AV1 (libsvtav1)",
        "Opus (libopus)"},
       {}},
      {"flash", {"Flash (--flash):", "31 December 2020"}, {"Output format:", "plays in:"}},
      {"ogv", {"OGG (--ogv): Theora video", "removed in 130", "\n18  OGV"}, {"plays in:"}},
      {"18",
       {"Output format:", "\n18  OGV", "Theora (libtheora)", "Video bit rate at 25 fps"},
       {"plays in:"}},
      {"mkv", {"\n4   MKV", "H.264 (libx264)"}, {"plays in:"}},
      {"mp3", {"\n13  MP3", "MP3 (libmp3lame)"}, {"Video bit rate"}},
  };
  for (const TCase& Case : Cases) {
    std::vector<std::string> Arguments = {"formats"};
    const size_t Space = Case.Argument.find(' ');
    if (Space != std::string::npos) Arguments.push_back(Case.Argument.substr(0, Space));
    Arguments.push_back(Case.Argument.substr(Space == std::string::npos ? 0 : Space + 1));
    const THostResult Result = RunHost(Arguments);
    ASSERT_TRUE(Result.Exited) << Case.Argument;
    EXPECT_EQ(Result.Status, 0) << Case.Argument << ": " << Result.Err;
    for (const std::string& Text : Case.Expected)
      EXPECT_NE(Result.Out.find(Text), std::string::npos) << Case.Argument << ": no \"" << Text << "\" in\n"
                                                          << Result.Out;
    for (const std::string& Text : Case.Absent)
      EXPECT_EQ(Result.Out.find(Text), std::string::npos) << Case.Argument << ": \"" << Text << "\" in\n"
                                                          << Result.Out;
  }
}

TEST(HostFormats, UnknownFormatIsBadUsage) {
  for (const std::string& Argument :
       std::vector<std::string>{"xyz", "Theora", std::to_string(VideoFormatCount), "MP4;xyz"}) {
    const THostResult Result = RunHost({"formats", Argument});
    ASSERT_TRUE(Result.Exited);
    EXPECT_EQ(Result.Status, 2) << Argument;
    EXPECT_NE(Result.Err.find("\"" + Argument + "\" is neither a web format"), std::string::npos)
        << Result.Err;
    EXPECT_TRUE(Result.Out.empty()) << Result.Out;
  }
}
