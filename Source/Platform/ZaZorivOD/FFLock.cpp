#include "Platform/ZaZorivOD/FFLock.h"

#include <mutex>

namespace ZaZorivOD {

namespace {

std::recursive_mutex& TaskLock() {
  static std::recursive_mutex Instance;
  return Instance;
}

}  // namespace

void FF_Lock_FFVCL() {
  TaskLock().lock();
}

void FF_Unlock_FFVCL() {
  TaskLock().unlock();
}

}  // namespace ZaZorivOD
