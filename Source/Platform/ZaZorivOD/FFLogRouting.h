// Internal to the pack: how FFmpeg's log lines find the logger of the job whose work produced them.
#pragma once

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/FFLogger.h"

namespace ZaZorivOD {

// Installs the pack's log callback into Lib (once per loaded copy; later calls do nothing).
void InstallLogCallback(const TAVLib& Lib);

// Binds an FFmpeg context (format, codec, resampler, scaler context...) to Logger: lines it logs, on
// any thread, go to that logger. Unbind before the context is freed.
void BindLogContext(const void* Context, TFFLogger* Logger);
void UnbindLogContext(const void* Context);

// Delivers, on the calling thread, the lines that FFmpeg's own worker threads queued for the calling
// job's logger. The engine calls it between packets.
void DeliverQueuedLogLines();

}  // namespace ZaZorivOD
