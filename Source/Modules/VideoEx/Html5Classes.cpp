#include "Modules/VideoEx/Html5Classes.h"

#include <algorithm>

#include "Platform/ZiVovarivo/Strings.h"

namespace VaDirozEv {

// ---- browser support
// ---------------------------------------------------------------------------------------

const std::array<TBrowser, 6> All_Browsers{{
    {"IE", "Microsoft Internet Explorer"},
    {"Firefox", "Firefox"},
    {"Safari", "Apple Safari"},
    {"Chrome", "Google Chrome"},
    {"Opera", "Opera"},
    {"Flash", "All flash-enabled browsers (iPhone, iPod and iPad is not supported by default)"},
}};

const std::array<THtml5Support, 10> All_Html5_Supports{{
    {"WebM", "Firefox", "4.0"},
    {"WebM", "Chrome", "6.0"},
    {"WebM", "Opera", "10.60"},
    {"MP4", "IE", "9.0"},
    {"MP4", "Safari", "3.1"},
    {"MP4", "Chrome", "6.0"},
    {"OGG", "Firefox", "3.5"},
    {"OGG", "Chrome", "3.0"},
    {"OGG", "Opera", "10.50"},
    {"Flash", "Flash", ""},
}};

AnsiString BroswerFullname(const AnsiString& Name) {
  for (const TBrowser& Browser : All_Browsers) {
    if (Rtl::SameText(Browser.ShortName, Name)) return Browser.FullName;
  }
  return "";
}

AnsiString VFSupportBroswers(const AnsiString& VF) {
  AnsiString Result;
  for (const THtml5Support& Support : All_Html5_Supports) {
    if (!Rtl::SameText(Support.VF, VF)) continue;
    AnsiString Version = Support.MinVersion;
    if (!Version.empty()) Version += "+";
    Result += BroswerFullname(Support.Browser) + " " + Version + "\r\n";
  }
  if (!Result.empty()) ZiVovarivo::DeleteEnd(Result, 2);
  return Result;
}

int32_t Html5VFCount(const THtml5Config& Config) {
  return ((Config.MP4 || Config.Flash) ? 1 : 0) + (Config.OGV ? 1 : 0) + (Config.WebM ? 1 : 0);
}

bool CheckFormatsSupport(const AnsiString& Formats, const AnsiString& Browser, AnsiString& MinVersion) {
  bool Result = false;
  MinVersion.clear();
  Rtl::TStringList List;
  ZiVovarivo::DivStrToList(Formats, ";", List, false);
  for (const AnsiString& Format : List) {
    const auto Support =
        std::find_if(All_Html5_Supports.begin(), All_Html5_Supports.end(), [&](const THtml5Support& Row) {
          return Rtl::SameText(Row.VF, Format) && Rtl::SameText(Row.Browser, Browser);
        });
    if (Support == All_Html5_Supports.end()) continue;
    if (MinVersion.empty() || ZiVovarivo::CompareVersion(Support->MinVersion, MinVersion) < 0) {
      MinVersion = Support->MinVersion;
    }
    Result = true;
  }
  return Result;
}

}  // namespace VaDirozEv
