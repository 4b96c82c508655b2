// The worker frame: progress arithmetic, error texts and logger lines as the encoder's events bring them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "Common/TestWindow.h"
#include "Modules/VideoEx/Common/JobWorker.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/ZiVovarivo/Errors.h"
#include "Platform/ZiVovarivo/MsgOut.h"

namespace VaDirozEv {
namespace {

class TSuspendedThread : public Rtl::TThread {
 protected:
  void Execute() override {}
};

class TTestWorker : public TJobWorker {
 public:
  explicit TTestWorker(const TEncoderConventions& Conventions) : TJobWorker(Conventions) {}
  ZiVovarivo::TLog* Log = nullptr;
  const Rtl::TThread* Thread = nullptr;
  WinApi::HWND MsgHandle = 0;
  std::optional<int64_t> FixedDivisor;  // used instead of the run's TotalDuration when set

  void PostProgressMsg() override { PostToHost(MsgHandle, kProgress, Progress, 0); }
  using TJobWorker::CreateEncoder;
  using TJobWorker::RunEncoderStep;

 protected:
  ZiVovarivo::TLog* JobLog() const override { return Log; }
  const Rtl::TThread* JobThread() const override { return Thread; }
  int64_t ProgressDivisor(const TProgressInfo& Info) const override {
    return FixedDivisor ? *FixedDivisor : TJobWorker::ProgressDivisor(Info);
  }
};

void SendProgress(TJobWorker& Worker, int64_t Current, int64_t Total) {
  TProgressInfo Info;
  Info.CurrentDuration = Current;
  Info.TotalDuration = Total;
  Worker.OnEncoderProgress(nullptr, Info);
}

std::vector<WinApi::WPARAM> Percentages(const std::vector<TPostedMessage>& Messages) {
  std::vector<WinApi::WPARAM> Result;
  for (const auto& Message : Messages) {
    EXPECT_EQ(Message.Msg, kProgress);
    Result.push_back(Message.WParam);
  }
  return Result;
}

bool HasLine(const ZiVovarivo::TLog& Log, const WideString& Line) {
  const auto Lines = Log.Lines();
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

TEST(JobWorkerProgress, LogsOnMultiplesOfTenAndJumpsAndPostsEveryChange) {
  struct TCase {
    int First, Second;
    bool SecondLogged;
  };
  for (const TCase& Case :
       {TCase{3, 15, true}, TCase{3, 12, false}, TCase{19, 20, true}, TCase{21, 29, false}}) {
    TMessageWindow Window;
    ZiVovarivo::TLog Log;
    TTestWorker Worker{TEncoderConventions{}};
    Worker.Log = &Log;
    Worker.MsgHandle = Window.Handle;
    Worker.StepCount = 1;
    SendProgress(Worker, Case.First, 100);
    SendProgress(Worker, Case.First, 100);  // unchanged: neither posted nor logged again
    SendProgress(Worker, Case.Second, 100);
    EXPECT_EQ(Percentages(Window.Drain()),
              (std::vector<WinApi::WPARAM>{WinApi::WPARAM(Case.First), WinApi::WPARAM(Case.Second)}));
    const WideString SecondLine = Rtl::Utf8ToWide("OnEncoderProgress " + std::to_string(Case.Second) + "%");
    EXPECT_EQ(HasLine(Log, SecondLine), Case.SecondLogged) << Case.First << " then " << Case.Second;
    EXPECT_EQ(Worker.Progress, Case.Second);
  }
}

TEST(JobWorkerProgress, RoundsHalvesToEvenAndPlacesTheStepInTheJob) {
  TMessageWindow Window;
  TTestWorker Worker{TEncoderConventions{}};
  Worker.MsgHandle = Window.Handle;
  Worker.StepCount = 1;
  SendProgress(Worker, 1, 8);  // 12.5 -> 12
  SendProgress(Worker, 3, 8);  // 37.5 -> 38
  SendProgress(Worker, 8, 8);
  EXPECT_EQ(Percentages(Window.Drain()), (std::vector<WinApi::WPARAM>{12, 38, 100}));

  Worker.StepCount = 2;
  Worker.CurrentStep = 1;
  SendProgress(Worker, 0, 10);
  SendProgress(Worker, 10, 10);
  EXPECT_EQ(Percentages(Window.Drain()), (std::vector<WinApi::WPARAM>{50, 100}));
}

TEST(JobWorkerProgress, UnknownLengthStaysAtTheStepsStart) {
  TMessageWindow Window;
  ZiVovarivo::TLog Log;
  TTestWorker Worker{TEncoderConventions{}};
  Worker.Log = &Log;
  Worker.MsgHandle = Window.Handle;
  Worker.StepCount = 2;
  Worker.CurrentStep = 1;
  SendProgress(Worker, 5, 0);
  SendProgress(Worker, 9, 0);
  EXPECT_EQ(Percentages(Window.Drain()), (std::vector<WinApi::WPARAM>{50}));
  const auto Lines = Log.Lines();
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), u"AProgressInfo^.TotalDuration = 0"), 2);
}

TEST(JobWorkerProgress, NonPositiveDivisorGivesZeroWithoutTheLineWhenNotLogged) {
  TEncoderConventions Conventions;
  Conventions.LogsZeroTotal = false;
  Conventions.LogsProgressLines = false;
  for (int64_t Divisor : {int64_t{0}, int64_t{-5}}) {
    TMessageWindow Window;
    ZiVovarivo::TLog Log;
    TTestWorker Worker{Conventions};
    Worker.Log = &Log;
    Worker.MsgHandle = Window.Handle;
    Worker.StepCount = 2;
    Worker.FixedDivisor = Divisor;
    SendProgress(Worker, 1000, 1000);
    EXPECT_TRUE(Window.Drain().empty());  // 0 % of step 0 is the value it already had
    EXPECT_TRUE(Log.Lines().empty());
  }
}

TEST(JobWorkerProgress, TerminatedThreadCancelsAtTheNextEventWhenTested) {
  TSuspendedThread Thread;
  Thread.Terminate();
  TTestWorker Worker{TEncoderConventions{}};
  Worker.Thread = &Thread;
  Worker.StepCount = 1;
  try {
    SendProgress(Worker, 50, 100);
    FAIL() << "no cancellation";
  } catch (const EUserCancel& Cancel) {
    EXPECT_STREQ(Cancel.what(), "User Cancel");
  }
  EXPECT_EQ(Worker.Progress, 0);

  TEncoderConventions Untested;
  Untested.TestsCancellation = false;
  TTestWorker Quick{Untested};
  Quick.Thread = &Thread;
  Quick.StepCount = 1;
  EXPECT_NO_THROW(SendProgress(Quick, 50, 100));
  EXPECT_EQ(Quick.Progress, 50);
}

TEST(JobWorkerEvents, EndEventKeepsAnEarlierTextOrReplacesItByConvention) {
  TTerminateInfo Failed;
  Failed.HasError = true;
  Failed.ErrorText = "broken pipe";

  TTestWorker Worker{TEncoderConventions{}};
  Worker.OnEncoderTerminate(nullptr, TTerminateInfo{});
  EXPECT_TRUE(Worker.ErrMsg.empty());
  Worker.OnEncoderTerminate(nullptr, Failed);
  EXPECT_EQ(Worker.ErrMsg, u"Terminate error: broken pipe");
  Failed.ErrorText = "later";
  Worker.OnEncoderTerminate(nullptr, Failed);
  EXPECT_EQ(Worker.ErrMsg, u"Terminate error: broken pipe");

  TEncoderConventions Replacing;
  Replacing.EndErrorPrefix = "";
  Replacing.EndErrorRule = TErrorRule::LastWins;
  TTestWorker Quick{Replacing};
  Quick.ErrMsg = u"earlier";
  Quick.OnEncoderTerminate(nullptr, Failed);
  EXPECT_EQ(Quick.ErrMsg, u"later");
}

TEST(JobWorkerEvents, LoggerLinesAreLoggedBelowTheLimitAndFatalOnesBecomeTheError) {
  std::vector<WideString> Shown;
  auto Previous = ZiVovarivo::SetMsgOutHandler([&Shown](const WideString& Line) { Shown.push_back(Line); });

  TEncoderConventions Conventions;
  Conventions.LoggedLevelLimit = 4;
  ZiVovarivo::TLog Log;
  TTestWorker Worker{Conventions};
  Worker.Log = &Log;
  Worker.ErrMsg = u"first failure";
  Worker.OnFFLoggerLog(nullptr, 7, ZaZorivOD::llInfo, "opening");
  Worker.OnFFLoggerLog(nullptr, 8, ZaZorivOD::llVerbose, "detail");
  EXPECT_EQ(Worker.ErrMsg, u"first failure");
  Worker.OnFFLoggerLog(nullptr, 9, ZaZorivOD::llFatal, "disk full");
  EXPECT_EQ(Worker.ErrMsg, u"disk full");
  EXPECT_EQ(Log.Lines(), (std::vector<WideString>{u"#7.3: opening", u"#9.0: disk full"}));
  EXPECT_EQ(Shown, (std::vector<WideString>{u"#7.3: opening", u"#9.0: disk full"}));

  Shown.clear();
  TEncoderConventions MsgOutOnly;
  MsgOutOnly.LoggerLinesToMsgOutOnly = true;
  ZiVovarivo::TLog QuickLog;
  TTestWorker Quick{MsgOutOnly};
  Quick.Log = &QuickLog;
  Quick.OnFFLoggerLog(nullptr, 1, ZaZorivOD::llDebug, "packet");
  EXPECT_EQ(Shown, (std::vector<WideString>{u"#1.5: packet"}));
  EXPECT_TRUE(QuickLog.Lines().empty());
  ZiVovarivo::SetMsgOutHandler(Previous);
}

// Every job turns the pack's synchronisation off when it sets up its encoder, and none turns it back on:
// a later job, or a host that reads the flag, finds it off for the rest of the process.
TEST(JobWorkerSteps, SettingUpTheEncoderTurnsSynchronisationOffForTheProcess) {
  const bool Saved = ZaZorivOD::GEnabledSynchronize;
  ZaZorivOD::GEnabledSynchronize = true;
  {
    TTestWorker Worker{TEncoderConventions{}};
    Worker.CreateEncoder();
    EXPECT_FALSE(Worker.Encoder->SyncEvents);
    EXPECT_FALSE(ZaZorivOD::GEnabledSynchronize);
  }
  bool SeenByAnotherThread = true;
  std::thread([&SeenByAnotherThread] { SeenByAnotherThread = ZaZorivOD::GEnabledSynchronize; }).join();
  EXPECT_FALSE(SeenByAnotherThread);
  ZaZorivOD::GEnabledSynchronize = Saved;
}

TEST(JobWorkerSteps, BuildingThatThrowsReleasesTheLockAndStartsNothing) {
  TTestWorker Worker{TEncoderConventions{}};
  Worker.CreateEncoder();
  EXPECT_THROW(Worker.RunEncoderStep([] { ZiVovarivo::RaiseError("cannot build"); }), Rtl::Exception);
  std::atomic<bool> Locked{false};
  std::thread Other([&Locked] {
    ZaZorivOD::FF_LockPack();
    Locked = true;
    ZaZorivOD::FF_UnlockPack();
  });
  Other.join();
  EXPECT_TRUE(Locked);
}

}  // namespace
}  // namespace VaDirozEv
