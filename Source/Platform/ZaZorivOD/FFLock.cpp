#include "Platform/ZaZorivOD/FFLock.h"

#include <mutex>

namespace ZaZorivOD {

namespace {

std::recursive_mutex& TaskLock() {
  static std::recursive_mutex Instance;
  return Instance;
}

}  // namespace

void FF_LockPack() {
  TaskLock().lock();
}

void FF_UnlockPack() {
  TaskLock().unlock();
}

}  // namespace ZaZorivOD
