#include "Modules/VideoEx/Common/JobWorker.h"

#include <cmath>

#include "Platform/Rtl/Format.h"
#include "Platform/ZiVovarivo/MsgOut.h"
#include "Platform/ZiVovarivo/Progress.h"

namespace VaDirozEv {

TJobWorker::TJobWorker(const TEncoderConventions& Conventions) : FConventions(Conventions) {}

TJobWorker::~TJobWorker() {
  ReleaseEncoder();
}

void TJobWorker::LogOut(const WideString& Msg, bool Show) {
  if (ZiVovarivo::TLog* Log = JobLog()) Log->LogTimeMsg(Msg);
  if (Show) ZiVovarivo::MsgOut(Msg);
}

void TJobWorker::CreateEncoder() {
  Encoder = std::make_unique<TFFEncoder>();
  // SyncEvents and GEnabledSynchronize are kept because hosts and jobs set them, as the component pack's
  // callers always have: its events are always called on the running thread here, so nothing reads them.
  Encoder->SyncEvents = false;
  Encoder->OnProgress = [this](Rtl::TObject* Sender, TProgressInfo& Info) {
    OnEncoderProgress(Sender, Info);
  };
  Encoder->OnTerminate = [this](Rtl::TObject* Sender, const TTerminateInfo& Info) {
    LastLoudness = Info.Loudness;
    if (FConventions.HandlesEndEvent) OnEncoderTerminate(Sender, Info);
  };
  if (FConventions.HooksLoggerAtCreation) HookLogger();
  ZaZorivOD::GEnabledSynchronize = false;
}

void TJobWorker::StopReadsOnCancel(ZaZorivOD::TFFDecoder& Decoder) {
  Decoder.InterruptCheck = [this] { return CancelRequested(); };
}

bool TJobWorker::CancelRequested() const {
  if (!FConventions.TestsCancellation) return false;
  const Rtl::TThread* Thread = JobThread();
  return Thread != nullptr && Thread->Terminated();
}

void TJobWorker::CheckCancel() const {
  if (CancelRequested()) throw EUserCancel();
}

bool TJobWorker::LoadEncoderLibraries(const AnsiString& LibPath) {
  return Encoder->LoadAVLib(LibPath);
}

void TJobWorker::HookLogger() {
  FHookedLogger = ZaZorivOD::FF_Logger();
  FHookedLogger->OnLog = [this](Rtl::TObject* Sender, uint32_t Id, TLogLevel Level, const AnsiString& Msg) {
    OnFFLoggerLog(Sender, Id, Level, Msg);
  };
}

void TJobWorker::ReleaseEncoder() {
  Encoder.reset();
  if (FHookedLogger != nullptr) {
    FHookedLogger->OnLog = nullptr;
    FHookedLogger = nullptr;
  }
}

void TJobWorker::RunEncoderStep(const std::function<void()>& BuildTask, bool StartAlways) {
  Encoder->ClearTasks();
  {
    ZaZorivOD::TFFLockGuard Lock;
    BuildTask();
  }
  if (StartAlways || ErrMsg.empty()) Encoder->Start(0);
}

WideString TJobWorker::EncoderError() const {
  return Rtl::Utf8ToWide(Encoder->LastErrMsg());
}

int64_t TJobWorker::ProgressDivisor(const TProgressInfo& AProgressInfo) const {
  return AProgressInfo.TotalDuration;
}

void TJobWorker::OnEncoderProgress(Rtl::TObject* /*Sender*/, TProgressInfo& AProgressInfo) {
  CheckCancel();
  const int64_t Divisor = ProgressDivisor(AProgressInfo);
  uint8_t Percent = 0;
  if (Divisor <= 0) {
    // A run of unknown length, or a mix of no length, stays at the step's start.
    if (FConventions.LogsZeroTotal) LogOut(u"AProgressInfo^.TotalDuration = 0", true);
  } else {
    // nearbyint rounds halves to even; only the low byte travels on, as the percentage is a byte.
    const double Exact =
        static_cast<double>(AProgressInfo.CurrentDuration) / static_cast<double>(Divisor) * 100.0;
    Percent = static_cast<uint8_t>(static_cast<int64_t>(std::nearbyint(Exact)));
  }
  ReportProgress(ZiVovarivo::TotalProgress(Percent, CurrentStep, StepCount));
}

void TJobWorker::ReportProgress(uint8_t WholeProgress) {
  if (WholeProgress == Progress) return;
  if (FConventions.LogsProgressLines && (WholeProgress % 10 == 0 || WholeProgress > Progress + 10)) {
    LogOut(Rtl::Utf8ToWide(Rtl::Format("OnEncoderProgress %d%%", {static_cast<int>(WholeProgress)})), true);
  }
  Progress = WholeProgress;
  PostProgressMsg();
}

void TJobWorker::LogLoudness(const WideString& File) {
  if (!LastLoudness.Measured) return;
  LastLoudness.Gain = LoudnessGain;
  LogOut(Rtl::Utf8ToWide(ZaZorivOD::LoudnessLogLine(Rtl::WideToUtf8(File), LastLoudness)), true);
}

void TJobWorker::SetError(const WideString& Text, TErrorRule Rule) {
  if (Rule == TErrorRule::LastWins || ErrMsg.empty()) ErrMsg = Text;
}

void TJobWorker::OnEncoderTerminate(Rtl::TObject* /*Sender*/, const TTerminateInfo& ATerminateInfo) {
  if (ATerminateInfo.HasError)
    SetError(Rtl::Utf8ToWide(FConventions.EndErrorPrefix + ATerminateInfo.ErrorText),
             FConventions.EndErrorRule);
}

void TJobWorker::OnFFLoggerLog(Rtl::TObject* /*Sender*/, uint32_t Id, TLogLevel Level,
                               const AnsiString& Msg) {
  const WideString Line = Rtl::Utf8ToWide("#" + std::to_string(Id) + "." +
                                          std::to_string(static_cast<unsigned>(Level)) + ": " + Msg);
  if (FConventions.LoggerLinesToMsgOutOnly) {
    ZiVovarivo::MsgOut(Line);
  } else if (static_cast<uint32_t>(Level) < FConventions.LoggedLevelLimit) {
    LogOut(Line, true);
  }
  if (Level == ZaZorivOD::llFatal) SetError(Rtl::Utf8ToWide(Msg));
}

}  // namespace VaDirozEv
