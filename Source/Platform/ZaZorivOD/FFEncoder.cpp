// TFFEncoder: the task list and the run of each task, with its events.
#include "Platform/ZaZorivOD/FFEncoder.h"

#include "Platform/ZiVovarivo/FileGuards.h"

#include <vector>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/EncoderInput.h"
#include "Platform/ZaZorivOD/EncoderOutput.h"
#include "Platform/ZaZorivOD/EncoderRun.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"
#include "Platform/ZaZorivOD/FFLogger.h"

namespace ZaZorivOD {

using namespace Engine;

namespace {

struct TTask {
  std::vector<std::unique_ptr<TEncoderInput>> Inputs;
  std::unique_ptr<TEncoderOutput> Output;
};

}  // namespace

struct TFFEncoder::TImpl {
  const TAVLib* Lib = nullptr;
  TFFDecoder Decoder;
  std::vector<std::unique_ptr<TTask>> Tasks;
  AnsiString LastErrMsg;
  std::unique_ptr<ZiVovarivo::TAtomicFile> HeldFile;  // of the last run whose output holds its file

  // The task of index Task, or nullptr with LastErrMsg.
  TTask* Find(int32_t Task) {
    if (Task >= 0 && Task < static_cast<int32_t>(Tasks.size())) return Tasks[Task].get();
    LastErrMsg = "there is no task " + std::to_string(Task);
    return nullptr;
  }

  std::unique_ptr<TEncoderInput> Open(const AnsiString& FileName, const TInputOptions& Options) {
    if (!Lib) {
      LastErrMsg = "the media libraries are not loaded (LoadAVLib)";
      return nullptr;
    }
    try {
      return OpenEncoderInput(*Lib, FileName, Options);
    } catch (const EEngineError& E) {
      LastErrMsg = E.what();
      return nullptr;
    }
  }
};

TFFEncoder::TFFEncoder() : FImpl(std::make_unique<TImpl>()) {}

TFFEncoder::~TFFEncoder() {
  FImpl->Tasks.clear();
  // What the freed contexts' threads still queued belongs to this encoder's job, not to the next one;
  // a log event that throws here has nobody left to tell.
  try {
    DeliverQueuedLogLines();
  } catch (...) {
  }
}

bool TFFEncoder::LoadAVLib(const AnsiString& LibPath) {
  AnsiString ErrMsg;
  const TAVLib* Lib = LoadAVLibrary(LibPath, ErrMsg);
  if (!Lib) {
    FImpl->LastErrMsg = ErrMsg;
    return false;
  }
  InstallLogCallback(*Lib);
  if (!FImpl->Decoder.LoadAVLib(LibPath)) {
    FImpl->LastErrMsg = FImpl->Decoder.LastErrMsg();
    return false;
  }
  FImpl->Lib = Lib;
  return true;
}

bool TFFEncoder::AVLibLoaded() const {
  return FImpl->Lib != nullptr;
}

void TFFEncoder::ClearTasks() {
  FImpl->Tasks.clear();
}

int32_t TFFEncoder::AddTask(const AnsiString& FileName, const TInputOptions& Options) {
  std::unique_ptr<TEncoderInput> Input = FImpl->Open(FileName, Options);
  if (!Input) return -1;
  auto Task = std::make_unique<TTask>();
  Task->Inputs.push_back(std::move(Input));
  FImpl->Tasks.push_back(std::move(Task));
  return static_cast<int32_t>(FImpl->Tasks.size() - 1);
}

bool TFFEncoder::AddInputFile(int32_t Task, const AnsiString& FileName, const TInputOptions& Options) {
  TTask* T = FImpl->Find(Task);
  if (!T) return false;
  if (T->Output) {
    FImpl->LastErrMsg = "the output of task " + std::to_string(Task) + " is set already; inputs come first";
    return false;
  }
  std::unique_ptr<TEncoderInput> Input = FImpl->Open(FileName, Options);
  if (!Input) return false;
  T->Inputs.push_back(std::move(Input));
  return true;
}

bool TFFEncoder::SetOutputFile(int32_t Task, const AnsiString& FileName, const TOutputOptions& Options) {
  TTask* T = FImpl->Find(Task);
  if (!T) return false;
  try {
    T->Output = std::make_unique<TEncoderOutput>(*FImpl->Lib, T->Inputs, FileName, Options);
  } catch (const EEngineError& E) {
    FImpl->LastErrMsg = E.what();
    return false;
  }
  return true;
}

void TFFEncoder::RemoveTask(int32_t Task) {
  if (FImpl->Find(Task)) FImpl->Tasks.erase(FImpl->Tasks.begin() + Task);
}

int32_t TFFEncoder::GetTasksCount() const {
  return static_cast<int32_t>(FImpl->Tasks.size());
}

void TFFEncoder::Start(int32_t /*Reserved*/) {
  // The tasks are consumed: their inputs are read to the end.
  std::vector<std::unique_ptr<TTask>> Tasks = std::move(FImpl->Tasks);
  FImpl->Tasks.clear();
  for (size_t I = 0; I < Tasks.size(); ++I) {
    const int32_t Index = static_cast<int32_t>(I);
    TTerminateInfo Info;
    Info.TaskIndex = Index;
    try {
      TTask& T = *Tasks[I];
      if (!T.Output) Fail("task " + std::to_string(Index) + " has no output file");
      if (T.Output->HookEnabled() && OnVideoHook)
        T.Output->SetVideoHook([this, Index](Rtl::TBitmap& Bitmap, int64_t FrameNumber, int64_t Time) {
          TVideoHookInfo Hook;
          Hook.TaskIndex = Index;
          Hook.Bitmap = &Bitmap;
          Hook.FrameNumber = FrameNumber;
          Hook.PTS = Time;
          OnVideoHook(this, Hook);
          return THookAnswer{Hook.Update, Hook.StopHook};
        });
      RunTask(*FImpl->Lib, Index, T.Inputs, *T.Output, [this](TProgressInfo& Progress) {
        if (OnProgress) OnProgress(this, Progress);
      });
      Info.Finished = true;
      FImpl->HeldFile = T.Output->TakeHeldFile();
      for (const auto& Stream : T.Output->Streams())
        if (Stream->Type() == AVMEDIA_TYPE_AUDIO) Info.Loudness = Stream->Loudness();
    } catch (const EEngineError& E) {
      Info.HasError = true;
      Info.ErrorText = E.what();
    }
    Tasks[I].reset();  // the file is closed and every context freed before the end event
    DeliverQueuedLogLines();
    if (Info.HasError) {
      FImpl->LastErrMsg = Info.ErrorText;
      FF_Logger()->Log(llFatal, Info.ErrorText);
    }
    if (OnTerminate) OnTerminate(this, Info);
  }
}

std::unique_ptr<ZiVovarivo::TAtomicFile> TFFEncoder::TakeHeldFile() {
  return std::move(FImpl->HeldFile);
}

TFFDecoder& TFFEncoder::Decoder() {
  return FImpl->Decoder;
}

const AnsiString& TFFEncoder::LastErrMsg() const {
  return FImpl->LastErrMsg;
}

}  // namespace ZaZorivOD
