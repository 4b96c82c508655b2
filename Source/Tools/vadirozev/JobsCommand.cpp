// vadirozev jobs: how many records job files hold (the size of a scheduler's job array), and whether
// every record can run, without running any.
#include <algorithm>
#include <cstdio>

#include "Commands.h"

namespace Host {

namespace {

class TJobsCommand final : public TCommand {
 public:
  TJobsCommand(CLI::App& Parent, const std::vector<std::unique_ptr<TCommand>>& JobCommands)
      : FCommands(JobCommands) {
    App = Parent.add_subcommand("jobs", "Count the records of job files, and check them with --check");
    App->add_option("FILE", FFiles, "Job files (JSON, a record or an array of records)")->required();
    App->add_flag("--check", FCheck,
                  "Check every record as its job would before it starts (inputs readable, outputs "
                  "writable, no output that is an input); runs nothing, writes nothing");
    App->footer(
        "Prints the number of records, the N of --item 0 to N-1; e.g. for a Slurm array:\n"
        "  sbatch --array=0-$(( $(vadirozev jobs day.json) - 1 )) publish-array.sbatch day.json");
  }

  TExitStatus Run(TReporter&) override {
    const std::vector<TJobRecord> Records = ReadJobFiles(FFiles, "");
    TExitStatus Worst = ExitSuccess;
    if (FCheck) {
      std::vector<TJobFiles> Batch;
      for (const TJobRecord& Record : Records) {
        const TExitStatus Status = CheckOne(Record, Batch);
        if (Status > Worst) Worst = Status;
      }
      // The records together: what one writes, no other may write or read.
      try {
        CheckRunFiles(Batch, {FFiles, ""});
      } catch (const TUsageError& Error) {
        std::fprintf(stderr, "vadirozev: %s\n", Error.what());
        Worst = std::max(Worst, ExitUsage);
      }
    }
    std::printf("%zu\n", Records.size());
    if (FCheck && Worst == ExitSuccess)
      std::fprintf(stderr, "vadirozev: every one of the %zu records can run\n", Records.size());
    return Worst;
  }

 private:
  // Checks Record with the command that runs it; a failed check is one error line. A record that
  // passes adds its files to Batch.
  TExitStatus CheckOne(const TJobRecord& Record, std::vector<TJobFiles>& Batch) const {
    for (const std::unique_ptr<TCommand>& Command : FCommands) {
      if (Command.get() == this || !Command->RunsRecord(Record)) continue;
      try {
        Batch.push_back(Command->CheckRecord(Record));
        return ExitSuccess;
      } catch (const TUsageError& Error) {
        std::fprintf(stderr, "vadirozev: %s\n", Error.what());
        return ExitUsage;
      } catch (const TInputError& Error) {
        std::fprintf(stderr, "vadirozev: %s\n", Error.what());
        return ExitFailure;
      }
    }
    std::fprintf(stderr,
                 "vadirozev: --job: %s: not a publish, merge or mix record (it has no \"HtmlFile\", "
                 "\"VideoFile\" or \"Audios\" field)\n",
                 Record.Where.c_str());
    return ExitUsage;
  }

  const std::vector<std::unique_ptr<TCommand>>& FCommands;
  std::vector<std::string> FFiles;
  bool FCheck = false;
};

}  // namespace

std::unique_ptr<TCommand> AddJobsCommand(CLI::App& Parent,
                                         const std::vector<std::unique_ptr<TCommand>>& Commands) {
  return std::make_unique<TJobsCommand>(Parent, Commands);
}

}  // namespace Host
