// The thread frame: closing notifications and escaped errors as a host sees them.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Common/TestWindow.h"
#include "Modules/VideoEx/Common/JobThread.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/ZiVovarivo/Errors.h"

namespace VaDirozEv {
namespace {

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
  TTestThread(const TThreadConventions& Conventions, WinApi::HWND Handle)
      : TJobThread(Conventions), Handle(Handle) {}
  ~TTestThread() override { WaitFor(); }

  std::function<void(TTestThread&)> Body;
  ZiVovarivo::TLog Log;
  using TJobThread::ReportOutcome;

  void PostFinishMsg() override { PostToHost(Handle, kFinish, 0, 0); }
  void PostErrorMsg() override { PostToHost(Handle, kError, FPostedTexts.Keep(ErrMsg), 0); }

 protected:
  void PostCancelMsg() override { PostToHost(Handle, kCancel, FPostedTexts.Keep(ErrMsg), 0); }
  ZiVovarivo::TLog* JobLog() const override { return const_cast<ZiVovarivo::TLog*>(&Log); }
  void SafeExecute() override { Body(*this); }

 private:
  WinApi::HWND Handle;
};

const TThreadConventions kCancelReporting{"TTestThread get error:", true, false};
const TThreadConventions kSilentOnCancel{"TQuietThread get error:", false, true};

std::vector<WinApi::UINT> RunThread(const TThreadConventions& Conventions,
                                    std::function<void(TTestThread&)> Body,
                                    std::vector<WideString>* Texts = nullptr,
                                    std::vector<WideString>* Lines = nullptr) {
  TMessageWindow Window;
  TTestThread Thread(Conventions, Window.Handle);
  Thread.Body = std::move(Body);
  Thread.Start();
  Thread.WaitFor();
  // The texts are read once the whole body has run, every outcome after the first reported since, and
  // before the thread object goes.
  std::vector<WinApi::UINT> Numbers;
  if (Texts) Texts->clear();
  for (const auto& Message : Window.Drain()) {
    Numbers.push_back(Message.Msg);
    if (Texts && (Message.Msg == kError || Message.Msg == kCancel))
      Texts->emplace_back(reinterpret_cast<const char16_t*>(Message.WParam));
  }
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

// A later outcome or a later escaped error never changes a text the host has not read yet.
TEST(JobThreadClosing, EveryPostedTextStaysAsPostedUntilTheThreadObjectGoes) {
  std::vector<WideString> Texts;
  auto Items = [](TTestThread& Thread) {
    Thread.ReportOutcome(u"item 0: \"a.mov\" has no video stream");
    Thread.ReportOutcome(u"item 1: \"b.mov\" cannot be written");
    Thread.ReportOutcome(u"User Cancel");
    Thread.ErrMsg = u"overwritten after posting";
    ZiVovarivo::RaiseError("escaped");
  };
  EXPECT_EQ(RunThread(kCancelReporting, Items, &Texts),
            (std::vector<WinApi::UINT>{kError, kError, kCancel, kError}));
  EXPECT_EQ(Texts,
            (std::vector<WideString>{u"item 0: \"a.mov\" has no video stream",
                                     u"item 1: \"b.mov\" cannot be written", u"User Cancel", u"escaped"}));
}

TEST(JobThreadErrors, EscapedErrorsAreLoggedWithThePrefixAndReported) {
  std::vector<WideString> Texts, Lines;
  auto Raise = [](const char* Text) { return [Text](TTestThread&) { ZiVovarivo::RaiseError(Text); }; };
  EXPECT_EQ(RunThread(kCancelReporting, Raise("disk full"), &Texts, &Lines),
            (std::vector<WinApi::UINT>{kError}));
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
