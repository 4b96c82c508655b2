// Publications whose formats' runs go on side by side: the host sees what runs one after another give it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "Html5/Html5Host.h"
#include "Platform/ZaZorivOD/FFEncoder.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
namespace fs = std::filesystem;

const auto Progress = static_cast<WinApi::UINT>(kProgress);

// Four cores for one test, so that the formats' runs overlap on any machine.
struct TFourCores {
  TFourCores() { ZaZorivOD::FF_SetCoreBudget(4); }
  ~TFourCores() { ZaZorivOD::FF_SetCoreBudget(0); }
};

struct TPublished {
  std::vector<THostMessage> Messages;
  std::vector<std::string> Log;
  std::vector<std::string> Files;
};

// MP4, Ogg and WebM of Source published into Folder, the runs in turn or side by side; OnMessage sees
// each message as the host reads it.
TPublished Publish(
    const TTempFolder& Folder, const std::string& Source, bool InTurn,
    const std::function<void(THtml5ConvertThread&, const THostMessage&)>& OnMessage = nullptr) {
  ZiVovarivo::TLog Log;
  THtml5ConvertThread Thread;
  THostWindow Window(ReadOnItsThread, [&](const THostMessage& Message) {
    if (OnMessage) OnMessage(Thread, Message);
  });
  THtml5Config Config = JobConfig(Folder, Source, Window.Handle);
  Config.MP4 = Config.OGV = Config.WebM = true;
  Config.FormatsInTurn = InTurn;
  Config.Log = &Log;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  return {Window.Messages(), LogLines(Log), FileNames(MediaFolder(Folder))};
}

// The job's own lines (not the libraries' nor the progress lines, whose count follows the timing), with
// the folder's name taken out.
std::vector<std::string> JobLines(const TPublished& Published, const TTempFolder& Folder) {
  std::vector<std::string> Lines;
  for (const std::string& Line : Published.Log)
    if (!Line.starts_with("#") && !Line.starts_with("OnEncoderProgress"))
      Lines.push_back(std::regex_replace(Line, std::regex(Folder.Path().string()), "<folder>"));
  return Lines;
}

// The messages' kinds with repeats run together, and the error or cancel text without the folder.
std::vector<std::string> Kinds(const TPublished& Published, const TTempFolder& Folder) {
  std::vector<std::string> Result;
  for (const THostMessage& Message : Published.Messages) {
    std::string Kind =
        std::to_string(Message.Msg) +
        std::regex_replace(Rtl::WideToUtf8(Message.Text), std::regex(Folder.Path().string()), "");
    if (Result.empty() || Result.back() != Kind) Result.push_back(Kind);
  }
  return Result;
}

bool Partial(const std::vector<std::string>& Files) {
  for (const std::string& File : Files)
    if (File.find("~tmp") != std::string::npos) return true;
  return false;
}

TEST(Html5SideBySide, MessagesStepsAndLinesAreThoseOfTheRunsInTurn) {
  TFourCores Cores;
  TTempFolder Source, InTurn, SideBySide;
  const std::string Video = MakeSource(Source, "source.mov", 320, 240, 3.0);
  const TPublished Serial = Publish(InTurn, Video, true);
  const TPublished Overlapped = Publish(SideBySide, Video, false);

  EXPECT_EQ(Kinds(Overlapped, SideBySide), Kinds(Serial, InTurn));
  EXPECT_EQ(Kinds(Overlapped, SideBySide),
            (std::vector<std::string>{std::to_string(kProgress), std::to_string(kFinish)}));
  WinApi::WPARAM Last = 0;
  for (const THostMessage& Message : Overlapped.Messages) {
    if (Message.Msg != Progress) continue;
    EXPECT_GE(Message.WParam, Last);
    Last = Message.WParam;
  }
  EXPECT_GT(Last, 66u);  // the last format's progress came too
  EXPECT_EQ(JobLines(Overlapped, SideBySide), JobLines(Serial, InTurn));
  EXPECT_EQ(Overlapped.Files, Serial.Files);

  // Each step's progress lines come in its turn, within its third of the job; the libraries' lines of
  // every run are numbered by the job's logger, in the order the job took them.
  int Step = -1;
  long Number = 0;
  const std::regex ProgressLine("OnEncoderProgress (\\d+)%"), LibraryLine("#(\\d+)\\.\\d+: .*");
  for (const std::string& Line : Overlapped.Log) {
    std::smatch Match;
    if (Line.starts_with("Convert to ")) ++Step;
    if (std::regex_match(Line, Match, ProgressLine)) {
      const int Percent = std::stoi(Match[1]);
      EXPECT_GE(Percent, Step * 100 / 3) << Line;
      EXPECT_LE(Percent, (Step + 1) * 100 / 3 + 1) << Line;
    }
    if (std::regex_match(Line, Match, LibraryLine)) {
      EXPECT_GT(std::stol(Match[1]), Number) << Line;
      Number = std::stol(Match[1]);
    }
  }
  EXPECT_EQ(Step, 2);
}

TEST(Html5SideBySide, CancellingWhileFormatsOverlapLeavesNothingPartial) {
  TFourCores Cores;
  TTempFolder Folder;
  const std::string Video = MakeSource(Folder, "source.mov", 640, 480, 4.0);
  // An earlier publication's files, which a cancelled one must leave as they were.
  fs::create_directories(MediaFolder(Folder));
  WriteFile(MediaFolder(Folder) + "clip.ogv", "earlier");
  WriteFile(MediaFolder(Folder) + "clip.webm", "earlier");
  const TPublished Cancelled =
      Publish(Folder, Video, false, [](THtml5ConvertThread& Thread, const THostMessage& M) {
        if (M.Msg == Progress && M.WParam > 0) Thread.Terminate();  // during the MP4's run
      });
  ASSERT_FALSE(Cancelled.Messages.empty());
  EXPECT_EQ(Cancelled.Messages.back().Msg, static_cast<WinApi::UINT>(kCancel));
  EXPECT_EQ(Cancelled.Messages.back().Text, u"User Cancel");
  EXPECT_FALSE(Partial(Cancelled.Files));
  EXPECT_EQ(ReadFile(MediaFolder(Folder) + "clip.ogv"), "earlier");
  EXPECT_EQ(ReadFile(MediaFolder(Folder) + "clip.webm"), "earlier");
  EXPECT_FALSE(fs::exists(Folder.Path() / "intro.html"));
}

TEST(Html5SideBySide, AnMp4FailureReportsAsTheRunsInTurnDo) {
  TFourCores Cores;
  TTempFolder Source, InTurn, SideBySide;
  const std::string Video = MakeSource(Source, "source.mov", 320, 240, 3.0);
  for (const TTempFolder* Folder : {&InTurn, &SideBySide})
    fs::create_directories(MediaFolder(*Folder) + "clip.mp4");  // a folder in the MP4's way
  const TPublished Serial = Publish(InTurn, Video, true);
  const TPublished Overlapped = Publish(SideBySide, Video, false);
  EXPECT_EQ(Kinds(Overlapped, SideBySide), Kinds(Serial, InTurn));
  ASSERT_FALSE(Overlapped.Messages.empty());
  EXPECT_EQ(Overlapped.Messages.back().Msg, static_cast<WinApi::UINT>(kError));
  EXPECT_NE(Rtl::WideToUtf8(Overlapped.Messages.back().Text).find("clip.mp4"), std::string::npos);
  EXPECT_EQ(JobLines(Overlapped, SideBySide), JobLines(Serial, InTurn));
  // The later formats' runs had begun; nothing of them stays.
  EXPECT_EQ(Overlapped.Files, Serial.Files);
  EXPECT_FALSE(Partial(Overlapped.Files));
  EXPECT_FALSE(fs::exists(MediaFolder(SideBySide) + "clip.ogv"));
  EXPECT_FALSE(fs::exists(MediaFolder(SideBySide) + "clip.webm"));
}

}  // namespace
}  // namespace VaDirozEv
