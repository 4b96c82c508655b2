#include "Platform/ZiVovarivo/Log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "Platform/Rtl/Format.h"

namespace ZiVovarivo {

namespace {

AnsiString TimeText(std::chrono::system_clock::time_point Time) {
  const std::time_t Seconds = std::chrono::system_clock::to_time_t(Time);
  const auto Millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count() % 1000;
  std::tm Local{};
  localtime_r(&Seconds, &Local);
  return Rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.3d",
                     {Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min,
                      Local.tm_sec, static_cast<int>(Millis)});
}

}  // namespace

TLog::TLog(const AnsiString& FileName) : FFile(std::fopen(FileName.c_str(), "ab")) {
  if (!FFile) {
    throw Rtl::Exception("Cannot open log file \"" + FileName + "\". " + std::strerror(errno));
  }
}

void TLog::LogTimeMsg(const WideString& Msg) {
  TLogLine Line{std::chrono::system_clock::now(), Msg};
  std::lock_guard Guard(FLock);
  if (FFile) {
    // A log that cannot be written must not stop the job that logs; the line stays in memory.
    const AnsiString Text = TimeText(Line.Time) + " " + Rtl::WideToUtf8(Msg) + "\n";
    std::fwrite(Text.data(), 1, Text.size(), FFile.get());
    std::fflush(FFile.get());
  }
  FLines.push_back(std::move(Line));
}

std::vector<WideString> TLog::Lines() const {
  std::lock_guard Guard(FLock);
  std::vector<WideString> Texts;
  Texts.reserve(FLines.size());
  for (const TLogLine& Line : FLines) Texts.push_back(Line.Text);
  return Texts;
}

std::vector<TLogLine> TLog::Entries() const {
  std::lock_guard Guard(FLock);
  return FLines;
}

}  // namespace ZiVovarivo
