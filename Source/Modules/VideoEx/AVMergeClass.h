// The audio/video merging job: the sound of one or more audio files replaces the sound of a video.
// Audio files that are too short on their own are first joined into a temporary MP3 file; that track
// is then muxed with the video's picture into one output as long as the video.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "Modules/VideoEx/Common/JobThread.h"
#include "Modules/VideoEx/Common/JobWorker.h"
#include "Platform/Export.h"
#include "Platform/WinApi/Messages.h"
#include "Platform/ZaZorivOD/FFOptions.h"
#include "Platform/ZaZorivOD/Loudness.h"
#include "Platform/ZaZorivOD/VideoFormats.h"
#include "Platform/ZiVovarivo/Log.h"

namespace VaDirozEv {

using ZaZorivOD::TOutputOptions;
using ZaZorivOD::TVideoOutputConfig;

using TAVProgressProc = std::function<void(uint8_t Percent)>;
using TAVErrorProc = std::function<void(WideString ErrMsg)>;
using TAVFinishProc = std::function<void()>;

// A merge job as the host describes it.
struct TAVMergeOption {
  WideString LibPath;   // folder of the media libraries ("" = the system's search path)
  WideString TempPath;  // folder of the temporary joined audio, ending with a path separator
  WideString VideoFile;
  std::vector<WideString> AudioFiles;  // in playing order; at least one
  WideString OutputFile;
  TVideoOutputConfig OutputConfig;
  bool LoopAudio = false;  // repeat the audio list until the video is covered
  TAVProgressProc OnProgress;
  TAVErrorProc OnError;
  TAVFinishProc OnFinish;
  WinApi::HWND MsgHandle = 0;  // 0: nothing is posted
  WinApi::UINT FinishMsgID = 0;
  WinApi::UINT ProgressMsgID = 0;
  // WParam of an error message: the address of its text (UTF-16, zero-terminated), valid and unchanged
  // until the thread object (or the worker the host drives) is destroyed.
  WinApi::UINT ErrorMsgID = 0;
  ZiVovarivo::TLog* Log = nullptr;  // host-owned, shared
  // Beyond the classic record: bring the output's sound to LoudnessTarget (its integrated loudness,
  // within half a LU, by a linear gain, with a true-peak limiter where the gain would push peaks past
  // the ceiling). The sound is then joined into the temporary track first, which measures it, even
  // where one file would do.
  bool NormaliseLoudness = false;
  ZaZorivOD::TLoudnessTarget LoudnessTarget = {};
  // Beyond the classic record: joined audio files (and the seams of a loop) overlap by so much,
  // microseconds, faded out and in at equal power; at most half the shortest file. 0: they follow
  // each other.
  int64_t Crossfade = 0;
};

// Dest becomes a field-by-field copy of Src with a list of its own.
VADIROZEV_API void CopyAVMOption(const TAVMergeOption& Src, TAVMergeOption& Dest);

class TAudioVideoMergeThread;

class VADIROZEV_API TAudioVideoMerge : public TJobWorker {
 public:
  WideString TempAudioFile;   // the joined audio of the pre-merge
  int64_t VideoDuration = 0;  // microseconds
  TAVMergeOption Option;
  TAudioVideoMergeThread* Thread = nullptr;  // nullptr: the host drives the worker

  TAudioVideoMerge();
  ~TAudioVideoMerge() override;

  // Runs the whole job; the outcome is ErrMsg and the notifications sent.
  void StartMerge();

  void LogError(const WideString& Msg);
  void PostProgressMsg() override;
  void PostFinishMsg();
  void PostErrorMsg();

  // Audio pre-merge.
  int64_t GetFileDuration(const WideString& FileName);
  // Whether FileName opens with a sound stream of which not one sample decodes (empty, or damaged
  // throughout), with what its decoder said in Reason. A file that does not open, or has no sound
  // stream, is left to the muxing step's checks.
  bool HasOnlyUndecodableSound(const WideString& FileName, WideString& Reason);
  bool CheckMergeAudio();
  void MergeAudio();
  void SetInputOutput_Audio();
  // The channels of the joined track.
  int32_t TempChannels() const;

  // Muxing of the video's picture with one audio file.
  void MergeAV(const WideString& AudioFile, const WideString& VideoFile);
  void SetInputOutput_AV(const WideString& AudioFile, const WideString& VideoFile);
  void SetOutputOption(TOutputOptions& Options);

 protected:
  ZiVovarivo::TLog* JobLog() const override { return Option.Log; }
  const Rtl::TThread* JobThread() const override;
};

class VADIROZEV_API TAudioVideoMergeThread : public TJobThread {
 public:
  TAVMergeOption Option;

  TAudioVideoMergeThread();
  // The job reads Option while it runs: wait for it before the members go.
  ~TAudioVideoMergeThread() override;

  void PostFinishMsg() override;
  void PostErrorMsg() override;

 protected:
  void SafeExecute() override;
  ZiVovarivo::TLog* JobLog() const override { return Option.Log; }
};

}  // namespace VaDirozEv
