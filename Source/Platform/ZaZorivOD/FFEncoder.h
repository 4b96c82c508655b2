// TFFEncoder: the transcoding engine. A caller builds tasks (inputs plus one output each) and runs
// them with Start(0) on its own thread: demux, decode, convert, encode, mux.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/Rtl/Graphics.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/ZaZorivOD/FFDecoder.h"
#include "Platform/ZaZorivOD/FFOptions.h"
#include "Platform/ZaZorivOD/Loudness.h"

namespace ZiVovarivo {
class TAtomicFile;
}

namespace ZaZorivOD {

using Rtl::AnsiString;

struct TProgressInfo {
  int32_t TaskIndex = 0;
  int64_t FrameNumber = 0;      // video frames written so far
  int64_t CurrentDuration = 0;  // output time reached, microseconds
  int64_t TotalDuration = 0;    // length the run will produce, microseconds; 0 when unknown
  int64_t CurrentSize = 0;      // bytes written so far
};

struct TTerminateInfo {
  int32_t TaskIndex = 0;
  bool Finished = false;  // the run reached the end of its inputs or its length
  bool HasError = false;
  AnsiString ErrorText;
  // Beyond the classic record: the loudness of the output's sound as it was encoded (Measured false
  // when the output has none or the run failed).
  TLoudness Loudness = {};
};

// What the video hook sees: the decoded frame as a BGR bitmap of the output's frame size. Setting
// Update writes the (changed) bitmap back into the frame; StopHook ends the hook calls of the task.
struct TVideoHookInfo {
  int32_t TaskIndex = 0;
  Rtl::TBitmap* Bitmap = nullptr;
  int64_t FrameNumber = 0;
  int64_t PTS = 0;  // microseconds of output time
  bool Update = false;
  bool StopHook = false;
};

using TProgressEvent = std::function<void(Rtl::TObject* Sender, TProgressInfo& AProgressInfo)>;
using TTerminateEvent = std::function<void(Rtl::TObject* Sender, const TTerminateInfo& ATerminateInfo)>;
using TVideoHookEvent = std::function<void(Rtl::TObject* Sender, TVideoHookInfo& AHookInfo)>;

// The cores that every encoder of the process uses together: codecs that cannot use several cores
// themselves (Theora, VP8) are encoded in chunks by up to this many workers across all running jobs,
// handed out fairly between them (a video of large pictures takes fewer, so that it holds at most about
// one and a half times the memory of a serial encode), and the multi-threaded codecs (x264, libvpx, the
// decoders) take their thread counts from it. Cores <= 0: the CPUs of the process's affinity mask (the
// default). The library reads no environment variable; a host sets this once at its start (vadirozev:
// --threads N or VADIROZEV_THREADS). A budget of 1 encodes every stream serially.
VADIROZEV_API void FF_SetCoreBudget(int32_t Cores);
VADIROZEV_API int32_t FF_CoreBudget();

class VADIROZEV_API TFFEncoder : public Rtl::TObject {
 public:
  TFFEncoder();
  ~TFFEncoder() override;
  TFFEncoder(const TFFEncoder&) = delete;
  TFFEncoder& operator=(const TFFEncoder&) = delete;

  // Events, called on the thread that runs Start. An exception thrown by a handler stops the run and
  // propagates out of Start; the output file is then left as it was before the run.
  TProgressEvent OnProgress;
  TTerminateEvent OnTerminate;
  TVideoHookEvent OnVideoHook;
  // Kept for callers; events are always called on the running thread.
  bool SyncEvents = true;

  bool LoadAVLib(const AnsiString& LibPath);
  bool AVLibLoaded() const;

  void ClearTasks();
  // A new task reading FileName: its index, or negative with LastErrMsg when the input cannot be opened.
  int32_t AddTask(const AnsiString& FileName, const TInputOptions& Options);
  // The next input of Task (inputs come before the output); false with LastErrMsg.
  bool AddInputFile(int32_t Task, const AnsiString& FileName, const TInputOptions& Options);
  // The output of Task; false with LastErrMsg when the file or its settings are refused. The run writes
  // it under a temporary name beside it (a link's target is what gets replaced) and renames it into
  // place only when it completes, so a failed or stopped run leaves no partial file and an earlier
  // file unchanged.
  bool SetOutputFile(int32_t Task, const AnsiString& FileName, const TOutputOptions& Options);
  void RemoveTask(int32_t Task);
  int32_t GetTasksCount() const;

  // Runs every task, one after another, on the calling thread; returns when they have ended. A run
  // consumes its task (the list is empty afterwards); its end event comes once its file is closed.
  // The argument is kept for callers and must be 0.
  void Start(int32_t Reserved);

  // A decoder of the encoder's own, sharing its libraries, for probing files.
  TFFDecoder& Decoder();

  const AnsiString& LastErrMsg() const;

  // The file of the last completed run whose output options held it (HoldFile): Commit puts it in place,
  // and dropping it removes it. Empty when no such run completed since the last call.
  std::unique_ptr<ZiVovarivo::TAtomicFile> TakeHeldFile();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace ZaZorivOD
