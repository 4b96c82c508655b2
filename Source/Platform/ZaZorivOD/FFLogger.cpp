#include "Platform/ZaZorivOD/FFLogger.h"

#include <cstdarg>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Platform/ZaZorivOD/FFLogRouting.h"

namespace ZaZorivOD {

std::atomic<bool> GEnabledSynchronize{true};

namespace {

struct TQueuedLine {
  TLogLevel Level;
  AnsiString Msg;
};

// Where a bound context's lines go, and who else watches its errors.
struct TBinding {
  TFFLogger* Logger = nullptr;
  TLogErrorWatch* Watch = nullptr;
};

struct TRouting {
  std::mutex Mutex;
  std::unordered_map<const void*, TBinding> Contexts;
  std::unordered_map<TFFLogger*, std::deque<TQueuedLine>> Queues;
  std::unordered_map<const TLogErrorWatch*, AnsiString> FirstErrors;
};

TRouting& Routing() {
  static TRouting Instance;
  return Instance;
}

// The copy whose av_log_format_line2 and av_log_get_level the callback uses; any loaded copy formats
// the same way.
std::atomic<const TAVLib*> FormatLib{nullptr};

// The calling thread's logger once FF_Logger has made one: its presence marks a job thread.
thread_local TFFLogger* ThreadLogger = nullptr;
// The job a helper thread works for (TJobHelperScope).
thread_local TFFLogger* HelpedLogger = nullptr;
// An exception thrown by the log event inside FFmpeg's call, waiting for DeliverQueuedLogLines.
thread_local std::exception_ptr PendingError;

// FFmpeg writes some lines in pieces; they are joined per thread until the newline.
struct TPartialLine {
  AnsiString Text;
  const void* Context = nullptr;
  int Level = AV_LOG_QUIET;
  int PrintPrefix = 1;
};
thread_local TPartialLine Partial;

TLogLevel LevelOf(int AVLevel) {
  if (AVLevel <= AV_LOG_FATAL) return llFatal;
  if (AVLevel <= AV_LOG_ERROR) return llError;
  if (AVLevel <= AV_LOG_WARNING) return llWarning;
  if (AVLevel <= AV_LOG_INFO) return llInfo;
  if (AVLevel <= AV_LOG_VERBOSE) return llVerbose;
  return llDebug;
}

// Caller holds Routing().Mutex. Context is the live object that is logging.
const TBinding* BindingOf(const void* Context) {
  auto& Contexts = Routing().Contexts;
  for (int Depth = 0; Context && Depth < 4; ++Depth) {
    auto It = Contexts.find(Context);
    if (It != Contexts.end()) return &It->second;
    const AVClass* Class = *static_cast<const AVClass* const*>(Context);
    if (!Class) return nullptr;
    if (std::strcmp(Class->class_name, "AVCodecContext") == 0) {
      const void* Owner = static_cast<const AVCodecContext*>(Context)->opaque;
      It = Owner ? Contexts.find(Owner) : Contexts.end();
      if (It != Contexts.end()) return &It->second;
    }
    if (Class->parent_log_context_offset <= 0) return nullptr;
    Context = *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(Context) +
                                              Class->parent_log_context_offset);
  }
  return nullptr;
}

void Route(const void* Context, TLogLevel Level, AnsiString&& Msg) {
  TFFLogger* Target;
  {
    std::lock_guard<std::mutex> Lock(Routing().Mutex);
    const TBinding* Binding = BindingOf(Context);
    if (Binding && Binding->Watch && Level <= llError) Routing().FirstErrors.try_emplace(Binding->Watch, Msg);
    Target = Binding ? Binding->Logger : nullptr;
    if (!Target) Target = HelpedLogger ? HelpedLogger : ThreadLogger;
    if (!Target) return;  // a thread of no job, logging for no job's context
    if (Target != ThreadLogger) {
      Routing().Queues[Target].push_back({Level, std::move(Msg)});
      return;
    }
  }
  try {
    Target->Log(Level, Msg);
  } catch (...) {
    // C frames of FFmpeg lie between here and the job's code.
    if (!PendingError) PendingError = std::current_exception();
  }
}

void LogCallback(void* Context, int AVLevel, const char* Fmt, va_list Args) {
  const TAVLib* Lib = FormatLib.load();
  if (AVLevel >= 0) AVLevel &= 0xff;  // the upper bits carry colour hints
  if (!Lib || AVLevel > Lib->av_log_get_level()) return;
  char Buffer[1024];
  const int PrintPrefix = Partial.PrintPrefix;
  va_list Copy;
  va_copy(Copy, Args);
  int Length =
      Lib->av_log_format_line2(Context, AVLevel, Fmt, Copy, Buffer, sizeof(Buffer), &Partial.PrintPrefix);
  va_end(Copy);
  if (Length < 0) return;
  if (Partial.Text.empty()) {
    Partial.Context = Context;
    Partial.Level = AVLevel;
  }
  Partial.Level = std::min(Partial.Level, AVLevel);
  if (static_cast<size_t>(Length) < sizeof(Buffer)) {
    Partial.Text.append(Buffer, Length);
  } else {
    AnsiString Long(Length + 1, '\0');
    Partial.PrintPrefix = PrintPrefix;
    va_copy(Copy, Args);
    Lib->av_log_format_line2(Context, AVLevel, Fmt, Copy, Long.data(), Length + 1, &Partial.PrintPrefix);
    va_end(Copy);
    Long.resize(Length);
    Partial.Text += Long;
  }
  if (Partial.Text.empty() || Partial.Text.back() != '\n') return;
  while (!Partial.Text.empty() && (Partial.Text.back() == '\n' || Partial.Text.back() == '\r'))
    Partial.Text.pop_back();
  AnsiString Line = std::exchange(Partial.Text, AnsiString());
  if (!Line.empty()) Route(Partial.Context, LevelOf(Partial.Level), std::move(Line));
}

}  // namespace

TFFLogger::~TFFLogger() {
  {
    std::lock_guard<std::mutex> Lock(Routing().Mutex);
    auto& Contexts = Routing().Contexts;
    for (auto It = Contexts.begin(); It != Contexts.end();)
      It = It->second.Logger == this ? Contexts.erase(It) : std::next(It);
    Routing().Queues.erase(this);
  }
  if (ThreadLogger == this) ThreadLogger = nullptr;
}

void TFFLogger::Log(TLogLevel Level, const AnsiString& Msg) {
  if (HelpedLogger == this) {  // a helper's line waits for the job's own thread
    std::lock_guard<std::mutex> Lock(Routing().Mutex);
    Routing().Queues[this].push_back({Level, Msg});
    return;
  }
  if (!OnLog) return;
  OnLog(this, ++FLineCount, Level, Msg);
}

TFFLogger* FF_Logger() {
  if (HelpedLogger) return HelpedLogger;
  thread_local TFFLogger Logger;
  ThreadLogger = &Logger;
  return &Logger;
}

TJobHelperScope::TJobHelperScope(TFFLogger* Job) : FPrevious(std::exchange(HelpedLogger, Job)) {}

TJobHelperScope::~TJobHelperScope() {
  HelpedLogger = FPrevious;
}

void InstallLogCallback(const TAVLib& Lib) {
  const TAVLib* None = nullptr;
  FormatLib.compare_exchange_strong(None, &Lib);
  Lib.av_log_set_callback(&LogCallback);
}

void BindLogContext(const void* Context, TFFLogger* Logger) {
  if (!Context) return;
  if (!Logger) return UnbindLogContext(Context);
  const AVClass* Class = *static_cast<const AVClass* const*>(Context);
  if (Class && std::strcmp(Class->class_name, "AVCodecContext") == 0) {
    auto* Codec = static_cast<AVCodecContext*>(const_cast<void*>(Context));
    if (!Codec->opaque) Codec->opaque = Codec;
  }
  std::lock_guard<std::mutex> Lock(Routing().Mutex);
  Routing().Contexts[Context] = {Logger, nullptr};
}

void UnbindLogContext(const void* Context) {
  std::lock_guard<std::mutex> Lock(Routing().Mutex);
  Routing().Contexts.erase(Context);
}

TLogErrorWatch::~TLogErrorWatch() {
  std::lock_guard<std::mutex> Lock(Routing().Mutex);
  for (auto& [Context, Binding] : Routing().Contexts)
    if (Binding.Watch == this) Binding.Watch = nullptr;
  Routing().FirstErrors.erase(this);
}

void TLogErrorWatch::Watch(const void* Context) {
  std::lock_guard<std::mutex> Lock(Routing().Mutex);
  const auto It = Routing().Contexts.find(Context);
  if (It != Routing().Contexts.end()) It->second.Watch = this;
}

std::string TLogErrorWatch::FirstError() const {
  std::lock_guard<std::mutex> Lock(Routing().Mutex);
  const auto It = Routing().FirstErrors.find(this);
  return It == Routing().FirstErrors.end() ? std::string() : It->second;
}

void DeliverQueuedLogLines() {
  TFFLogger* Logger = ThreadLogger;
  if (!Logger) return;
  // Made only when lines wait: even an empty deque allocates, and this runs at every decoder call.
  std::optional<std::deque<TQueuedLine>> Lines;
  {
    std::lock_guard<std::mutex> Lock(Routing().Mutex);
    auto It = Routing().Queues.find(Logger);
    if (It != Routing().Queues.end()) {
      Lines.emplace().swap(It->second);
      Routing().Queues.erase(It);
    }
  }
  while (Lines && !Lines->empty()) {
    TQueuedLine Line = std::move(Lines->front());
    Lines->pop_front();
    try {
      Logger->Log(Line.Level, Line.Msg);
    } catch (...) {
      // Keep the undelivered lines, in order, ahead of any queued meanwhile.
      std::lock_guard<std::mutex> Lock(Routing().Mutex);
      auto& Queue = Routing().Queues[Logger];
      Queue.insert(Queue.begin(), std::make_move_iterator(Lines->begin()),
                   std::make_move_iterator(Lines->end()));
      throw;
    }
  }
  if (PendingError) std::rethrow_exception(std::exchange(PendingError, nullptr));
}

}  // namespace ZaZorivOD
