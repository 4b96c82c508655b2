// Internal to the pack: how FFmpeg's log lines find the logger of the job whose work produced them.
//
// A line goes to the logger bound to the context that logged it (or to the context's logging parent,
// or, for a codec context, to the context its `opaque` names), else to the calling thread's logger
// when the calling thread is a job thread (one that has called FF_Logger), else nowhere. A line for
// the calling thread's own logger is delivered at once; a line for another thread's logger (FFmpeg's
// worker threads log that way) is queued and delivered by DeliverQueuedLogLines on the owner's thread.
// Lines above av_log_get_level() are dropped, as FFmpeg's own callback does.
#pragma once

#include <string>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/FFLogger.h"

namespace ZaZorivOD {

// Installs the pack's log callback into Lib (once per loaded copy; later calls do nothing).
void InstallLogCallback(const TAVLib& Lib);

// Binds an FFmpeg context (any struct that begins with its AVClass pointer: format, codec, resampler,
// scaler context...) to Logger: lines it logs, on any thread, go to that logger. For an
// AVCodecContext whose opaque is unset, opaque is set to the context itself: frame-threaded codecs log
// through private copies of the context that keep its opaque. Unbind before the context is freed.
void BindLogContext(const void* Context, TFFLogger* Logger);
void UnbindLogContext(const void* Context);

// Keeps the first line at error level or worse that the contexts it watches log, on any thread; the
// lines still go to their loggers as before. Some damage FFmpeg only logs and then reads on (a demuxer
// meeting the end of a cut-short file, a decoder concealing what it cannot read): a read that must
// find all of it watches its own contexts, never those of other jobs.
class TLogErrorWatch {
 public:
  TLogErrorWatch() = default;
  // Stops watching the contexts still watched.
  ~TLogErrorWatch();
  TLogErrorWatch(const TLogErrorWatch&) = delete;
  TLogErrorWatch& operator=(const TLogErrorWatch&) = delete;

  // Watches Context, which is bound (BindLogContext) and stays bound as it was; unbinding or binding
  // it again ends the watch.
  void Watch(const void* Context);
  // The first error line noted, as the log shows it; empty if none.
  std::string FirstError() const;
};

// Makes the calling thread, while the scope lasts, a helper of Job's thread (a chunk encoder's
// worker): FF_Logger() returns Job's logger, and what is logged for it here, by the engine or by an
// unbound context, is queued for Job's thread like the lines of FFmpeg's own threads.
class TJobHelperScope {
 public:
  explicit TJobHelperScope(TFFLogger* Job);
  ~TJobHelperScope();
  TJobHelperScope(const TJobHelperScope&) = delete;
  TJobHelperScope& operator=(const TJobHelperScope&) = delete;

 private:
  TFFLogger* FPrevious;
};

// Delivers, on the calling thread, the lines that FFmpeg's own worker threads queued for the calling
// job's logger. An exception that the log event threw while a line was delivered inside FFmpeg (where
// it cannot pass) is rethrown here. The engine calls it between packets and after it has freed its
// contexts, so no line of a finished run reaches the next event set on the same thread.
void DeliverQueuedLogLines();

}  // namespace ZaZorivOD
