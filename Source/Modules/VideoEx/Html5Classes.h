// HTML5 publishing: the job record and which browsers play which published format.
#pragma once

#include <array>
#include <cstdint>

#include "Platform/Rtl/SysUtils.h"
#include "Platform/WinApi/Messages.h"
#include "Platform/ZaZorivOD/FFEncoder.h"
#include "Platform/ZaZorivOD/FFVCLUtils.h"
#include "Platform/ZiVovarivo/Log.h"

namespace VaDirozEv {

using Rtl::AnsiString;
using Rtl::WideString;
using ZaZorivOD::TVideoFormat;
using ZaZorivOD::TVQuality;

// One publishing job as the host describes it.
struct THtml5Config {
  WideString LibPath;  // folder of the media libraries
  WideString ResPath;  // resource folder, with its trailing separator
  WideString InputFile;
  TVideoFormat InputFormat = ZaZorivOD::vfVCD;  // a web format equal to it is copied when no clip is set
  WideString HtmlFile;                          // the page; its media folder lies beside it
  bool MP4 = false;
  bool OGV = false;
  bool WebM = false;
  bool Flash = false;  // Flash fallback; it plays the MP4 file, which is then made too
  bool AutoPlay = false;
  bool Controls = false;
  bool Loop = false;
  bool Muted = false;
  WideString Title;
  WideString MediaName;  // base name of the video files and the poster
  bool ShowLink = false;
  AnsiString LinkText;
  AnsiString LinkURL;
  bool GuidePage = false;
  TVQuality Quality = ZaZorivOD::vqLow;
  bool DeleteInput = false;
  ZaZorivOD::TVideoHookEvent EncoderHook;
  bool CustomSize = false;
  int32_t Width = 0;
  int32_t Height = 0;
  int64_t ClipStart = 0;  // microseconds; 0: from the beginning
  int64_t ClipEnd = 0;    // microseconds; 0: to the end
  int64_t PosterPTS = 0;  // microseconds; 0: the first frame (of the clip)
  WinApi::HWND MsgHandle = 0;
  int32_t FinishMsgID = 0;  // a message number of 0 or less is not posted
  int32_t ProgressMsgID = 0;
  int32_t ErrorMsgID = 0;
  int32_t CancelMsgID = 0;
  ZiVovarivo::TLog* Log = nullptr;  // host-owned; nullptr: no log
};

// Which browsers play which published format, from which version on.
struct TBrowser {
  AnsiString ShortName;
  AnsiString FullName;
};

struct THtml5Support {
  AnsiString VF;          // "WebM", "MP4", "OGG" or "Flash"
  AnsiString Browser;     // a ShortName of All_Browsers
  AnsiString MinVersion;  // dotted; empty for Flash
};

extern const std::array<TBrowser, 6> All_Browsers;
extern const std::array<THtml5Support, 10> All_Html5_Supports;

// The full name of a browser (case ignored), or empty text.
AnsiString BroswerFullname(const AnsiString& Name);
// One "FullName Version+" line per browser that plays VF, lines joined by CR LF.
AnsiString VFSupportBroswers(const AnsiString& VF);
// The number of video files the job makes (MP4 also for Flash).
int32_t Html5VFCount(const THtml5Config& Config);
// True when Browser plays one of the ";"-separated Formats; MinVersion: the lowest version that does.
bool CheckFormatsSupport(const AnsiString& Formats, const AnsiString& Browser, AnsiString& MinVersion);

}  // namespace VaDirozEv
