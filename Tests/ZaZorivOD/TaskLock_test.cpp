// The task-building lock: one recursive mutex for the whole process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/ZaZorivOD/FFLock.h"

using namespace ZaZorivOD;

namespace {

TEST(TaskLock, IsOneRecursiveProcessWideMutex) {
  FF_LockPack();
  FF_LockPack();  // recursive: the same thread may take it again
  std::atomic<bool> Started{false}, Acquired{false};
  std::thread Other([&] {
    Started = true;
    FF_LockPack();
    Acquired = true;
    FF_UnlockPack();
  });
  while (!Started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(Acquired.load());
  FF_UnlockPack();
  EXPECT_FALSE(Acquired.load());  // still held once
  FF_UnlockPack();
  Other.join();
  EXPECT_TRUE(Acquired.load());
}

}  // namespace
