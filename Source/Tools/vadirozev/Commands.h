// The subcommands of the host. Each adds itself to the command line and runs once it has been chosen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "JobFiles.h"
#include "JobRunner.h"
#include "Values.h"

namespace Host {

// Options every job subcommand takes.
struct TCommonOptions {
  TRunSettings Run;
  std::string LibPath;    // folder of the media libraries; empty: the system's
  std::string Item;       // --item: only this record of the job files (an index, or "slurm")
  bool SkipDone = false;  // --skip-done: a job whose outputs all exist is not run again
};
void AddCommonOptions(CLI::App& Command, TCommonOptions& Options);

class TCommand {
 public:
  virtual ~TCommand() = default;
  // Runs the subcommand after its arguments have been parsed.
  virtual TExitStatus Run() = 0;
  // Job files: whether Record is one of this command's jobs, and the checks it must pass before it
  // runs (TUsageError or TInputError naming the record). Checking writes nothing.
  virtual bool RunsRecord(const TJobRecord&) const { return false; }
  virtual void CheckRecord(const TJobRecord&) const {}
  CLI::App* App = nullptr;
};

std::unique_ptr<TCommand> AddPublishCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddMergeCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddMixCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddFormatsCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddDemoCommand(CLI::App& Parent);
// Counts and checks the records of job files for the job commands among Commands.
std::unique_ptr<TCommand> AddJobsCommand(CLI::App& Parent,
                                         const std::vector<std::unique_ptr<TCommand>>& Commands);

}  // namespace Host
