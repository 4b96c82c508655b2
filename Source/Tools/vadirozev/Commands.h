// The subcommands of the host. Each adds itself to the command line and runs once it has been chosen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "JobFiles.h"
#include "JobRunner.h"
#include "Outputs.h"
#include "Reporter.h"
#include "Values.h"

namespace Host {

// Options every job subcommand takes.
struct TCommonOptions {
  TReportSettings Report;
  std::string LogFile;    // also write the job's log lines to this file
  std::string LibPath;    // folder of the media libraries; empty: the system's
  std::string Item;       // --item: only this record of the job files (an index, or "slurm")
  bool SkipDone = false;  // --skip-done: a job whose outputs all exist is not run again
  TOverwrite Overwrite = TOverwrite::Ask;
};

class TCommand {
 public:
  virtual ~TCommand() = default;
  // Runs the subcommand after its arguments have been parsed.
  virtual TExitStatus Run(TReporter& Reporter) = 0;
  // Job files: whether Record is one of this command's jobs, and the checks it must pass before it
  // runs (TUsageError or TInputError naming the record), giving the files it reads and writes.
  // Checking writes nothing.
  virtual bool RunsRecord(const TJobRecord&) const { return false; }
  virtual TJobFiles CheckRecord(const TJobRecord& Record) const { return {Record.Where, {}, {}, ""}; }
  CLI::App* App = nullptr;
  const TCommonOptions* Common = nullptr;  // nullptr: the command takes none
};

// Adds the options every job subcommand takes to Command (its App), into Options.
void AddCommonOptions(TCommand& Command, TCommonOptions& Options);

// --loudness and --true-peak of the commands that write sound, as given.
struct TLoudnessOptions {
  std::string Loudness, TruePeak;
  // Turns on a normalisation to the given target (nothing without --loudness); --true-peak alone is
  // refused.
  void Apply(bool& Normalise, TLoudnessTarget& Target) const;
};
void AddLoudnessOptions(CLI::App& App, TLoudnessOptions& Options);
// A job record's NormaliseLoudness and LoudnessTarget (Integrated, TruePeak).
void ReadLoudness(TRecordReader& Reader, bool& Normalise, TLoudnessTarget& Target);
// The warnings of a normalised Output, from the figures its job logged in Log: a target it could not
// reach under its ceiling, a gain of more than 20 dB.
void WarnOfLoudness(const TLog* Log, const WideString& Output, const TLoudnessTarget& Target,
                    TReporter& Reporter);
// The records of the job files Files, only the one of --item when given (and Reporter told which).
std::vector<TJobRecord> ReadJobs(const std::vector<std::string>& Files, const TCommonOptions& Options,
                                 TReporter& Reporter);

std::unique_ptr<TCommand> AddPublishCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddMergeCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddMixCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddFormatsCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddDemoCommand(CLI::App& Parent);
// Counts and checks the records of job files for the job commands among Commands.
std::unique_ptr<TCommand> AddJobsCommand(CLI::App& Parent,
                                         const std::vector<std::unique_ptr<TCommand>>& Commands);

}  // namespace Host
