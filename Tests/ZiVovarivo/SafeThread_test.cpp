#include "Platform/ZiVovarivo/SafeThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/ZiVovarivo/Errors.h"

namespace {

using ZiVovarivo::AnsiString;

class TProbe : public ZiVovarivo::TSafeThread {
 public:
  ~TProbe() override {
    Terminate();
    WaitFor();
  }
  std::function<void()> Body;
  std::function<void()> OnError;
  std::vector<AnsiString> Errors;
  std::vector<std::string> Order;
  std::thread::id BodyThread;
  std::thread::id ErrorThread;

 protected:
  void SafeExecute() override {
    BodyThread = std::this_thread::get_id();
    Order.push_back("SafeExecute");
    if (Body) Body();
  }
  void DoThreadError(const AnsiString& Msg) override {
    ErrorThread = std::this_thread::get_id();
    Order.push_back("DoThreadError");
    Errors.push_back(Msg);
    if (OnError) OnError();
  }
  void SafeDestroy() override { Order.push_back("SafeDestroy"); }
  void DoTerminate() override { Order.push_back("DoTerminate"); }
};

TEST(TSafeThread, HandsTheEscapedTextUnchangedToDoThreadErrorOnTheJobThread) {
  const AnsiString Texts[] = {"User Cancel", "", "Error:Cannot open \"/x y\" \xC3\xA9 100%d", "  padded  "};
  for (const AnsiString& Text : Texts) {
    TProbe Thread;
    Thread.Body = [&] { ZiVovarivo::RaiseError(Text); };
    Thread.Start();
    Thread.WaitFor();
    ASSERT_EQ(Thread.Errors.size(), 1u);
    EXPECT_EQ(Thread.Errors[0], Text);
    EXPECT_EQ(Thread.ErrorThread, Thread.BodyThread);
    EXPECT_NE(Thread.ErrorThread, std::this_thread::get_id());
    EXPECT_EQ(Thread.Order,
              (std::vector<std::string>{"SafeExecute", "DoThreadError", "SafeDestroy", "DoTerminate"}));
    EXPECT_FALSE(Thread.FatalException());
  }
}

TEST(TSafeThread, StandardAndForeignExceptions) {
  TProbe Standard;
  Standard.Body = [] { throw std::out_of_range("index 7"); };
  Standard.Start();
  Standard.WaitFor();
  EXPECT_EQ(Standard.Errors, std::vector<AnsiString>{"index 7"});

  TProbe Foreign;
  Foreign.Body = [] { throw 42; };
  Foreign.Start();
  Foreign.WaitFor();
  EXPECT_EQ(Foreign.Errors, std::vector<AnsiString>{"Unknown error"});
}

TEST(TSafeThread, NoErrorNoDoThreadError) {
  TProbe Thread;
  Thread.Start();
  Thread.WaitFor();
  EXPECT_TRUE(Thread.Errors.empty());
  EXPECT_EQ(Thread.Order, (std::vector<std::string>{"SafeExecute", "SafeDestroy", "DoTerminate"}));
}

TEST(TSafeThread, SafeDestroyRunsAlsoWhenTheErrorHandlerRaises) {
  TProbe Thread;
  Thread.Body = [] { ZiVovarivo::RaiseError("first"); };
  Thread.OnError = [] { throw std::runtime_error("second"); };
  Thread.Start();
  Thread.WaitFor();
  EXPECT_EQ(Thread.Order,
            (std::vector<std::string>{"SafeExecute", "DoThreadError", "SafeDestroy", "DoTerminate"}));
  ASSERT_TRUE(Thread.FatalException());
  EXPECT_THROW(std::rethrow_exception(Thread.FatalException()), std::runtime_error);
}

TEST(TSafeThread, TerminatedAsInAPlainThread) {
  TProbe Thread;
  Thread.Body = [&] {
    while (!Thread.Terminated()) std::this_thread::yield();
  };
  Thread.Start();
  Thread.Terminate();
  Thread.WaitFor();
  EXPECT_TRUE(Thread.Terminated());
  EXPECT_TRUE(Thread.Errors.empty());
}

}  // namespace
