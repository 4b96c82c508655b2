// The subcommands of the host. Each adds itself to the command line and runs once it has been chosen.
#pragma once

#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "JobRunner.h"
#include "Values.h"

namespace Host {

// Options every job subcommand takes.
struct TCommonOptions {
  TRunSettings Run;
  std::string LibPath;  // folder of the media libraries; empty: the system's
};
void AddCommonOptions(CLI::App& Command, TCommonOptions& Options);

class TCommand {
 public:
  virtual ~TCommand() = default;
  // Runs the subcommand after its arguments have been parsed.
  virtual TExitStatus Run() = 0;
  CLI::App* App = nullptr;
};

std::unique_ptr<TCommand> AddPublishCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddMergeCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddMixCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddFormatsCommand(CLI::App& Parent);
std::unique_ptr<TCommand> AddDemoCommand(CLI::App& Parent);

}  // namespace Host
