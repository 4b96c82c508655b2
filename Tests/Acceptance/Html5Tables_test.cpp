// The HTML5 job's record and its exported tables and routines, as a host program names them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "Acceptance/Host.h"
#include "BrowserTables.h"

namespace Acceptance {
namespace {

// A host may fill the record with designated initialisers: this compiles only while every field is
// there, under its name, in its place.
THtml5Config EveryField() {
  return THtml5Config{
      .LibPath = u"lib",
      .ResPath = u"res/",
      .InputFile = u"in.mp4",
      .InputFormat = vfMP4,
      .HtmlFile = u"page.html",
      .MP4 = true,
      .OGV = true,
      .WebM = true,
      .Flash = true,
      .AutoPlay = true,
      .Controls = true,
      .Loop = true,
      .Muted = true,
      .Title = u"Title",
      .MediaName = u"clip",
      .ShowLink = true,
      .LinkText = "text",
      .LinkURL = "http://example.org/",
      .GuidePage = true,
      .Quality = vqHigh,
      .DeleteInput = true,
      .EncoderHook = {},
      .CustomSize = true,
      .Width = 640,
      .Height = 360,
      .ClipStart = 1,
      .ClipEnd = 2,
      .PosterPTS = 3,
      .MsgHandle = 7,
      .FinishMsgID = 1,
      .ProgressMsgID = 2,
      .ErrorMsgID = 3,
      .CancelMsgID = 4,
      .Log = nullptr,
      .Captions = {{u"en.srt", "en", u"English"}},
      .SourceCaptions = true,
      .CaptionsOn = true,
      .ChaptersFile = u"chapters.txt",
      .SourceChapters = true,
      .Thumbnails = true,
      .ThumbnailEvery = 5000000,
      .AV1 = false,
      .VP9 = false,
      .BaseURL = "",
      .Description = u"",
  };
}

TEST(Html5Record, FieldsByNameTypeAndOrder) {
  static_assert(std::is_same_v<decltype(THtml5Config::LibPath), WideString>);
  static_assert(std::is_same_v<decltype(THtml5Config::ResPath), WideString>);
  static_assert(std::is_same_v<decltype(THtml5Config::InputFile), WideString>);
  static_assert(std::is_same_v<decltype(THtml5Config::InputFormat), TVideoFormat>);
  static_assert(sizeof(TVideoFormat) == 1 && sizeof(TVQuality) == 1);
  static_assert(std::is_same_v<decltype(THtml5Config::HtmlFile), WideString>);
  static_assert(std::is_same_v<decltype(THtml5Config::MP4), bool>);
  static_assert(std::is_same_v<decltype(THtml5Config::Title), WideString>);
  static_assert(std::is_same_v<decltype(THtml5Config::MediaName), WideString>);
  static_assert(std::is_same_v<decltype(THtml5Config::LinkText), AnsiString>);
  static_assert(std::is_same_v<decltype(THtml5Config::LinkURL), AnsiString>);
  static_assert(std::is_same_v<decltype(THtml5Config::Quality), TVQuality>);
  static_assert(std::is_same_v<decltype(THtml5Config::EncoderHook), TVideoHookEvent>);
  static_assert(std::is_same_v<decltype(THtml5Config::Width), int32_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::Height), int32_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::ClipStart), int64_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::ClipEnd), int64_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::PosterPTS), int64_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::MsgHandle), HWND>);
  static_assert(std::is_same_v<decltype(THtml5Config::FinishMsgID), int32_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::ProgressMsgID), int32_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::ErrorMsgID), int32_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::CancelMsgID), int32_t>);
  static_assert(std::is_same_v<decltype(THtml5Config::Log), TLog*>);

  // A default record asks for nothing: no format, no clip, no window, no log.
  const THtml5Config Empty;
  EXPECT_FALSE(Empty.MP4 || Empty.OGV || Empty.WebM || Empty.Flash || Empty.CustomSize || Empty.DeleteInput);
  EXPECT_EQ(Empty.ClipStart, 0);
  EXPECT_EQ(Empty.ClipEnd, 0);
  EXPECT_EQ(Empty.PosterPTS, 0);
  EXPECT_EQ(Empty.MsgHandle, 0u);
  EXPECT_EQ(Empty.Log, nullptr);
  EXPECT_FALSE(static_cast<bool>(Empty.EncoderHook));

  // The record is a value: a copy keeps its texts when the original changes.
  THtml5Config Original = EveryField();
  const THtml5Config Copy = Original;
  Original.InputFile = u"other.mp4";
  Original.LinkText = "other";
  EXPECT_EQ(Copy.InputFile, u"in.mp4");
  EXPECT_EQ(Copy.LinkText, "text");
  EXPECT_EQ(Copy.Width, 640);
  EXPECT_EQ(Copy.CancelMsgID, 4);
}

TEST(Html5Tables, BrowsersAndSupportsRowByRow) {
  ASSERT_EQ(std::size(All_Browsers), 6u);
  ASSERT_EQ(std::size(All_Html5_Supports), 10u);
  ASSERT_EQ(std::size(TestSupport::ExpectedBrowsers), 6u);
  ASSERT_EQ(std::size(TestSupport::ExpectedSupports), 10u);
  for (size_t I = 0; I < std::size(TestSupport::ExpectedBrowsers); ++I) {
    const TBrowser& Row = All_Browsers[I];
    EXPECT_EQ(Row.ShortName, TestSupport::ExpectedBrowsers[I].ShortName) << "row " << I;
    EXPECT_EQ(Row.FullName, TestSupport::ExpectedBrowsers[I].FullName) << "row " << I;
  }
  for (size_t I = 0; I < std::size(TestSupport::ExpectedSupports); ++I) {
    const THtml5Support& Row = All_Html5_Supports[I];
    EXPECT_EQ(Row.VF, TestSupport::ExpectedSupports[I].VF) << "row " << I;
    EXPECT_EQ(Row.Browser, TestSupport::ExpectedSupports[I].Browser) << "row " << I;
    EXPECT_EQ(Row.MinVersion, TestSupport::ExpectedSupports[I].MinVersion) << "row " << I;
  }
}

TEST(Html5Tables, BrowserNamesAndSupportLines) {
  const std::string Flash = TestSupport::FlashBrowsers;
  const std::vector<std::pair<std::string, std::string>> Names = {
      {"chrome", "Google Chrome"},
      {"FIREFOX", "Firefox"},
      {"Flash", Flash},
      {"Google Chrome", ""},
      {"", ""},
      {"Chrome ", ""},
  };
  for (const auto& [Name, FullName] : Names) EXPECT_EQ(BroswerFullname(Name), FullName) << "'" << Name << "'";

  std::vector<std::pair<std::string, std::string>> Lines = TestSupport::ExpectedSupportLines();
  Lines.insert(Lines.end(), {{"mp4", TestSupport::ExpectedLinesOf("MP4")}, {"ogv", ""}, {"", ""}});
  for (const auto& [VF, Text] : Lines) EXPECT_EQ(VFSupportBroswers(VF), Text) << "'" << VF << "'";
}

TEST(Html5Tables, FormatsSupportedByABrowser) {
  struct TCase {
    std::string Formats, Browser;
    bool Supported;
    std::string MinVersion;
  };
  const std::vector<TCase> Cases = {
      {"MP4;OGG", "Chrome", true, "3.0"},
      {"MP4", "Firefox", false, ""},
      {"MP4;WebM", "Firefox", true, "4.0"},
      {"WebM;OGG", "Firefox", true, "3.5"},
      {"OGG;WebM", "Firefox", true, "3.5"},
      {"Flash;MP4", "Flash", true, ""},
      {"OGG;OGG", "Opera", true, "10.50"},
      {"ogg", "opera", true, "10.50"},
      {"", "Chrome", false, ""},
      {"AVI;MKV", "Chrome", false, ""},
  };
  for (const auto& Case : Cases) {
    AnsiString MinVersion = "left over";
    EXPECT_EQ(CheckFormatsSupport(Case.Formats, Case.Browser, MinVersion), Case.Supported)
        << Case.Formats << " / " << Case.Browser;
    EXPECT_EQ(MinVersion, Case.MinVersion) << Case.Formats << " / " << Case.Browser;
  }
}

TEST(Html5Tables, VideoFilesAJobMakes) {
  struct TCase {
    bool MP4, OGV, WebM, Flash;
    int32_t Count;
  };
  const std::vector<TCase> Cases = {
      {false, false, false, false, 0}, {false, false, false, true, 1}, {true, false, false, true, 1},
      {true, true, true, false, 3},    {true, true, true, true, 3},    {false, true, true, false, 2},
      {false, true, false, true, 2},
  };
  for (const auto& Case : Cases) {
    THtml5Config Config = EveryField();  // the other fields must not count
    Config.MP4 = Case.MP4;
    Config.OGV = Case.OGV;
    Config.WebM = Case.WebM;
    Config.Flash = Case.Flash;
    EXPECT_EQ(Html5VFCount(Config), Case.Count) << Case.MP4 << Case.OGV << Case.WebM << Case.Flash;
  }
}

}  // namespace
}  // namespace Acceptance
