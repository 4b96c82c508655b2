// The frame shared by the job workers and threads: progress arithmetic, error texts, logger lines,
// closing notifications and escaped errors, observed as a host sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "Modules/VideoEx/Common/JobThread.h"
#include "Modules/VideoEx/Common/JobWorker.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/ZiVovarivo/Errors.h"
#include "Platform/ZiVovarivo/MsgOut.h"

namespace VaDirozEv {
namespace {

constexpr WinApi::UINT kProgress = 101, kFinish = 102, kError = 103, kCancel = 104;

class TMessageWindow {
 public:
  TMessageWindow() : Handle(WinApi::AllocateMessageWindow()) {}
  ~TMessageWindow() { WinApi::DeallocateMessageWindow(Handle); }
  std::vector<WinApi::TMessage> Drain() {
    std::vector<WinApi::TMessage> Messages;
    WinApi::TMessage Message;
    while (WinApi::GetWindowMessage(Handle, Message, 0)) Messages.push_back(Message);
    return Messages;
  }
  const WinApi::HWND Handle;
};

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
  int64_t FixedDivisor = -1;  // >= 0: used instead of the run's TotalDuration

  void PostProgressMsg() override { PostToHost(MsgHandle, kProgress, Progress, 0); }
  using TJobWorker::CreateEncoder;
  using TJobWorker::RunEncoderStep;

 protected:
  ZiVovarivo::TLog* JobLog() const override { return Log; }
  const Rtl::TThread* JobThread() const override { return Thread; }
  int64_t ProgressDivisor(const TProgressInfo& Info) const override {
    return FixedDivisor >= 0 ? FixedDivisor : TJobWorker::ProgressDivisor(Info);
  }
};

void SendProgress(TJobWorker& Worker, int64_t Current, int64_t Total) {
  TProgressInfo Info;
  Info.CurrentDuration = Current;
  Info.TotalDuration = Total;
  Worker.OnFFVCLProgress(nullptr, Info);
}

std::vector<WinApi::WPARAM> Percentages(const std::vector<WinApi::TMessage>& Messages) {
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
  for (const TCase& Case : {TCase{3, 15, true}, TCase{3, 12, false}, TCase{19, 20, true}, TCase{21, 29, false}}) {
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
    const WideString SecondLine = Rtl::Utf8ToWide("OnFFVCLProgress " + std::to_string(Case.Second) + "%");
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
  EXPECT_EQ(Percentages(Window.Drain()), (std::vector<WinApi::WPARAM>{50}));  // 100 is unchanged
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
  } catch (const Rtl::Exception& Error) {
    EXPECT_STREQ(Error.what(), "User Cancel");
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
  Worker.OnFFVCLTerminate(nullptr, TTerminateInfo{});
  EXPECT_TRUE(Worker.ErrMsg.empty());
  Worker.OnFFVCLTerminate(nullptr, Failed);
  EXPECT_EQ(Worker.ErrMsg, u"Terminate error: broken pipe");
  Failed.ErrorText = "later";
  Worker.OnFFVCLTerminate(nullptr, Failed);
  EXPECT_EQ(Worker.ErrMsg, u"Terminate error: broken pipe");

  TEncoderConventions Replacing;
  Replacing.EndErrorReplacesText = true;
  TTestWorker Quick{Replacing};
  Quick.ErrMsg = u"earlier";
  Quick.OnFFVCLTerminate(nullptr, Failed);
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

TEST(JobWorkerSteps, BuildingThatThrowsReleasesTheLockAndStartsNothing) {
  TTestWorker Worker{TEncoderConventions{}};
  Worker.CreateEncoder();
  EXPECT_THROW(Worker.RunEncoderStep([] { ZiVovarivo::RaiseError("cannot build"); }), Rtl::Exception);
  std::atomic<bool> Locked{false};
  std::thread Other([&Locked] {
    ZaZorivOD::FF_Lock_FFVCL();
    Locked = true;
    ZaZorivOD::FF_Unlock_FFVCL();
  });
  Other.join();
  EXPECT_TRUE(Locked);
}

TEST(HostNotify, NothingIsPostedWithoutAWindowOrWithANonPositiveNumber) {
  TMessageWindow Window;
  PostToHost(0, kFinish, 1, 2);
  PostNumberedToHost(Window.Handle, 0, 1, 2);
  PostNumberedToHost(Window.Handle, -3, 1, 2);
  PostNumberedToHost(0, 7, 1, 2);
  PostNumberedToHost(Window.Handle, 7, 1, 2);
  PostToHost(Window.Handle, 0, 3, 4);  // unsigned numbers are posted whatever they are
  const auto Messages = Window.Drain();
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0].Msg, 7u);
  EXPECT_EQ(Messages[1].Msg, 0u);
  EXPECT_EQ(Messages[1].WParam, 3u);
}

class TTestThread : public TJobThread {
 public:
  TTestThread(const TThreadConventions& Conventions, WinApi::HWND Handle) : TJobThread(Conventions), Handle(Handle) {}
  ~TTestThread() override { WaitFor(); }

  std::function<void(TTestThread&)> Body;
  ZiVovarivo::TLog Log;
  std::vector<WideString> PostedTexts;  // copied while posting, as a host would while handling
  using TJobThread::ReportOutcome;

  void PostFinishMsg() override { PostToHost(Handle, kFinish, 0, 0); }
  void PostErrorMsg() override {
    PostedTexts.push_back(ErrMsg);
    PostToHost(Handle, kError, TextParam(ErrMsg), 0);
  }

 protected:
  void PostCancelMsg() override {
    PostedTexts.push_back(ErrMsg);
    PostToHost(Handle, kCancel, TextParam(ErrMsg), 0);
  }
  ZiVovarivo::TLog* JobLog() const override { return const_cast<ZiVovarivo::TLog*>(&Log); }
  void SafeExecute() override { Body(*this); }

 private:
  WinApi::HWND Handle;
};

const TThreadConventions kCancelReporting{"TTestThread get error:", true, false};
const TThreadConventions kSilentOnCancel{"TQuietThread get error:", false, true};

std::vector<WinApi::UINT> RunThread(const TThreadConventions& Conventions, std::function<void(TTestThread&)> Body,
                                    std::vector<WideString>* Texts = nullptr, std::vector<WideString>* Lines = nullptr) {
  TMessageWindow Window;
  TTestThread Thread(Conventions, Window.Handle);
  Thread.Body = std::move(Body);
  Thread.Start();
  Thread.WaitFor();
  std::vector<WinApi::UINT> Numbers;
  for (const auto& Message : Window.Drain()) Numbers.push_back(Message.Msg);
  if (Texts) *Texts = Thread.PostedTexts;
  if (Lines) *Lines = Thread.Log.Lines();
  return Numbers;
}

TEST(JobThreadClosing, OutcomesAsTheHostSeesThem) {
  using TNumbers = std::vector<WinApi::UINT>;
  auto Report = [](WideString Text, bool Terminate) {
    return [Text, Terminate](TTestThread& Thread) {
      if (Terminate) Thread.Terminate();
      Thread.ReportOutcome(Text);
    };
  };
  EXPECT_EQ(RunThread(kCancelReporting, Report(u"", false)), (TNumbers{kFinish}));
  EXPECT_EQ(RunThread(kCancelReporting, Report(u"", true)), TNumbers{});
  EXPECT_EQ(RunThread(kCancelReporting, Report(u"User Cancel", true)), (TNumbers{kCancel}));
  EXPECT_EQ(RunThread(kCancelReporting, Report(u"user cancel", true)), (TNumbers{kError}));
  EXPECT_EQ(RunThread(kCancelReporting, Report(u"No video stream", false)), (TNumbers{kError}));
  EXPECT_EQ(RunThread(kSilentOnCancel, Report(u"", false)), (TNumbers{kFinish}));
  EXPECT_EQ(RunThread(kSilentOnCancel, Report(u"User Cancel", true)), TNumbers{});
  EXPECT_EQ(RunThread(kSilentOnCancel, Report(u"", true)), TNumbers{});
  EXPECT_EQ(RunThread(kSilentOnCancel, Report(u"bad file", false)), (TNumbers{kError}));
}

TEST(JobThreadClosing, CancelReportingThreadsTakeEachItemsTextOthersKeepTheirFirst) {
  std::vector<WideString> Texts;
  auto TwoItems = [](TTestThread& Thread) {
    Thread.ReportOutcome(u"first");
    Thread.ReportOutcome(u"");
  };
  EXPECT_EQ(RunThread(kCancelReporting, TwoItems, &Texts), (std::vector<WinApi::UINT>{kError, kFinish}));
  EXPECT_EQ(Texts, (std::vector<WideString>{u"first"}));
  EXPECT_EQ(RunThread(kSilentOnCancel, TwoItems, &Texts), (std::vector<WinApi::UINT>{kError, kError}));
  EXPECT_EQ(Texts, (std::vector<WideString>{u"first", u"first"}));
}

TEST(JobThreadErrors, EscapedErrorsAreLoggedWithThePrefixAndReported) {
  std::vector<WideString> Texts, Lines;
  auto Raise = [](const char* Text) {
    return [Text](TTestThread&) { ZiVovarivo::RaiseError(Text); };
  };
  EXPECT_EQ(RunThread(kCancelReporting, Raise("disk full"), &Texts, &Lines), (std::vector<WinApi::UINT>{kError}));
  EXPECT_EQ(Texts, (std::vector<WideString>{u"disk full"}));
  EXPECT_EQ(Lines, (std::vector<WideString>{u"TTestThread get error:disk full"}));

  EXPECT_EQ(RunThread(kCancelReporting, Raise("User Cancel"), &Texts), (std::vector<WinApi::UINT>{kCancel}));
  EXPECT_EQ(Texts, (std::vector<WideString>{u"User Cancel"}));

  EXPECT_EQ(RunThread(kSilentOnCancel, Raise("User Cancel"), &Texts, &Lines), std::vector<WinApi::UINT>{});
  EXPECT_EQ(Lines, (std::vector<WideString>{u"TQuietThread get error:User Cancel"}));

  EXPECT_EQ(RunThread(kSilentOnCancel, Raise(""), &Texts), (std::vector<WinApi::UINT>{kError}));
  EXPECT_EQ(Texts, (std::vector<WideString>{u""}));
}

}  // namespace
}  // namespace VaDirozEv
