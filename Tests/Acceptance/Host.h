// The host side of the acceptance tests: what a desktop program written against <VaDirozEv.h> does to
// follow a job. It reads its message window on its own thread while the job runs elsewhere, and copies
// an error text out of WParam while it handles the message, as the text lives only in the sender.
#pragma once

#include <VaDirozEv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "MessageWindow.h"
#include "TempFolder.h"
#include "TestMedia.h"
#include "TextLines.h"

namespace Acceptance {

using TestSupport::InOrder;
using TestSupport::kCancel;
using TestSupport::kError;
using TestSupport::kFinish;
using TestSupport::kProgress;
using TestSupport::ReadFile;
using TestSupport::THostWindow;
using TPosted = TestSupport::TPostedMessage;

// The small H.264/AAC MP4 the merge tests write: 160x120, 300 kbit/s video, 128 kbit/s stereo sound.
inline TVideoOutputConfig Mp4Output() {
  return TVideoOutputConfig{.VideoFormat = ZaZorivOD::vfMP4,
                            .Width = 160,
                            .Height = 120,
                            .VideoBitrate = 300000,
                            .VideoEncoder = "H.264",
                            .AudioBitrate = 128000,
                            .SampleRate = 44100,
                            .Channels = 2,
                            .AudioEncoder = "AAC"};
}

inline WideString W(const std::string& Text) {
  return Utf8ToWide(Text);
}
inline std::string N(const WideString& Text) {
  return WideToUtf8(Text);
}

// Runs Job on a thread of the host's own (a job thread's Start and WaitFor, or a worker's entry method)
// and reads Window meanwhile; OnMessage sees each message as it arrives. Rethrows what escaped Job.
inline std::vector<TPosted> Follow(THostWindow& Window, const std::function<void()>& Job,
                                   const std::function<void(const TPosted&)>& OnMessage = {}) {
  auto Done = std::async(std::launch::async, Job);
  std::vector<TPosted> All;
  TPosted Posted;
  for (;;) {
    if (Window.Read(Posted, 10)) {
      All.push_back(Posted);
      if (OnMessage) OnMessage(Posted);
    } else if (Done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      for (const auto& Rest : Window.Drain()) All.push_back(Rest);
      break;
    }
  }
  Done.get();
  return All;
}

// Starts the thread and follows it to its end.
template <typename TJobThread>
std::vector<TPosted> RunThread(THostWindow& Window, TJobThread& Thread,
                               const std::function<void(const TPosted&)>& OnMessage = {}) {
  return Follow(
      Window,
      [&] {
        Thread.Start();
        Thread.WaitFor();
      },
      OnMessage);
}

inline std::vector<TPosted> Only(const std::vector<TPosted>& All, UINT Msg) {
  std::vector<TPosted> Some;
  for (const auto& Posted : All)
    if (Posted.Msg == Msg) Some.push_back(Posted);
  return Some;
}

inline std::vector<int> Percentages(const std::vector<TPosted>& All) {
  std::vector<int> Values;
  for (const auto& Posted : Only(All, kProgress)) Values.push_back(static_cast<int>(Posted.WParam));
  return Values;
}

// Progress values as a host may rely on them: within 0..100, each one new, never going back.
inline void ExpectRisingPercentages(const std::vector<int>& Values) {
  for (size_t I = 0; I < Values.size(); ++I) {
    EXPECT_GE(Values[I], 0) << "message " << I;
    EXPECT_LE(Values[I], 100) << "message " << I;
    if (I > 0) {
      EXPECT_GT(Values[I], Values[I - 1]) << "message " << I;
    }
  }
}

// A message as "kind:WParam:LParam", with the quoted text in place of WParam for error and cancel.
inline std::string Describe(const TPosted& Posted) {
  switch (Posted.Msg) {
    case kProgress:
      return "progress:" + std::to_string(Posted.WParam) + ":" + std::to_string(Posted.LParam);
    case kFinish:
      return "finish:" + std::to_string(Posted.WParam) + ":" + std::to_string(Posted.LParam);
    case kError:
      return "error:'" + N(Posted.Text) + "':" + std::to_string(Posted.LParam);
    case kCancel:
      return "cancel:'" + N(Posted.Text) + "':" + std::to_string(Posted.LParam);
  }
  return "message " + std::to_string(Posted.Msg);
}

inline std::vector<std::string> Sequence(const std::vector<TPosted>& All) {
  std::vector<std::string> Lines;
  for (const auto& Posted : All) Lines.push_back(Describe(Posted));
  return Lines;
}

// The closing messages: everything but progress.
inline std::vector<std::string> Closing(const std::vector<TPosted>& All) {
  std::vector<std::string> Lines;
  for (const auto& Posted : All)
    if (Posted.Msg != kProgress) Lines.push_back(Describe(Posted));
  return Lines;
}

// The texts of a host log's lines.
inline std::vector<std::string> Texts(const TLog& Log) {
  return TestSupport::LogLines(Log);
}

inline bool Has(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

inline std::string SourceDir() {
  return VADIROZEV_SOURCE_DIR;
}
// The in-tree resource folder, with its trailing separator.
inline WideString ResourceFolder() {
  return W(SourceDir() + "/Resources/Html5/");
}

inline bool Exists(const std::string& Path) {
  return std::filesystem::exists(Path);
}

// The names in a folder (not recursive), sorted; empty when the folder does not exist.
inline std::set<std::string> Names(const std::string& Folder) {
  std::set<std::string> Result;
  std::error_code Error;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder, Error))
    Result.insert(Entry.path().filename().string());
  return Result;
}

// The error text the platform's decoder gives for a file it cannot open.
inline std::string DecoderOpenError(const std::string& Path) {
  TFFDecoder Decoder;
  EXPECT_TRUE(Decoder.LoadAVLib(""));
  EXPECT_FALSE(Decoder.LoadFile(Path, ""));
  return Decoder.LastErrMsg();
}

// The loader's text for a library folder it cannot load.
inline std::string LoaderError(const std::string& LibPath) {
  TFFDecoder Decoder;
  EXPECT_FALSE(Decoder.LoadAVLib(LibPath));
  return Decoder.LastErrMsg();
}

}  // namespace Acceptance
