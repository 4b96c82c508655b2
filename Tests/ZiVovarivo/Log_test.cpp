#include "Platform/ZiVovarivo/Log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/ZiVovarivo/Errors.h"
#include "Platform/ZiVovarivo/MsgOut.h"
#include "FileBytes.h"
#include "TempFolder.h"

namespace {

using TestSupport::ReadFile;

using namespace ZiVovarivo;

TEST(TLog, StoresLinesInOrderWithTheirTime) {
  TLog Log;
  const auto Before = std::chrono::system_clock::now();
  Log.LogTimeMsg(u"Make Html File");
  Log.LogTimeMsg(u"");
  Log.LogTimeMsg(u"\u00e9t\u00e9 \U0001F600");
  const auto After = std::chrono::system_clock::now();
  EXPECT_EQ(Log.Lines(), (std::vector<WideString>{u"Make Html File", u"", u"\u00e9t\u00e9 \U0001F600"}));
  const std::vector<TLogLine> Entries = Log.Entries();
  ASSERT_EQ(Entries.size(), 3u);
  for (size_t I = 0; I < Entries.size(); ++I) {
    EXPECT_GE(Entries[I].Time, Before);
    EXPECT_LE(Entries[I].Time, After);
    if (I > 0) {
      EXPECT_GE(Entries[I].Time, Entries[I - 1].Time);
    }
  }
}

// File is Before, then "YYYY-MM-DD hh:mm:ss.zzz " and Text on a line of its own.
bool IsStampedLine(const std::string& File, const std::string& Before, const std::string& Text) {
  const std::string Stamp = "dddd-dd-dd dd:dd:dd.ddd ";
  if (File.size() != Before.size() + Stamp.size() + Text.size() + 1 ||
      File.compare(0, Before.size(), Before) != 0) {
    return false;
  }
  for (size_t I = 0; I < Stamp.size(); ++I) {
    const char C = File[Before.size() + I];
    if (Stamp[I] == 'd' ? !(C >= '0' && C <= '9') : C != Stamp[I]) return false;
  }
  return File.compare(Before.size() + Stamp.size(), std::string::npos, Text + "\n") == 0;
}

TEST(TLog, AppendsEachLineToItsFileAsUtf8AtOnce) {
  TTempFolder Temp;
  const std::string Path = Temp / "job.log";
  { std::ofstream(Path) << "earlier\n"; }
  TLog Log(Path);
  Log.LogTimeMsg(u"first");
  // Flushed per line: readable while the log lives.
  const std::string AfterOne = ReadFile(Path);
  Log.LogTimeMsg(u"\u00e9t\u00e9");
  const std::string AfterTwo = ReadFile(Path);
  EXPECT_TRUE(IsStampedLine(AfterOne, "earlier\n", "first")) << AfterOne;
  EXPECT_TRUE(IsStampedLine(AfterTwo, AfterOne, "\xC3\xA9t\xC3\xA9")) << AfterTwo;
  EXPECT_EQ(Log.Lines().size(), 2u);
}

TEST(TLog, UnopenableFileRaises) {
  TTempFolder Temp;
  EXPECT_THROW(TLog(Temp / "missing/folder/job.log"), Rtl::Exception);
}

TEST(TLog, ManyThreadsLoseNoLine) {
  TTempFolder Temp;
  const std::string Path = Temp / "shared.log";
  TLog Log(Path);
  constexpr int Threads = 6;
  constexpr int PerThread = 300;
  std::vector<std::thread> Workers;
  for (int T = 0; T < Threads; ++T) {
    Workers.emplace_back([&, T] {
      for (int I = 0; I < PerThread; ++I) {
        Log.LogTimeMsg(Rtl::Utf8ToWide("t" + std::to_string(T) + "-" + std::to_string(I)));
      }
    });
  }
  for (std::thread& Worker : Workers) Worker.join();
  const std::vector<WideString> Lines = Log.Lines();
  ASSERT_EQ(Lines.size(), static_cast<size_t>(Threads * PerThread));
  // Each thread's lines keep their order.
  std::vector<int> Next(Threads, 0);
  for (const WideString& Line : Lines) {
    const std::string Text = Rtl::WideToUtf8(Line);
    const int T = std::stoi(Text.substr(1));
    EXPECT_EQ(Text, "t" + std::to_string(T) + "-" + std::to_string(Next[T]++));
  }
  std::istringstream File(ReadFile(Path));
  int FileLines = 0;
  for (std::string Line; std::getline(File, Line);) ++FileLines;
  EXPECT_EQ(FileLines, Threads * PerThread);
}

TEST(MsgOut, WritesNothingUntilASinkIsInstalled) {
  MsgOut(u"goes nowhere");  // no sink: nothing happens, nothing fails
  std::vector<WideString> Seen;
  const TMsgOutHandler Previous = SetMsgOutHandler([&](const WideString& Msg) { Seen.push_back(Msg); });
  EXPECT_FALSE(Previous);
  MsgOut(u"one");
  std::thread([] { MsgOut(u"two"); }).join();
  const TMsgOutHandler Mine = SetMsgOutHandler(nullptr);
  EXPECT_TRUE(Mine);
  MsgOut(u"three");
  EXPECT_EQ(Seen, (std::vector<WideString>{u"one", u"two"}));
}

TEST(RaiseError, ThrowsExactlyTheText) {
  try {
    RaiseError("User Cancel");
    FAIL() << "returned";
  } catch (const Rtl::Exception& Error) {
    EXPECT_STREQ(Error.what(), "User Cancel");
  }
  EXPECT_THROW(RaiseError(""), Rtl::Exception);
}

}  // namespace
