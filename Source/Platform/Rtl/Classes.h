// Base object, threads and lists of the runtime library.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Export.h"
#include "Platform/Rtl/SysUtils.h"

namespace Rtl {

class VADIROZEV_API TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;
};

using TStringList = std::vector<AnsiString>;
// A list that owns its items.
template <class T>
using TObjectList = std::vector<std::unique_ptr<T>>;

// A thread object, created suspended. Execute runs on the new thread after Start, then DoTerminate.
// The destructor terminates and joins a thread that is still running. By the time it runs, though, the
// derived parts of the object are gone (members destroyed, overrides no longer reachable), so every
// concrete thread class whose thread may still run when it is destroyed starts its own destructor with
// `Terminate(); WaitFor();`.
class VADIROZEV_API TThread : public TObject {
 public:
  TThread() = default;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;
  ~TThread() override;

  // Starts the thread; Exception when it was started before.
  void Start();
  // Asks Execute to stop; Execute decides when by reading Terminated.
  void Terminate() { FTerminated.store(true); }
  bool Terminated() const { return FTerminated.load(); }
  // Returns once Execute and DoTerminate have run (at once when never started); Exception when a
  // thread waits for itself.
  void WaitFor();
  bool Started() const { return FStarted.load(); }
  bool Finished() const { return FFinished.load(); }
  // What escaped Execute or DoTerminate, if anything did.
  std::exception_ptr FatalException() const;

 protected:
  virtual void Execute() = 0;
  // Runs on the thread after Execute.
  virtual void DoTerminate() {}

 private:
  void Run();

  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FFinished{false};
  std::atomic<std::thread::id> FThreadId;  // set by the thread itself, before Execute
  std::mutex FJoinLock;                    // guards FThread
  mutable std::mutex FLock;                // guards FFatalException
  std::exception_ptr FFatalException;
  std::thread FThread;
};

}  // namespace Rtl
