// Text tracks: subtitle files of several formats become WebVTT with the right cue times, also cut to
// a clip; files that do not read fail naming their line; chapters from their own file. What is written
// is read back by the ffmpeg tool too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "Platform/ZaZorivOD/Subtitles.h"
#include "Support/TempFolder.h"
#include "Support/Tools.h"

namespace ZaZorivOD {
namespace {

using TestSupport::RunTool;
using TestSupport::ShellQuoted;

void WriteText(const std::string& Path, const std::string& Text) {
  FILE* File = std::fopen(Path.c_str(), "wb");
  ASSERT_NE(File, nullptr);
  std::fwrite(Text.data(), 1, Text.size(), File);
  std::fclose(File);
}

std::string ReadText(const std::string& Path) {
  std::string Text;
  if (FILE* File = std::fopen(Path.c_str(), "rb")) {
    char Buffer[4096];
    for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, File)) > 0;) Text.append(Buffer, Got);
    std::fclose(File);
  }
  return Text;
}

const char* const Srt =
    "1\n00:00:01,000 --> 00:00:02,500\nHello <b>world</b>\n\n"
    "2\n00:00:03,000 --> 00:00:04,250\nTom & Jerry\n1 < 2\n\n"
    "3\n00:00:09,000 --> 00:00:11,000\nLate\n";

const char* const Ass =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
    "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello {\\i1}world{\\i0}\n"
    "Dialogue: 0,0:00:03.00,0:00:04.25,Default,,0,0,0,,Two{\\c&H0000FF&}\\Nlines\n"
    "Dialogue: 0,0:00:09.00,0:00:11.00,Default,,0,0,0,,Late\n";

struct TConversionCase {
  const char* Name;
  const char* FileName;
  const char* Text;
  int64_t ClipStart;
  int64_t ClipLength;
  const char* Expected;  // the WebVTT file
  int32_t PastEnd;
};

void PrintTo(const TConversionCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class TextTracksConversion : public testing::TestWithParam<TConversionCase> {};

TEST_P(TextTracksConversion, BecomesWebVttWithItsCueTimes) {
  const TConversionCase& Case = GetParam();
  TTempFolder Folder;
  const std::string Source = Folder / Case.FileName, Target = Folder / "out.vtt";
  WriteText(Source, Case.Text);
  TTextTracks Tracks;
  ASSERT_TRUE(Tracks.LoadAVLib("")) << Tracks.LastErrMsg();
  std::vector<TTextCue> Cues;
  ASSERT_TRUE(Tracks.ReadCues(Source, -1, Cues)) << Tracks.LastErrMsg();
  int32_t PastEnd = -1;
  ASSERT_TRUE(Tracks.WriteWebVtt(CutCues(Cues, Case.ClipStart, Case.ClipLength, PastEnd), Target))
      << Tracks.LastErrMsg();
  EXPECT_EQ(ReadText(Target), Case.Expected);
  EXPECT_EQ(PastEnd, Case.PastEnd);
  // The ffmpeg tool reads the file back as WebVTT with as many cues.
  const TestSupport::TToolRun Probe =
      RunTool("ffprobe -v error -f webvtt -show_entries packet=pts -of csv=p=0 " + ShellQuoted(Target));
  ASSERT_EQ(Probe.Status, 0) << Probe.Output;
  size_t ExpectedCues = 0;
  for (size_t At = 0; (At = std::string(Case.Expected).find("-->", At)) != std::string::npos; ++At)
    ++ExpectedCues;
  EXPECT_EQ(static_cast<size_t>(std::count(Probe.Output.begin(), Probe.Output.end(), '\n')), ExpectedCues);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TextTracksConversion,
    testing::Values(
        TConversionCase{"Srt", "talk.srt", Srt, 0, 0,
                        "WEBVTT\n\n00:01.000 --> 00:02.500\nHello <b>world</b>\n\n"
                        "00:03.000 --> 00:04.250\nTom &amp; Jerry\n1 &lt; 2\n\n"
                        "00:09.000 --> 00:11.000\nLate\n",
                        0},
        // A clip from 2 s for 5 s: the first cue is cut to its start, the last begins past its end.
        TConversionCase{"SrtClipped", "talk.srt", Srt, 2000000, 5000000,
                        "WEBVTT\n\n00:00.000 --> 00:00.500\nHello <b>world</b>\n\n"
                        "00:01.000 --> 00:02.250\nTom &amp; Jerry\n1 &lt; 2\n",
                        1},
        TConversionCase{"Ass", "talk.ass", Ass, 0, 0,
                        "WEBVTT\n\n00:01.000 --> 00:02.500\nHello <i>world</i>\n\n"
                        "00:03.000 --> 00:04.250\nTwo\nlines\n\n00:09.000 --> 00:11.000\nLate\n",
                        0},
        TConversionCase{"AssClipped", "talk.ass", Ass, 2500000, 8000000,
                        "WEBVTT\n\n00:00.500 --> 00:01.750\nTwo\nlines\n\n00:06.500 --> 00:08.000\nLate\n",
                        0},
        TConversionCase{"WebVtt", "talk.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nAs <i>it</i> was\n",
                        0, 0, "WEBVTT\n\n00:01.000 --> 00:02.000\nAs <i>it</i> was\n", 0}),
    [](const testing::TestParamInfo<TConversionCase>& Info) { return Info.param.Name; });

struct TBrokenCase {
  const char* Name;
  const char* FileName;
  const char* Text;
  const char* Line;  // what the error names
};

void PrintTo(const TBrokenCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class TextTracksBroken : public testing::TestWithParam<TBrokenCase> {};

TEST_P(TextTracksBroken, FailsNamingTheFileAndTheLine) {
  const TBrokenCase& Case = GetParam();
  TTempFolder Folder;
  const std::string Source = Folder / Case.FileName;
  WriteText(Source, Case.Text);
  TTextTracks Tracks;
  ASSERT_TRUE(Tracks.LoadAVLib(""));
  std::vector<TTextCue> Cues;
  EXPECT_FALSE(Tracks.ReadCues(Source, -1, Cues));
  EXPECT_EQ(Tracks.LastErrMsg().rfind("\"" + Source + "\", " + Case.Line + ":", 0), 0u)
      << Tracks.LastErrMsg();
}

INSTANTIATE_TEST_SUITE_P(
    Files, TextTracksBroken,
    testing::Values(
        TBrokenCase{"SrtTiming", "bad.srt",
                    "1\n00:00:01,000 --> 00:00:02,500\nHello\n\n2\n00:00:03,000 --> 00:0x:04,000\nBroken\n\n"
                    "3\n00:00:05,000 --> 00:00:06,000\nThird\n",
                    "line 6"},
        TBrokenCase{"AssDialogue", "bad.ass",
                    "[Script Info]\nScriptType: v4.00+\n\n[Events]\n"
                    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                    "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,One\n"
                    "Dialogue: 0,0:00:0x.00,0:00:03.00,Default,,0,0,0,,Two\n"
                    "Dialogue: 0,0:00:04.00,0:00:05.00,Default,,0,0,0,,Three\n",
                    "line 7"},
        TBrokenCase{"WebVttTiming", "bad.vtt",
                    "WEBVTT\n\nid1\n00:01.000 --> 00:02.500\nHello\n\n00:03.000 --> 00:0x.000\nBad\n\n"
                    "00:05.000 --> 00:06.000\nThird\n",
                    "line 7"},
        TBrokenCase{"NotSubtitles", "words.srt", "These are words,\nnot subtitles.\n", "line 1"}),
    [](const testing::TestParamInfo<TBrokenCase>& Info) { return Info.param.Name; });

TEST(TextTracks, ChaptersFromLinesOfTimeAndTitle) {
  TTempFolder Folder;
  const std::string Source = Folder / "chapters.txt";
  WriteText(Source, "0 Opening\n1:05.5 Tom & <Jerry>\n\n00:02:00 \n");
  TTextTracks Tracks;
  ASSERT_TRUE(Tracks.LoadAVLib(""));
  std::vector<TTextCue> Chapters;
  ASSERT_TRUE(Tracks.ReadChapterFile(Source, 150000000, Chapters)) << Tracks.LastErrMsg();
  ASSERT_EQ(Chapters.size(), 3u);
  EXPECT_EQ(Chapters[0].Start, 0);
  EXPECT_EQ(Chapters[0].End, 65500000);
  EXPECT_EQ(Chapters[0].Text, "Opening");
  EXPECT_EQ(Chapters[1].Text, "Tom &amp; &lt;Jerry&gt;");
  EXPECT_EQ(Chapters[2].Start, 120000000);
  EXPECT_EQ(Chapters[2].End, 150000000);
  EXPECT_EQ(Chapters[2].Text, "Chapter 3");

  WriteText(Source, "0 Opening\nlater Middle\n");
  EXPECT_FALSE(Tracks.ReadChapterFile(Source, 150000000, Chapters));
  EXPECT_EQ(Tracks.LastErrMsg().rfind("\"" + Source + "\", line 2:", 0), 0u) << Tracks.LastErrMsg();
}

}  // namespace
}  // namespace ZaZorivOD
