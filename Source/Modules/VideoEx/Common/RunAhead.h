// One encoder run made on a thread of its own ahead of its turn, its events held for the job's thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Rtl/SysUtils.h"
#include "Platform/ZaZorivOD/FFEncoder.h"
#include "Platform/ZaZorivOD/FFLogger.h"
#include "Platform/ZiVovarivo/FileGuards.h"

namespace VaDirozEv {

// A job that makes several runs can start a later one while an earlier one leaves cores idle. The
// later run's progress, end event and logger lines must still reach the host as that run's, after
// every message of the earlier runs: so the run's thread only records them, in order, as actions for
// the job's thread, which takes them (Deliver) when the run's turn has come. The job's handlers then
// see the run as if it had been made in its turn, its logger lines numbered by the job's logger.
class TRunAhead {
 public:
  // What the job does on its own thread: each progress event, the end event, and each logger line.
  struct THandlers {
    std::function<void(ZaZorivOD::TProgressInfo&)> Progress;
    std::function<void(const ZaZorivOD::TTerminateInfo&)> End;
    std::function<void(ZaZorivOD::TLogLevel, const Rtl::AnsiString&)> Line;
  };
  // Builds the run's task on Encoder (on the run's thread, so that its logger lines are the run's);
  // false when it cannot be built. What it would tell the job goes through Run's Post.
  using TBuild = std::function<bool(ZaZorivOD::TFFEncoder& Encoder, TRunAhead& Run)>;

  // Starts the run: an encoder of its own with the libraries of LibPath, built by Build and started
  // unless building failed or logged a fatal line (a job that has recorded an error starts no run).
  // The run stops at its next progress event once Stopping returns true, or once this object goes.
  TRunAhead(const Rtl::AnsiString& LibPath, TBuild Build, THandlers Handlers, std::function<bool()> Stopping);
  // Stops the run and waits for its thread: a run that was not delivered leaves nothing behind.
  ~TRunAhead();
  TRunAhead(const TRunAhead&) = delete;
  TRunAhead& operator=(const TRunAhead&) = delete;

  // Records Action for the job's thread, after what the run recorded before. Called on the run's thread.
  void Post(std::function<void()> Action);

  // On the job's thread: carries out what the run recorded, in order, as it comes, until the run has
  // ended; then rethrows what ended the run, if it was an error (a cancellation above all). An error
  // that an action throws leaves at once.
  void Deliver();
  // After Deliver: the file of a run whose output holds it (see TOutputOptions::HoldFile), to put in
  // place or drop; empty when the run did not complete.
  std::unique_ptr<ZiVovarivo::TAtomicFile> TakeFile();

 private:
  void Run(const Rtl::AnsiString& LibPath, const TBuild& Build);

  THandlers FHandlers;
  std::function<bool()> FStopping;
  std::atomic<bool> FStop{false};
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FActions;      // guarded by FMutex
  bool FEnded = false;                             // guarded by FMutex
  std::exception_ptr FFailure;                     // set before FEnded
  std::unique_ptr<ZiVovarivo::TAtomicFile> FFile;  // set before FEnded; goes after the thread
  std::thread FThread;                             // last: it starts once every other member is ready
};

}  // namespace VaDirozEv
