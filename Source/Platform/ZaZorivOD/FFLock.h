// The pack's task-building lock: one recursive mutex for the whole process.
//
// What it protects: the building of encoder tasks, as one step at a time across all jobs. Every job takes
// it around the calls that build a task (AddTask, AddInputFile, SetOutputFile: the inputs are opened and
// probed, the output is opened and its encoders are set up) and releases it before Start, so two jobs may
// encode at the same time but never build tasks at the same time. A host that builds tasks on its own
// encoder holds it the same way (TFFLockGuard).
//
// Why it is held while inputs are opened: opening and probing the inputs is part of building a task, and
// the job conventions hold the lock for the whole of it. The pack's own shared state does not depend on
// it (the library table, the log routing and the wave-input table each have a mutex of their own), so
// a job that opens a slow input makes the others wait before their own task building, not during their
// runs. Recursive, so that a job may build a task from inside code that already holds it.
#pragma once

#include "Platform/Export.h"

namespace ZaZorivOD {

VADIROZEV_API void FF_LockPack();
VADIROZEV_API void FF_UnlockPack();

// Holds the lock for a scope; released also when building throws.
class TFFLockGuard {
 public:
  TFFLockGuard() { FF_LockPack(); }
  ~TFFLockGuard() { FF_UnlockPack(); }
  TFFLockGuard(const TFFLockGuard&) = delete;
  TFFLockGuard& operator=(const TFFLockGuard&) = delete;
};

}  // namespace ZaZorivOD
