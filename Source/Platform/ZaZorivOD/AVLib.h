// The FFmpeg libraries as loaded at run time: one function table per library folder, resolved with
// dlopen/dlsym and kept for the life of the process. The pack calls FFmpeg only through a TAVLib.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "Platform/Rtl/SysUtils.h"

namespace ZaZorivOD {

struct TAVLib {
  Rtl::AnsiString Folder;  // as given to LoadAVLibrary ("" = the system's search path)
#define AVLIB_FUNC(lib, name) decltype(&::name) name = nullptr;
#include "Platform/ZaZorivOD/AVLibFunctions.inc"
#undef AVLIB_FUNC
};

// The libraries of LibPath ("" = the system's search path), loaded on first use; later calls with the
// same folder return the same table at once. Thread-safe. nullptr with ErrMsg naming the library, the
// folder and the reason when a library is missing, lacks a function or has another major version.
const TAVLib* LoadAVLibrary(const Rtl::AnsiString& LibPath, Rtl::AnsiString& ErrMsg);

// Text of an FFmpeg error code (av_strerror of Lib).
Rtl::AnsiString AVErrorText(const TAVLib& Lib, int ErrorCode);

}  // namespace ZaZorivOD
