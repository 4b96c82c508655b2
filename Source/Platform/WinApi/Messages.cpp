#include "Platform/WinApi/Messages.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace WinApi {

namespace {

struct TQueue {
  std::mutex Lock;
  std::condition_variable Arrived;
  std::deque<TMessage> Messages;
  bool Closed = false;
};

// The process's message windows by handle.
class TWindows {
 public:
  HWND Allocate() {
    std::unique_lock Guard(FLock);
    HWND Handle;
    do {
      Handle = ++FLastHandle;
    } while (Handle == 0 || FQueues.contains(Handle));
    FQueues.emplace(Handle, std::make_shared<TQueue>());
    return Handle;
  }

  std::shared_ptr<TQueue> Remove(HWND Handle) {
    std::unique_lock Guard(FLock);
    const auto Found = FQueues.find(Handle);
    if (Found == FQueues.end()) return nullptr;
    std::shared_ptr<TQueue> Queue = std::move(Found->second);
    FQueues.erase(Found);
    return Queue;
  }

  std::shared_ptr<TQueue> Find(HWND Handle) const {
    std::shared_lock Guard(FLock);
    const auto Found = FQueues.find(Handle);
    return Found == FQueues.end() ? nullptr : Found->second;
  }

 private:
  mutable std::shared_mutex FLock;
  HWND FLastHandle = 0;
  std::unordered_map<HWND, std::shared_ptr<TQueue>> FQueues;
};

TWindows& Windows() {
  static TWindows Instance;
  return Instance;
}

}  // namespace

HWND AllocateMessageWindow() {
  return Windows().Allocate();
}

void DeallocateMessageWindow(HWND Handle) {
  const std::shared_ptr<TQueue> Queue = Windows().Remove(Handle);
  if (!Queue) return;
  {
    std::lock_guard Guard(Queue->Lock);
    Queue->Closed = true;
    Queue->Messages.clear();
  }
  Queue->Arrived.notify_all();
}

bool PostMessageA(HWND Handle, UINT Msg, WPARAM WParam, LPARAM LParam) {
  const std::shared_ptr<TQueue> Queue = Windows().Find(Handle);
  if (!Queue) return false;
  {
    std::lock_guard Guard(Queue->Lock);
    if (Queue->Closed) return false;
    Queue->Messages.push_back(TMessage{Handle, Msg, WParam, LParam});
  }
  Queue->Arrived.notify_one();
  return true;
}

bool GetWindowMessage(HWND Handle, TMessage& Message, int TimeoutMs) {
  const std::shared_ptr<TQueue> Queue = Windows().Find(Handle);
  if (!Queue) return false;
  std::unique_lock Guard(Queue->Lock);
  const auto Ready = [&] { return Queue->Closed || !Queue->Messages.empty(); };
  if (TimeoutMs < 0) {
    Queue->Arrived.wait(Guard, Ready);
  } else if (!Queue->Arrived.wait_for(Guard, std::chrono::milliseconds(TimeoutMs), Ready)) {
    return false;
  }
  if (Queue->Closed) return false;
  Message = Queue->Messages.front();
  Queue->Messages.pop_front();
  return true;
}

}  // namespace WinApi
