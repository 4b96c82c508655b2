// Everything the host tells the user, in one place: errors, warnings, the plan and the stages (-v), the
// engine's log lines (-vv), the progress and the result; as text for people (standard error, the
// finish lines on standard output) or, with --json, as one JSON object per line on standard output.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <VaDirozEv.h>
#include <nlohmann/json.hpp>

#include "ProgressView.h"

namespace Host {

struct TReportSettings {
  int Verbosity = 0;   // 1: settings and stages (-v); 2: also the engine's log lines (-vv)
  bool Quiet = false;  // errors only (-q)
  bool Json = false;
  bool DryRun = false;  // the plan is the output (--dry-run)
};

// What one job of a command is and writes (one item of an HTML5 batch).
struct TJobItem {
  std::string Label;       // names the job in progress and error lines
  std::string FinishLine;  // printed on standard output when the job has finished
  // The files the job writes: their folders are made just before it starts, what it made new is
  // removed when it fails or is cancelled, and those that exist when it has finished are its result.
  std::vector<std::string> Outputs = {};
  // What the stopping line adds when a stop is asked at the job's whole-job percentage Percent: a step
  // that cannot be interrupted, say. Empty (or an empty answer): nothing.
  std::function<std::string(int Percent)> StopNote = nullptr;
  // The error line's text for the job's own error Text, given the job's thread and the results it has
  // taken from its worker before posting the error. Unset: Text.
  std::function<std::string(const std::string& Text, const Rtl::TThread& Thread)> ExplainError = nullptr;
  std::vector<std::string> Stages = {};  // names of the job's encoder runs, in order ("MP4", "WebM")
};

class TReporter {
 public:
  explicit TReporter(const TReportSettings& Settings);

  bool Json() const { return FSettings.Json; }
  bool Verbose() const { return FSettings.Verbosity >= 1 && !FSettings.Quiet; }
  bool Tracing() const { return FSettings.Verbosity >= 2 && !FSettings.Quiet; }
  bool DryRun() const { return FSettings.DryRun; }

  // Without Label: about the command; with it, about one of its jobs.
  void Error(const std::string& Text, int Status);
  void Warning(const std::string& Text);
  void Notice(const std::string& Text);  // what the host does now ("stopping (Ctrl-C)...")
  void Info(const std::string& Text);    // only with -v
  void Trace(const std::string& Line);   // only with -vv
  // A line of the plan: the output of --dry-run (standard output), else shown with -v.
  void Plan(const std::string& Text);

  // A job begins; Position and Count place it in a batch (Count 0: no batch).
  void Begin(const TJobItem& Item, int Position, int Count);
  // The whole-job percentage of the job under way, placed in its stages.
  void Progress(int Percent);
  // The job under way finished: its finish line and its files (those of its Outputs that exist), with
  // the loudness of each output's sound as the job's Log gives it (shown with -v).
  void Finished(const std::vector<TLogLine>& Log);
  // --skip-done: the job Label is not run, its Outputs exist.
  void Skipped(const std::string& Label, const std::vector<std::string>& Outputs);
  // --item: every job of the run is the record Index of the job files, and the JSON lines say so.
  void OfRecord(size_t Index) { FRecord = static_cast<int64_t>(Index); }
  // Ends a progress bar's line, so that other output starts on a line of its own.
  void EndLine();

 private:
  void JsonLine(nlohmann::json Object);
  // A message of Type: Shown on standard error, or with --json an object (Status below 0: none).
  void Message(const char* Type, const std::string& Text, const std::string& Shown, int Status = -1);

  TReportSettings FSettings;
  TProgressView FView;
  const TJobItem* FItem = nullptr;
  std::string FLabel;
  int FStage = -1;
  bool FInBatch = false;  // the job under way is one of a batch
  int64_t FRecord = -1;   // --item's record, -1 for none
};

}  // namespace Host
