#include "Platform/Rtl/Classes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Records what ran on which thread.
class TRecorder : public Rtl::TThread {
 public:
  ~TRecorder() override {
    Terminate();
    WaitFor();
  }
  std::thread::id ExecuteThread;
  std::thread::id TerminateThread;
  bool ExecuteDoneBeforeTerminate = false;
  bool ExecuteRan = false;
  std::function<void()> Body;

 protected:
  void Execute() override {
    ExecuteThread = std::this_thread::get_id();
    if (Body) Body();
    ExecuteRan = true;
  }
  void DoTerminate() override {
    TerminateThread = std::this_thread::get_id();
    ExecuteDoneBeforeTerminate = ExecuteRan;
  }
};

TEST(TThread, CreatedSuspendedThenRunsExecuteAndDoTerminateOnItsThread) {
  TRecorder Thread;
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(Thread.Started());
  EXPECT_FALSE(Thread.ExecuteRan);
  Thread.Start();
  Thread.WaitFor();
  EXPECT_TRUE(Thread.Finished());
  EXPECT_TRUE(Thread.ExecuteRan);
  EXPECT_TRUE(Thread.ExecuteDoneBeforeTerminate);
  EXPECT_NE(Thread.ExecuteThread, std::this_thread::get_id());
  EXPECT_EQ(Thread.TerminateThread, Thread.ExecuteThread);
  EXPECT_FALSE(Thread.FatalException());
  EXPECT_THROW(Thread.Start(), Rtl::Exception);
}

TEST(TThread, TerminateIsSeenByExecute) {
  TRecorder Thread;
  std::atomic<int> Rounds{0};
  Thread.Body = [&] {
    while (!Thread.Terminated()) {
      ++Rounds;
      std::this_thread::sleep_for(1ms);
    }
  };
  Thread.Start();
  // A loaded machine may start the thread late: wait for its first round rather than a fixed time.
  const auto Deadline = std::chrono::steady_clock::now() + 10s;
  while (Rounds == 0 && std::chrono::steady_clock::now() < Deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GT(Rounds, 0);
  EXPECT_FALSE(Thread.Finished());
  Thread.Terminate();
  EXPECT_TRUE(Thread.Terminated());
  Thread.WaitFor();
  EXPECT_TRUE(Thread.ExecuteRan);
  EXPECT_GT(Rounds, 0);
}

// Runs until terminated; its destructor follows the rule for derived classes.
class TSpinner : public Rtl::TThread {
 public:
  explicit TSpinner(std::atomic<bool>& Stopped) : FStopped(Stopped) {}
  ~TSpinner() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    while (!Terminated()) std::this_thread::sleep_for(1ms);
  }
  void DoTerminate() override { FStopped = true; }

 private:
  std::atomic<bool>& FStopped;
};

TEST(TThread, DestroyingARunningThreadStopsAndJoinsIt) {
  std::atomic<bool> Stopped{false};
  {
    TSpinner Thread(Stopped);
    Thread.Start();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(Stopped);
  // Never started: nothing to join.
  { TSpinner Idle(Stopped); }
}

TEST(TThread, WaitForWithoutStartReturnsAndSelfWaitRaises) {
  TRecorder Thread;
  Thread.WaitFor();
  bool Raised = false;
  Thread.Body = [&] {
    try {
      Thread.WaitFor();
    } catch (const Rtl::Exception&) {
      Raised = true;
    }
  };
  Thread.Start();
  Thread.WaitFor();
  EXPECT_TRUE(Raised);
}

TEST(TThread, EscapedErrorIsKeptNotFatalToTheProcess) {
  TRecorder Thread;
  Thread.Body = [] { throw std::runtime_error("escaped"); };
  Thread.Start();
  Thread.WaitFor();
  ASSERT_TRUE(Thread.FatalException());
  EXPECT_FALSE(Thread.ExecuteRan);
  EXPECT_NE(Thread.TerminateThread, std::thread::id());  // DoTerminate still ran
  try {
    std::rethrow_exception(Thread.FatalException());
  } catch (const std::runtime_error& Error) {
    EXPECT_STREQ(Error.what(), "escaped");
  }
}

}  // namespace
