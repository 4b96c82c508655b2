// The host's log object: time-stamped lines in memory and, optionally, in a file.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"

namespace ZiVovarivo {

using Rtl::AnsiString;
using Rtl::WideString;

struct TLogLine {
  std::chrono::system_clock::time_point Time;
  WideString Text;
};

// Thread-safe; owned by the host and shared by the jobs that it hands it to.
class VADIROZEV_API TLog : public Rtl::TObject {
 public:
  TLog() = default;
  // Also appends every line to FileName as UTF-8 "YYYY-MM-DD hh:mm:ss.zzz text", flushed per line;
  // Rtl::Exception when the file cannot be opened.
  explicit TLog(const AnsiString& FileName);

  void LogTimeMsg(const WideString& Msg);
  // The texts of the stored lines, oldest first.
  std::vector<WideString> Lines() const;
  // The stored lines with their times, oldest first.
  std::vector<TLogLine> Entries() const;

 private:
  struct TFileCloser {
    void operator()(std::FILE* File) const { std::fclose(File); }
  };

  mutable std::mutex FLock;
  std::vector<TLogLine> FLines;
  std::unique_ptr<std::FILE, TFileCloser> FFile;
};

}  // namespace ZiVovarivo
