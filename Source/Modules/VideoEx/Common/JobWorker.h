// The frame every job worker shares: its log line, its error text, and how it drives the encoder
// and turns the encoder's events into a whole-job percentage, an error text and a cancellation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Modules/VideoEx/Common/HostNotify.h"
#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"
#include "Platform/ZaZorivOD/FFEncoder.h"
#include "Platform/ZaZorivOD/FFLock.h"
#include "Platform/ZaZorivOD/FFLogger.h"
#include "Platform/ZiVovarivo/Log.h"

namespace VaDirozEv {

using ZaZorivOD::TFFEncoder;
using ZaZorivOD::TLogLevel;
using ZaZorivOD::TProgressInfo;
using ZaZorivOD::TTerminateInfo;

// How a new error text meets one the job has already recorded.
enum class TErrorRule : uint8_t {
  LastWins,   // the new text replaces an earlier one (logger lines at level 0, LogError, the mixer's steps)
  FirstWins,  // an earlier text stays
};

// What sets one kind of worker apart from the others in driving the encoder.
//
// A run that fails meets the error rules in this order. The pack logs its text at level 0 first: a
// worker whose logger is hooked records it under LastWins (OnFFLoggerLog). Then the end event, when
// HandlesEndEvent, records EndErrorPrefix and the text under EndErrorRule (OnEncoderTerminate). Under
// FirstWins the level-0 text therefore stays, without the prefix, which shows only when no level-0
// line reached the worker. A run that meets neither (the mixer's cuts, run before its logger is
// hooked) records nothing; its failure shows when the next step opens the file it did not make.
struct TEncoderConventions {
  bool HandlesEndEvent = true;           // the end event reaches OnEncoderTerminate
  bool HooksLoggerAtCreation = true;     // otherwise the worker calls HookLogger itself later
  bool TestsCancellation = true;         // a set Terminated raises "User Cancel" at the next progress event
  bool LogsZeroTotal = true;             // "AProgressInfo^.TotalDuration = 0" logged
  bool LogsProgressLines = true;         // "OnEncoderProgress %d%%" logged on multiples of 10 and jumps
  uint32_t LoggedLevelLimit = 256;       // logger lines below this level are logged
  bool LoggerLinesToMsgOutOnly = false;  // logger lines go to MsgOut only, not to the job's log
  // A failed run's end event records this prefix and its text under this rule.
  const char* EndErrorPrefix = "Terminate error: ";
  TErrorRule EndErrorRule = TErrorRule::FirstWins;
};

class VADIROZEV_API TJobWorker : public Rtl::TObject {
 public:
  std::unique_ptr<TFFEncoder> Encoder;
  WideString ErrMsg;        // the job's error text; empty: no error so far; never cleared once set
  int32_t Progress = 0;     // the whole-job percentage last posted
  int32_t StepCount = 0;    // encoder runs of the job
  int32_t CurrentStep = 0;  // zero-based run in progress
  // The loudness of the last run's sound, as its end event gave it, and the gain (dB) a normalising
  // job applies to its output, once it has measured its sound.
  ZaZorivOD::TLoudness LastLoudness;
  double LoudnessGain = 0;

  ~TJobWorker() override;
  TJobWorker(const TJobWorker&) = delete;
  TJobWorker& operator=(const TJobWorker&) = delete;

  // To the job's log when it has one; to MsgOut too when Show is set.
  void LogOut(const WideString& Msg, bool Show);

  // Encoder and logger handlers.
  void OnEncoderProgress(Rtl::TObject* Sender, TProgressInfo& AProgressInfo);
  void OnEncoderTerminate(Rtl::TObject* Sender, const TTerminateInfo& ATerminateInfo);
  // What a run's end event does to the worker: its loudness kept, then OnEncoderTerminate where the
  // worker handles end events.
  void OnEncoderEnd(Rtl::TObject* Sender, const TTerminateInfo& ATerminateInfo);
  void OnFFLoggerLog(Rtl::TObject* Sender, uint32_t Id, TLogLevel Level, const AnsiString& Msg);

  virtual void PostProgressMsg() = 0;

 protected:
  explicit TJobWorker(const TEncoderConventions& Conventions);

  // The texts of the error and cancel messages a worker driven by its host posted: valid until the
  // worker goes.
  TPostedTexts FPostedTexts;

  virtual ZiVovarivo::TLog* JobLog() const = 0;
  // The thread running the worker; nullptr when the host drives it.
  virtual const Rtl::TThread* JobThread() const = 0;
  // Divisor of a run's percentage; the run's own TotalDuration unless a worker knows better.
  virtual int64_t ProgressDivisor(const TProgressInfo& AProgressInfo) const;
  // A new whole-job value of a progress event: by default posted (and logged) when it changed.
  virtual void ReportProgress(uint8_t WholeProgress);

  // Whether the thread running the worker has been asked to stop (workers that test for cancellation).
  bool CancelRequested() const;
  // Throws EUserCancel when CancelRequested: called between and inside the steps that run no encoder
  // (probing, poster, copies, task building, opening the clips), so every step leaves promptly.
  void CheckCancel() const;

  // Makes Decoder's reads stop once CancelRequested: a caller then checks before it reports a failure.
  void StopReadsOnCancel(ZaZorivOD::TFFDecoder& Decoder);

  // Creates Encoder and wires its events and the logger as the conventions say.
  void CreateEncoder();
  // Loads the media libraries into Encoder; false when they cannot be loaded (Encoder's LastErrMsg).
  bool LoadEncoderLibraries(const AnsiString& LibPath);
  // Points the calling job's logger at this worker until ReleaseEncoder.
  void HookLogger();
  // Frees Encoder and unhooks the logger; the destructor does it too, for workers with nothing to log.
  void ReleaseEncoder();

  // One encoding step: clear the task list, build the task under the pack's lock (released also when
  // building throws), then run it when no error is recorded (or always, when StartAlways is set).
  void RunEncoderStep(const std::function<void()>& BuildTask, bool StartAlways = false);

  // The encoder's last error text as wide text.
  WideString EncoderError() const;

  // Logs the loudness of the last run as the figures of File (nothing when it had no sound), with the
  // gain that normalised it.
  void LogLoudness(const WideString& File);

  // The loudness of the sound of File (libraries from LibPath), decoded to Channels at 44100 Hz from
  // From to To microseconds (To 0: to its end): as it is, or, with Gain, as it would be written through
  // that gain and the true-peak limiter under Ceiling dBTP. The video of File is not decoded.
  ZaZorivOD::TLoudness MeasureSound(const AnsiString& LibPath, const AnsiString& File, int32_t Channels,
                                    int64_t From, int64_t To, const double* Gain, double Ceiling);

  // Records Text as the job's error under Rule. Every error text of a worker goes through here, but
  // for the same-file check that begins the mix and the quick cut, which sets ErrMsg while it is empty.
  void SetError(const WideString& Text, TErrorRule Rule = TErrorRule::LastWins);

 private:
  TEncoderConventions FConventions;
  ZaZorivOD::TFFLogger* FHookedLogger = nullptr;
};

}  // namespace VaDirozEv
