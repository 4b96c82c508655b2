// VaDirozEv: everything a host program uses. A host fills a job record, hands it to the job's thread,
// starts the thread and follows the job through the messages posted to one of its message windows.
//
//   #include <VaDirozEv.h>
//   HWND Window = AllocateMessageWindow();
//   THtml5ConvertThread Thread;
//   Thread.Config.InputFile = u"clip.mp4";  ...  Thread.Config.MsgHandle = Window;
//   Thread.Start();
//   TMessage Message;
//   while (GetWindowMessage(Window, Message, -1)) { ... }
#pragma once

#include "Modules/VideoEx/AVMergeClass.h"
#include "Modules/VideoEx/AudioMixClasses.h"
#include "Modules/VideoEx/Html5Classes.h"
#include "Modules/VideoEx/Html5Hls.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/WinApi/Messages.h"
#include "Platform/ZaZorivOD/EncoderNames.h"
#include "Platform/ZaZorivOD/FFDecoder.h"
#include "Platform/ZaZorivOD/FFEncoder.h"
#include "Platform/ZaZorivOD/FFLock.h"
#include "Platform/ZaZorivOD/VideoFormats.h"
#include "Platform/ZiVovarivo/FileGuards.h"
#include "Platform/ZiVovarivo/FileIdentity.h"
#include "Platform/ZiVovarivo/Log.h"
#include "Platform/ZiVovarivo/MsgOut.h"

// Texts.
using Rtl::AnsiString;
using Rtl::Utf8ToWide;
using Rtl::WideString;
using Rtl::WideToUtf8;

// Message windows.
using WinApi::AllocateMessageWindow;
using WinApi::DeallocateMessageWindow;
using WinApi::GetWindowMessage;
using WinApi::HWND;
using WinApi::LPARAM;
using WinApi::PostMessageA;
using WinApi::TMessage;
using WinApi::UINT;
using WinApi::WPARAM;

// Logging.
using ZiVovarivo::MsgOut;
using ZiVovarivo::SetMsgOutHandler;
using ZiVovarivo::TLog;
using ZiVovarivo::TLogLine;

// Files: whether two names stand for one file, as the jobs test their outputs against their inputs; a
// file written beside its target and put in place when complete; a file removed when a scope ends.
using ZiVovarivo::FileIdentity;
using ZiVovarivo::SameFile;
using ZiVovarivo::TAtomicFile;
using ZiVovarivo::TScopedDelete;

// The media pack's types that the job records use, its probing decoder and its task-building lock.
using ZaZorivOD::AudioEncoderCode;
using ZaZorivOD::LargeLoudnessGain;
using ZaZorivOD::ReadLoudnessLogLine;
using ZaZorivOD::TAudioStreamInfo;
using ZaZorivOD::TFFDecoder;
using ZaZorivOD::TFFLockGuard;
using ZaZorivOD::TFieldOrder;
using ZaZorivOD::TFileStreamInfo;
using ZaZorivOD::TLoudness;
using ZaZorivOD::TLoudnessTarget;
using ZaZorivOD::TVideoFormat;
using ZaZorivOD::TVideoHookEvent;
using ZaZorivOD::TVideoHookInfo;
using ZaZorivOD::TVideoOutputConfig;
using ZaZorivOD::TVideoOutputInfo;
using ZaZorivOD::TVideoStreamInfo;
using ZaZorivOD::TVQuality;
using ZaZorivOD::VideoEncoderCode;
using ZaZorivOD::VideoFormatCount;
using enum ZaZorivOD::TFieldOrder;
using enum ZaZorivOD::TVideoFormat;
using enum ZaZorivOD::TVQuality;

// HTML5 publishing.
using VaDirozEv::All_Browsers;
using VaDirozEv::All_Html5_Supports;
using VaDirozEv::BroswerFullname;
using VaDirozEv::CheckFormatsSupport;
using VaDirozEv::Html5InputFiles;
using VaDirozEv::Html5MediaFile;
using VaDirozEv::Html5MediaFolder;
using VaDirozEv::Html5OutputFiles;
using VaDirozEv::Html5VFCount;
using VaDirozEv::IsLanguageTag;
using VaDirozEv::TBrowser;
using VaDirozEv::THtml5Caption;
using VaDirozEv::THtml5Config;
using VaDirozEv::THtml5ConfigObj;
using VaDirozEv::THtml5Converter;
using VaDirozEv::THtml5ConvertThread;
using VaDirozEv::THtml5Support;
using VaDirozEv::VFSupportBroswers;

// Audio/video merging.
using VaDirozEv::CopyAVMOption;
using VaDirozEv::TAudioVideoMerge;
using VaDirozEv::TAudioVideoMergeThread;
using VaDirozEv::TAVErrorProc;
using VaDirozEv::TAVFinishProc;
using VaDirozEv::TAVMergeOption;
using VaDirozEv::TAVProgressProc;

// Audio mixing.
using VaDirozEv::CopyAudioMixConfig;
using VaDirozEv::TAudio;
using VaDirozEv::TAudioMixConfig;
using VaDirozEv::TAudioMixer;
using VaDirozEv::TAudioMixThread;
using VaDirozEv::TMixFailedClip;
using VaDirozEv::TMixInput;
using VaDirozEv::TMixSaturation;
using VaDirozEv::TQuickClipMp3;
