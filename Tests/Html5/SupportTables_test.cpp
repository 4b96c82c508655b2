// Which browsers play which published format: the two tables and the four routines over them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BrowserTables.h"
#include "Modules/VideoEx/Html5Classes.h"

namespace VaDirozEv {
namespace {

TEST(Html5SupportTables, BrowserRowsInTheirFixedOrder) {
  ASSERT_EQ(All_Browsers.size(), std::size(TestSupport::ExpectedBrowsers));
  for (size_t I = 0; I < All_Browsers.size(); ++I) {
    EXPECT_EQ(All_Browsers[I].ShortName, TestSupport::ExpectedBrowsers[I].ShortName) << "row " << I;
    EXPECT_EQ(All_Browsers[I].FullName, TestSupport::ExpectedBrowsers[I].FullName) << "row " << I;
  }
}

TEST(Html5SupportTables, SupportRowsInTheirFixedOrder) {
  ASSERT_EQ(All_Html5_Supports.size(), std::size(TestSupport::ExpectedSupports));
  for (size_t I = 0; I < All_Html5_Supports.size(); ++I) {
    EXPECT_EQ(All_Html5_Supports[I].VF, TestSupport::ExpectedSupports[I].VF) << "row " << I;
    EXPECT_EQ(All_Html5_Supports[I].Browser, TestSupport::ExpectedSupports[I].Browser) << "row " << I;
    EXPECT_EQ(All_Html5_Supports[I].MinVersion, TestSupport::ExpectedSupports[I].MinVersion) << "row " << I;
  }
}

TEST(Html5SupportTables, BroswerFullname) {
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"Chrome", "Google Chrome"},
      {"chrome", "Google Chrome"},
      {"CHROME", "Google Chrome"},
      {"ie", "Microsoft Internet Explorer"},
      {"Flash", TestSupport::FlashBrowsers},
      {"Google Chrome", ""},  // a full name is no key
      {"", ""},
      {" Chrome", ""},  // blanks are not trimmed
      {"Chrome ", ""},
      {"Edge", ""},
  };
  for (const auto& [Name, FullName] : Cases) EXPECT_EQ(BroswerFullname(Name), FullName) << "'" << Name << "'";
}

TEST(Html5SupportTables, VFSupportBroswers) {
  const std::string Mp4 = TestSupport::ExpectedLinesOf("MP4");
  std::vector<std::pair<std::string, std::string>> Cases = TestSupport::ExpectedSupportLines();
  Cases.insert(Cases.end(), {
                                {"mp4", Mp4},
                                {"Mp4", Mp4},
                                {"ogv", ""},  // the table names Ogg video "OGG"
                                {"", ""},
                                {"MP4 ", ""},
                                {"Theora", ""},
                            });
  for (const auto& [VF, Lines] : Cases) EXPECT_EQ(VFSupportBroswers(VF), Lines) << "'" << VF << "'";
}

TEST(Html5SupportTables, Html5VFCountCountsTheVideoFilesAJobMakes) {
  struct TCase {
    bool MP4, OGV, WebM, Flash;
    int32_t Count;
  };
  const std::vector<TCase> Cases = {
      {false, false, false, false, 0}, {false, false, false, true, 1}, {true, false, false, true, 1},
      {true, false, false, false, 1},  {false, true, false, false, 1}, {false, false, true, false, 1},
      {false, true, true, true, 3},    {true, true, true, false, 3},   {true, true, true, true, 3},
      {false, false, true, true, 2},   {true, true, false, false, 2},
  };
  for (const TCase& Case : Cases) {
    THtml5Config Config;
    Config.MP4 = Case.MP4;
    Config.OGV = Case.OGV;
    Config.WebM = Case.WebM;
    Config.Flash = Case.Flash;
    EXPECT_EQ(Html5VFCount(Config), Case.Count)
        << "MP4 " << Case.MP4 << " OGV " << Case.OGV << " WebM " << Case.WebM << " Flash " << Case.Flash;
  }
}

TEST(Html5SupportTables, Html5VFCountReadsOnlyTheFormatFlags) {
  THtml5Config Config;
  Config.InputFormat = ZaZorivOD::vfWebM;
  Config.Controls = Config.AutoPlay = Config.Loop = Config.GuidePage = Config.CustomSize = true;
  Config.ClipEnd = 5'000'000;
  Config.WebM = true;
  EXPECT_EQ(Html5VFCount(Config), 1);
}

TEST(Html5SupportTables, CheckFormatsSupport) {
  struct TCase {
    std::string Formats, Browser;
    bool Result;
    std::string MinVersion;
  };
  const std::vector<TCase> Cases = {
      {"MP4", "Firefox", false, ""},
      {"MP4;WebM", "Firefox", true, "4.0"},
      {"WebM;OGG", "Firefox", true, "3.5"},  // the lower of the two versions
      {"OGG;WebM", "Firefox", true, "3.5"},
      {"MP4;OGG", "Chrome", true, "3.0"},
      {"OGG;MP4;WebM", "Chrome", true, "3.0"},
      {"WebM;MP4", "Chrome", true, "6.0"},
      {"WebM;OGG", "Opera", true, "10.50"},
      {"OGG;WebM", "Opera", true, "10.50"},
      {"WebM", "Opera", true, "10.60"},
      {"Flash;MP4", "Flash", true, ""},  // only the Flash row names the browser Flash; its version is empty
      {"Flash", "Chrome", false, ""},
      {"OGG;OGG", "Chrome", true, "3.0"},
      {"OGG", "Chrome", true, "3.0"},
      {"mp4;webm", "cHrOmE", true, "6.0"},
      {"MP4;", "IE", true, "9.0"},  // an empty entry matches no row
      {";;", "IE", false, ""},
      {"", "Chrome", false, ""},
      {"ogv;Theora", "Chrome", false, ""},
      {" MP4", "Safari", false, ""},  // no blanks are trimmed
      {"MP4", "Apple Safari", false, ""},
      {"MP4", "", false, ""},
  };
  for (const TCase& Case : Cases) {
    std::string MinVersion = "stale";  // whatever it held is replaced
    EXPECT_EQ(CheckFormatsSupport(Case.Formats, Case.Browser, MinVersion), Case.Result)
        << Case.Formats << " / " << Case.Browser;
    EXPECT_EQ(MinVersion, Case.MinVersion) << Case.Formats << " / " << Case.Browser;
  }
}

}  // namespace
}  // namespace VaDirozEv
