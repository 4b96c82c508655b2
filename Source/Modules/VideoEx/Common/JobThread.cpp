#include "Modules/VideoEx/Common/JobThread.h"

#include "Platform/ZiVovarivo/MsgOut.h"

namespace VaDirozEv {

TJobThread::TJobThread(const TThreadConventions& Conventions) : FConventions(Conventions) {}

void TJobThread::LogOut(const WideString& Msg, bool Show) {
  if (ZiVovarivo::TLog* Log = JobLog()) Log->LogTimeMsg(Msg);
  if (Show) ZiVovarivo::MsgOut(Msg);
}

void TJobThread::ReportOutcome(const WideString& WorkerErrMsg) {
  if (FConventions.ReportsCancel) {
    ErrMsg = WorkerErrMsg;
    if (IsUserCancel(ErrMsg)) {
      PostCancelMsg();
      return;
    }
  } else if (ErrMsg.empty()) {
    ErrMsg = WorkerErrMsg;
  }
  if (!ErrMsg.empty() && !IsUserCancel(ErrMsg)) {
    PostErrorMsg();
  } else if (!Terminated()) {
    PostFinishMsg();
  }
}

void TJobThread::DoThreadError(const AnsiString& Msg) {
  LogOut(Rtl::Utf8ToWide(FConventions.ErrorPrefix + Msg), FConventions.ShowsLogLines);
  ErrMsg = Rtl::Utf8ToWide(Msg);
  if (!IsUserCancel(Msg)) {
    PostErrorMsg();
  } else if (FConventions.ReportsCancel) {
    PostCancelMsg();
  }
}

}  // namespace VaDirozEv
