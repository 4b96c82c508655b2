#include "Platform/Rtl/Classes.h"

namespace Rtl {

TThread::~TThread() {
  Terminate();
  // A thread destroying its own object cannot join itself; let it run out.
  if (FThreadId.load() == std::this_thread::get_id()) {
    FThread.detach();
    return;
  }
  std::lock_guard<std::mutex> Guard(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

void TThread::Start() {
  std::lock_guard<std::mutex> Guard(FJoinLock);
  if (FStarted.exchange(true)) throw Exception("Cannot call Start on a running or finished thread");
  FThread = std::thread(&TThread::Run, this);
}

void TThread::WaitFor() {
  if (FThreadId.load() == std::this_thread::get_id()) throw Exception("Thread cannot wait for itself");
  std::lock_guard<std::mutex> Guard(FJoinLock);
  if (FThread.joinable()) FThread.join();
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FFatalException;
}

void TThread::Run() {
  FThreadId.store(std::this_thread::get_id());
  std::exception_ptr Fatal;
  try {
    Execute();
  } catch (...) {
    Fatal = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!Fatal) Fatal = std::current_exception();
  }
  if (Fatal) {
    std::lock_guard<std::mutex> Guard(FLock);
    FFatalException = Fatal;
  }
  FFinished.store(true);
}

}  // namespace Rtl
