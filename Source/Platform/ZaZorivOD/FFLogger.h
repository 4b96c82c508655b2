// The pack's logger and the synchronisation flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZaZorivOD {

using Rtl::AnsiString;

// 0 fatal (the run cannot go on, also the pack's own failure of a run), 1 error (recoverable),
// 2 warning, 3 info, 4 verbose, 5 debug.
enum TLogLevel : uint8_t { llFatal = 0, llError = 1, llWarning = 2, llInfo = 3, llVerbose = 4, llDebug = 5 };

using TLogEvent =
    std::function<void(Rtl::TObject* Sender, uint32_t Id, TLogLevel Level, const AnsiString& Msg)>;

// One logger serves one job (the thread that drives it). Lines that FFmpeg writes on its own worker
// threads are routed by the context that logged them to the logger of the job owning that context,
// and delivered on that job's thread, so jobs running at once never see each other's lines.
class VADIROZEV_API TFFLogger : public Rtl::TObject {
 public:
  TFFLogger() = default;
  // Unbinds every context still bound to this logger and drops the lines queued for it.
  ~TFFLogger() override;
  TFFLogger(const TFFLogger&) = delete;
  TFFLogger& operator=(const TFFLogger&) = delete;

  // Setting or clearing affects the calling job only. Empty: lines are dropped.
  TLogEvent OnLog;

  // Delivers one line now to OnLog; Id counts the lines delivered by this logger, from 1. Called on
  // the logger's own thread, or on a helper thread of its job, which queues the line for the job's
  // thread instead.
  void Log(TLogLevel Level, const AnsiString& Msg);

 private:
  uint32_t FLineCount = 0;
};

// The logger of the calling job (thread), created on first use and destroyed when the thread ends.
VADIROZEV_API TFFLogger* FF_Logger();

// Process-wide flag kept for callers; nothing else reads it on this platform.
extern VADIROZEV_API std::atomic<bool> GEnabledSynchronize;

}  // namespace ZaZorivOD
