// The host's side of a job, as a desktop host does it: a message window that the job's records name,
// a log, the job thread started and its messages read and shown until the thread has ended. Ctrl-C
// (or SIGTERM, SIGHUP) asks the thread to stop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <VaDirozEv.h>

#include "Reporter.h"
#include "Values.h"

namespace Host {

// Every file the publication Config writes, page first.
std::vector<std::string> PublicationFiles(const THtml5Config& Config);
// The same and its media folder: what the publication may not write over.
std::vector<std::string> PublicationWrites(const THtml5Config& Config);
// Every file the publication Config reads: the source, caption and chapter files.
std::vector<std::string> PublicationReads(const THtml5Config& Config);

// --skip-done: true, after Reporter has said so, when every file of Outputs exists. A job writes its
// outputs under temporary names and renames them into place once complete, so an output that exists is
// a finished one.
bool AlreadyDone(const std::string& Label, const std::vector<std::string>& Outputs, TReporter& Reporter);

// What the host shows for jobs that write one file each (merge, mix): an item per job, named by the
// file, whose finish line is Done + the file's path. With SkipDone, the jobs whose file exists are
// dropped from Records first.
template <class TRecord>
std::vector<TJobItem> SingleOutputItems(std::vector<TRecord>& Records, WideString TRecord::*Output,
                                        const std::string& Done, bool SkipDone, TReporter& Reporter) {
  std::vector<TJobItem> Items;
  for (auto Record = Records.begin(); Record != Records.end();) {
    const std::string Path = WideToUtf8((*Record).*Output);
    const std::string Label = std::filesystem::path(Path).filename().string();
    if (SkipDone && AlreadyDone(Label, {Path}, Reporter)) {
      Record = Records.erase(Record);
    } else {
      Items.push_back({Label, Done + Path, {Path}});
      ++Record;
    }
  }
  return Items;
}

class TJobRunner {
 public:
  // LogFile: also write the job's log lines to this file ("" for none).
  TJobRunner(TReporter& Reporter, const std::string& LogFile);
  ~TJobRunner();
  TJobRunner(const TJobRunner&) = delete;
  TJobRunner& operator=(const TJobRunner&) = delete;

  // Points a job record's notification group at this host.
  template <class TRecord>
  void Address(TRecord& Record) {
    Record.MsgHandle = FWindow;
    Record.FinishMsgID = FinishMsg;
    Record.ProgressMsgID = ProgressMsg;
    Record.ErrorMsgID = ErrorMsg;
    if constexpr (requires { Record.CancelMsgID; }) Record.CancelMsgID = CancelMsg;
    Record.Log = FLog.get();
  }

  // Starts Thread and shows its messages until it has ended. Items: one per job of the thread, in batch
  // order; a batch thread (Batched) tags its messages with the item's position. A thread of one job
  // that is one of Count runs in a row (Count 0: alone) is shown at its Position among them. A job that
  // does not finish leaves none of the files it made new.
  TExitStatus Run(Rtl::TThread& Thread, const std::vector<TJobItem>& Items, bool Batched, int Position = 0,
                  int Count = 0);

  // Runs one thread per record, one after another, each holding a copy of its record in Field; stops at
  // a cancellation. The worst outcome counts. Finished, when set, sees each thread that finished and
  // the host's record it ran.
  template <class TThreadClass, class TRecord>
  TExitStatus RunEach(std::vector<TRecord>& Records, TRecord TThreadClass::*Field,
                      const std::vector<TJobItem>& Items,
                      const std::function<void(const TThreadClass&, const TRecord&)>& Finished = nullptr) {
    TExitStatus Worst = ExitSuccess;
    for (size_t I = 0; I < Records.size(); ++I) {
      TThreadClass Thread;
      Thread.*Field = Records[I];
      Address(Thread.*Field);
      const TExitStatus Status = Run(Thread, {Items[I]}, false, static_cast<int>(I),
                                     Records.size() > 1 ? static_cast<int>(Records.size()) : 0);
      if (Status == ExitCancelled) return Status;
      if (Status == ExitSuccess && Finished) Finished(Thread, Records[I]);
      if (Status != ExitSuccess) Worst = Status;
    }
    return Worst;
  }

  static constexpr UINT FinishMsg = 0x8001;
  static constexpr UINT ProgressMsg = 0x8002;
  static constexpr UINT ErrorMsg = 0x8003;
  static constexpr UINT CancelMsg = 0x8004;

 private:
  struct TRun;
  // The steps of Run: read and show the thread's messages until it has ended, asking it to stop when
  // the user interrupts; then remove what unfinished jobs made and answer the outcome.
  void Pump(Rtl::TThread& Thread, TRun& State);
  void Show(const TMessage& Message, const Rtl::TThread& Thread, TRun& State);
  void Enter(TRun& State, LPARAM Item);  // the reporter shows Item from now on
  void Stop(Rtl::TThread& Thread, TRun& State);
  TExitStatus Conclude(const TRun& State);
  void ShowNewLogLines();

  TReporter& FReporter;
  HWND FWindow;
  std::unique_ptr<TLog> FLog;
  size_t FShownLogLines = 0;
};

}  // namespace Host
