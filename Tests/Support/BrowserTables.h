// The browser and format support tables as the job publishes them, row by row, and the support lines
// VFSupportBroswers gives for each format they name: the one copy the suites check the tables against.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct TBrowserRow {
  const char* ShortName;
  const char* FullName;
};

struct TSupportRow {
  const char* VF;
  const char* Browser;
  const char* MinVersion;
};

inline constexpr char FlashBrowsers[] =
    "All flash-enabled browsers (iPhone, iPod and iPad is not supported by default)";

inline constexpr TBrowserRow ExpectedBrowsers[] = {
    {"IE", "Microsoft Internet Explorer"}, {"Firefox", "Firefox"}, {"Safari", "Apple Safari"},
    {"Chrome", "Google Chrome"},           {"Opera", "Opera"},     {"Flash", FlashBrowsers},
};

inline constexpr TSupportRow ExpectedSupports[] = {
    {"WebM", "Firefox", "4.0"}, {"WebM", "Chrome", "6.0"}, {"WebM", "Opera", "10.60"},
    {"MP4", "IE", "9.0"},       {"MP4", "Safari", "3.1"},  {"MP4", "Chrome", "6.0"},
    {"OGG", "Firefox", "3.5"},  {"OGG", "Chrome", "3.0"},  {"OGG", "Opera", "10.50"},
    {"Flash", "Flash", ""},
};

// VFSupportBroswers of each format of the support table: one "FullName Version+" line per browser.
inline const std::vector<std::pair<std::string, std::string>>& ExpectedSupportLines() {
  static const std::vector<std::pair<std::string, std::string>> Lines = {
      {"WebM", "Firefox 4.0+\r\nGoogle Chrome 6.0+\r\nOpera 10.60+"},
      {"MP4", "Microsoft Internet Explorer 9.0+\r\nApple Safari 3.1+\r\nGoogle Chrome 6.0+"},
      {"OGG", "Firefox 3.5+\r\nGoogle Chrome 3.0+\r\nOpera 10.50+"},
      {"Flash", std::string(FlashBrowsers) + " "},
  };
  return Lines;
}

// The lines of VF as ExpectedSupportLines gives them (VF as the table spells it).
inline std::string ExpectedLinesOf(const std::string& VF) {
  for (const auto& [Format, Lines] : ExpectedSupportLines())
    if (Format == VF) return Lines;
  return "";
}

}  // namespace TestSupport
