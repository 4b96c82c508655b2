// vadirozev: the command-line host of the VaDirozEv jobs.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Interrupt.h"

namespace Host {

void AddCommonOptions(CLI::App& Command, TCommonOptions& Options) {
  Command.add_flag("-v,--verbose", Options.Run.Verbose, "Print the job's log lines");
  Command.add_option("--log", Options.Run.LogFile, "Also write the log lines to FILE")->type_name("FILE");
  Command.add_option("--lib", Options.LibPath, "Folder of the FFmpeg libraries (default: the system's)")
      ->type_name("DIR");
  Command
      .add_option("--item", Options.Item,
                  "With --job: run only record N (from 0) of the job files' records; \"slurm\" takes N "
                  "from SLURM_ARRAY_TASK_ID")
      ->type_name("N|slurm");
  Command.add_flag("--skip-done", Options.SkipDone,
                   "Skip a job whose output files all exist (outputs appear only once complete)");
}

namespace {

// A mix keeps one file open per clip while it runs: the soft limit of open files goes up to the hard
// one, which is as far as a program may raise it by itself.
void RaiseOpenFileLimit() {
  rlimit Limit = {};
  if (getrlimit(RLIMIT_NOFILE, &Limit) != 0 || Limit.rlim_cur == Limit.rlim_max) return;
  Limit.rlim_cur = Limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &Limit);
}

int Fail(const char* Kind, const char* Text, int Status) {
  std::fprintf(stderr, "vadirozev: %s%s\n", Kind, Text);
  return Status;
}

}  // namespace

}  // namespace Host

int main(int argc, char** argv) {
  using namespace Host;
  // Before anything else: a stop signal in the first moments must not kill the host unprepared.
  CatchStopSignals();
  RaiseOpenFileLimit();
  CLI::App App("Publishes videos as web pages, puts new sound under a video, mixes audio clips.",
               "vadirozev");
  App.set_version_flag("--version", "vadirozev " VADIROZEV_VERSION);
  App.require_subcommand(1);
  // The cores every job of this process shares; VADIROZEV_THREADS sets it when --threads does not.
  int Threads = 0;
  App.add_option("--threads", Threads,
                 "Cores the encoders use together (default: VADIROZEV_THREADS, else all)")
      ->type_name("N")
      ->check(CLI::PositiveNumber);
  App.fallthrough();  // --threads may also follow the command
  std::vector<std::unique_ptr<TCommand>> Commands;
  Commands.push_back(AddPublishCommand(App));
  Commands.push_back(AddMergeCommand(App));
  Commands.push_back(AddMixCommand(App));
  Commands.push_back(AddFormatsCommand(App));
  Commands.push_back(AddDemoCommand(App));
  Commands.push_back(AddJobsCommand(App, Commands));
  // The first word that is no option names the command; CLI11 alone would only say that one is missing.
  for (int I = 1; I < argc; ++I) {
    if (argv[I][0] == '-') continue;
    std::string Names;
    bool Known = false;
    for (const std::unique_ptr<TCommand>& Command : Commands) {
      Names += (Names.empty() ? "" : ", ") + Command->App->get_name();
      Known = Known || Command->App->get_name() == argv[I];
    }
    if (!Known)
      return Fail("", ("\"" + std::string(argv[I]) + "\" is not a command (" + Names + ")").c_str(),
                  ExitUsage);
    break;
  }
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0) return App.exit(Error);  // --help, --version
    std::fprintf(stderr, "vadirozev: %s (see \"vadirozev --help\")\n", Error.what());
    return ExitUsage;
  }
  if (Threads == 0)
    if (const char* Value = std::getenv("VADIROZEV_THREADS"); Value && *Value) {
      char* End = nullptr;
      const long Count = std::strtol(Value, &End, 10);
      if (*End != '\0' || Count <= 0 || Count > 4096)
        return Fail("", ("VADIROZEV_THREADS=" + std::string(Value) + " is not a number of cores").c_str(),
                    ExitUsage);
      Threads = static_cast<int>(Count);
    }
  ZaZorivOD::FF_SetCoreBudget(Threads);
  for (const std::unique_ptr<TCommand>& Command : Commands) {
    if (!Command->App->parsed()) continue;
    try {
      const TExitStatus Status = Command->Run();
      return Status == ExitCancelled ? CancelledExitStatus() : Status;
    } catch (const TUsageError& Error) {
      return Fail("", Error.what(), ExitUsage);
    } catch (const TCancelled& Error) {
      return Fail("", Error.what(), CancelledExitStatus());
    } catch (const TInputError& Error) {
      return Fail("", Error.what(), ExitFailure);
    } catch (const std::exception& Error) {
      return Fail("error: ", Error.what(), ExitFailure);
    }
  }
  return ExitUsage;
}
