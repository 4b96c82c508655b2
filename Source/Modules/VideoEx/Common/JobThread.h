// The frame every job thread shares: its log line, its error text, the closing notification after
// its worker has run, and the report of an error that escaped the worker.
#pragma once

#include "Modules/VideoEx/Common/HostNotify.h"
#include "Platform/Export.h"
#include "Platform/ZiVovarivo/Log.h"
#include "Platform/ZiVovarivo/SafeThread.h"

namespace VaDirozEv {

// What sets one kind of job thread apart from the others.
struct TThreadConventions {
  const char* ErrorPrefix;  // logged before an escaped error's text, e.g. "TAudioMixThread get error:"
  bool ReportsCancel;       // a cancellation is posted as a cancel message (else nothing is posted)
  bool ShowsLogLines;       // the thread's log lines go to MsgOut too
};

class VADIROZEV_API TJobThread : public ZiVovarivo::TSafeThread {
 public:
  WideString ErrMsg;  // the outcome text the thread reports

  // To the log of the thread's record when it has one (and to MsgOut when Show is set).
  void LogOut(const WideString& Msg, bool Show = false);

  virtual void PostFinishMsg() = 0;
  virtual void PostErrorMsg() = 0;

 protected:
  explicit TJobThread(const TThreadConventions& Conventions);

  // The texts of the error and cancel messages posted so far: valid until the thread object goes.
  TPostedTexts FPostedTexts;

  virtual ZiVovarivo::TLog* JobLog() const = 0;
  virtual void PostCancelMsg() {}

  // The closing notification once the worker's entry method has returned with WorkerErrMsg.
  // Cancel-reporting threads take the worker's text for every item and post cancel, error or
  // finish; the others keep a text of their own, stay silent on "User Cancel", and post error or
  // finish. No finish is posted while Terminated is set.
  void ReportOutcome(const WideString& WorkerErrMsg);

  // An error that escaped SafeExecute: logged with the prefix, kept, and posted as the rule says.
  void DoThreadError(const AnsiString& Msg) override;

 private:
  TThreadConventions FConventions;
};

}  // namespace VaDirozEv
