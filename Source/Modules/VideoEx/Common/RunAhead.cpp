#include "Modules/VideoEx/Common/RunAhead.h"

#include <utility>

#include "Modules/VideoEx/Common/HostNotify.h"

namespace VaDirozEv {

TRunAhead::TRunAhead(const Rtl::AnsiString& LibPath, TBuild Build, THandlers Handlers,
                     std::function<bool()> Stopping)
    : FHandlers(std::move(Handlers)), FStopping(std::move(Stopping)) {
  FThread = std::thread([this, LibPath, Build = std::move(Build)] { Run(LibPath, Build); });
}

TRunAhead::~TRunAhead() {
  FStop = true;
  FThread.join();
}

void TRunAhead::Post(std::function<void()> Action) {
  {
    std::lock_guard Lock(FMutex);
    FActions.push_back(std::move(Action));
  }
  FChanged.notify_one();
}

void TRunAhead::Run(const Rtl::AnsiString& LibPath, const TBuild& Build) {
  std::exception_ptr Failure;
  std::unique_ptr<ZiVovarivo::TAtomicFile> File;
  try {
    // The logger of this thread serves the run alone; it goes with the thread.
    bool FatalLine = false;
    ZaZorivOD::FF_Logger()->OnLog = [this, &FatalLine](Rtl::TObject*, uint32_t, ZaZorivOD::TLogLevel Level,
                                                       const Rtl::AnsiString& Msg) {
      if (Level == ZaZorivOD::llFatal) FatalLine = true;
      Post([this, Level, Msg] { FHandlers.Line(Level, Msg); });
    };
    ZaZorivOD::TFFEncoder Encoder;
    Encoder.SyncEvents = false;
    Encoder.OnProgress = [this](Rtl::TObject*, ZaZorivOD::TProgressInfo& Info) {
      if (FStop || FStopping()) throw EUserCancel();
      Post([this, Info]() mutable { FHandlers.Progress(Info); });
    };
    Encoder.OnTerminate = [this](Rtl::TObject*, const ZaZorivOD::TTerminateInfo& Info) {
      Post([this, Info] { FHandlers.End(Info); });
    };
    // The libraries are the job's, loaded already: loading them again only shares them.
    if (!Encoder.LoadAVLib(LibPath)) {
      const Rtl::AnsiString Text = Encoder.LastErrMsg();
      Post([this, Text] { FHandlers.Line(ZaZorivOD::llFatal, Text); });
    } else if (Build(Encoder, *this) && !FatalLine) {
      Encoder.Start(0);
      File = Encoder.TakeHeldFile();
    }
    ZaZorivOD::FF_Logger()->OnLog = nullptr;
  } catch (...) {
    Failure = std::current_exception();
    ZaZorivOD::FF_Logger()->OnLog = nullptr;
  }
  {
    std::lock_guard Lock(FMutex);
    FFailure = Failure;
    FFile = std::move(File);
    FEnded = true;
  }
  FChanged.notify_one();
}

std::unique_ptr<ZiVovarivo::TAtomicFile> TRunAhead::TakeFile() {
  std::lock_guard Lock(FMutex);
  return std::move(FFile);
}

void TRunAhead::Deliver() {
  for (;;) {
    std::function<void()> Action;
    {
      std::unique_lock Lock(FMutex);
      FChanged.wait(Lock, [this] { return !FActions.empty() || FEnded; });
      if (FActions.empty()) {
        if (FFailure) std::rethrow_exception(FFailure);
        return;
      }
      Action = std::move(FActions.front());
      FActions.pop_front();
    }
    Action();
  }
}

}  // namespace VaDirozEv
