#include "Modules/VideoEx/Common/JobWorker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Rtl/Format.h"
#include "Platform/ZiVovarivo/Errors.h"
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
    OnEncoderEnd(Sender, Info);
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

ZaZorivOD::TLoudness TJobWorker::MeasureSound(const AnsiString& LibPath, const AnsiString& File,
                                              int32_t Channels, int64_t From, int64_t To, const double* Gain,
                                              double Ceiling) {
  constexpr int32_t Rate = 44100;
  constexpr int32_t FramesPerRead = 4096;
  ZaZorivOD::TFFDecoder Decoder;
  StopReadsOnCancel(Decoder);
  if (!Decoder.LoadAVLib(LibPath) || !Decoder.LoadFile(File, "")) {
    CheckCancel();
    ZiVovarivo::RaiseError("***File open error: " + Decoder.LastErrMsg());
  }
  if (Decoder.AudioStreamIndex() < 0) return {};  // no sound: nothing measured
  Decoder.SetDesireAudioChannels(Channels);
  Decoder.SetDesireAudioSampleRate(Rate);
  Decoder.SetDesireAudioSampleFormat(ZaZorivOD::sfS16);
  ZaZorivOD::TLoudnessMeter Meter(Channels, Rate);
  std::optional<ZaZorivOD::TShapedMeter> Shaped;
  if (Gain) Shaped.emplace(Channels, Rate, *Gain, Ceiling);
  const int64_t First = From * Rate / 1'000'000;
  const int64_t Last = To > 0 ? To * Rate / 1'000'000 : INT64_MAX;
  std::vector<int16_t> Read(static_cast<size_t>(FramesPerRead * Channels));
  std::vector<float> Floats(Read.size());
  for (int64_t Frame = 0; Frame < Last;) {
    CheckCancel();
    const int32_t Bytes = Decoder.ReadAudio(Read.data(), static_cast<int32_t>(Read.size() * 2), -1);
    if (Bytes <= 0) break;
    const int64_t Frames = Bytes / 2 / Channels;
    // Only the frames inside [First, Last) count.
    const int64_t Skip = std::clamp<int64_t>(First - Frame, 0, Frames);
    const int64_t Take = std::min(Frames, Last - Frame) - Skip;
    Frame += Frames;
    if (Take <= 0) continue;
    const int16_t* Samples = Read.data() + Skip * Channels;
    for (int64_t I = 0; I < Take * Channels; ++I) Floats[static_cast<size_t>(I)] = Samples[I] / 32768.0f;
    if (Shaped) {
      Shaped->Add(Floats.data(), Take);
    } else {
      Meter.Add(Floats.data(), Take);
    }
  }
  CheckCancel();
  return Shaped ? Shaped->Result() : Meter.Result();
}

void TJobWorker::SetError(const WideString& Text, TErrorRule Rule) {
  if (Rule == TErrorRule::LastWins || ErrMsg.empty()) ErrMsg = Text;
}

void TJobWorker::OnEncoderTerminate(Rtl::TObject* /*Sender*/, const TTerminateInfo& ATerminateInfo) {
  if (ATerminateInfo.HasError)
    SetError(Rtl::Utf8ToWide(FConventions.EndErrorPrefix + ATerminateInfo.ErrorText),
             FConventions.EndErrorRule);
}

void TJobWorker::OnEncoderEnd(Rtl::TObject* Sender, const TTerminateInfo& ATerminateInfo) {
  LastLoudness = ATerminateInfo.Loudness;
  if (FConventions.HandlesEndEvent) OnEncoderTerminate(Sender, ATerminateInfo);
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
