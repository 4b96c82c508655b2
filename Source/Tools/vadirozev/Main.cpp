// vadirozev: the command-line host of the VaDirozEv jobs.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "Interrupt.h"

namespace Host {

void AddCommonOptions(TCommand& Command, TCommonOptions& Options) {
  CLI::App& App = *Command.App;
  Command.Common = &Options;
  App.add_flag("-v,--verbose", Options.Report.Verbosity,
               "Print the settings and stages; -vv also the job's log lines");
  App.add_flag("-q,--quiet", Options.Report.Quiet, "Print errors only");
  App.add_flag("--json", Options.Report.Json,
               "Print one JSON object per line on standard output: progress, warnings, the result "
               "with every file written, or the error");
  App.add_flag("--dry-run", Options.Report.DryRun, "Print what would be done, write nothing");
  App.add_flag_callback(
      "-y,--overwrite", [&Options] { Options.Overwrite = TOverwrite::Always; },
      "Overwrite existing output files without asking");
  App.add_flag_callback(
      "-n,--no-overwrite", [&Options] { Options.Overwrite = TOverwrite::Never; },
      "Never overwrite existing output files: stop instead (without -y or -n the host asks "
      "on a terminal and stops elsewhere)");
  App.add_option("--log", Options.LogFile, "Also write the job's log lines to FILE")->type_name("FILE");
  App.add_option("--lib", Options.LibPath, "Folder of the FFmpeg libraries (default: the system's)")
      ->type_name("DIR");
  App.add_option("--item", Options.Item,
                 "With --job: run only record N (from 0) of the job files' records; \"slurm\" takes N "
                 "from SLURM_ARRAY_TASK_ID")
      ->type_name("N|slurm");
  App.add_flag("--skip-done", Options.SkipDone,
               "Skip a job whose output files all exist (outputs appear only once complete)");
}

void AddLoudnessOptions(CLI::App& App, TLoudnessOptions& Options) {
  App.add_option("--loudness", Options.Loudness,
                 "Bring the sound to this integrated loudness (EBU R128), -70 to 0: -16 for podcasts, -14 "
                 "for music streaming, -23 for broadcast")
      ->type_name("LUFS");
  App.add_option("--true-peak", Options.TruePeak,
                 "With --loudness: the ceiling that peaks stay under, -20 to 0 (default: -1)")
      ->type_name("DBTP");
}

void TLoudnessOptions::Apply(bool& Normalise, TLoudnessTarget& Target) const {
  if (Loudness.empty()) {
    if (!TruePeak.empty())
      throw TUsageError("--true-peak: it sets the ceiling of --loudness; give --loudness too");
    return;
  }
  Normalise = true;
  Target.Integrated = ParseLoudness(Loudness, "--loudness");
  if (!TruePeak.empty()) Target.TruePeak = ParseTruePeak(TruePeak, "--true-peak");
}

void ReadLoudness(TRecordReader& Reader, bool& Normalise, TLoudnessTarget& Target) {
  Reader.Flag("NormaliseLoudness", Normalise);
  const TJobRecord TargetRecord = Reader.Record("LoudnessTarget");
  TRecordReader TargetReader(TargetRecord);
  TargetReader.Loudness("Integrated", Target.Integrated);
  TargetReader.TruePeak("TruePeak", Target.TruePeak);
  TargetReader.Done();
}

void WarnOfLoudness(const TLog* Log, const WideString& Output, const TLoudnessTarget& Target,
                    TReporter& Reporter) {
  if (!Log) return;
  const std::string File = WideToUtf8(Output);
  TLoudness Loudness;
  bool Found = false;
  for (const TLogLine& Line : Log->Entries()) {
    std::string Logged;
    TLoudness Figures;
    if (ReadLoudnessLogLine(WideToUtf8(Line.Text), Logged, Figures) && Logged == File) {
      Loudness = Figures;
      Found = true;
    }
  }
  if (!Found || !std::isfinite(Loudness.Integrated)) return;
  char Text[320];
  if (Loudness.Integrated < Target.Integrated - 0.5) {
    std::snprintf(Text, sizeof Text,
                  ": its loudness is %.1f LUFS, short of the %g asked: its peaks, held under %g dBTP, leave "
                  "no more room (a lower --loudness or a higher --true-peak reaches it)",
                  Loudness.Integrated, Target.Integrated, Target.TruePeak);
    Reporter.Warning(File + Text);
  }
  if (Loudness.Gain > LargeLoudnessGain) {
    std::snprintf(
        Text, sizeof Text,
        ": its sound was raised by %.1f dB to reach %g LUFS; a sound this quiet brings up its noise "
        "with it",
        Loudness.Gain, Target.Integrated);
    Reporter.Warning(File + Text);
  }
}

std::vector<TJobRecord> ReadJobs(const std::vector<std::string>& Files, const TCommonOptions& Options,
                                 TReporter& Reporter) {
  std::vector<TJobRecord> Records = ReadJobFiles(Files, Options.Item);
  if (!Options.Item.empty()) Reporter.OfRecord(JobItemIndex(Options.Item));
  return Records;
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

// A usage error met before a command runs, as JSON when the command line asks for it.
int UsageError(int argc, char** argv, const std::string& Text) {
  bool Json = false;
  for (int I = 1; I < argc; ++I) Json = Json || std::string(argv[I]) == "--json";
  TReporter({.Json = Json}).Error(Text, ExitUsage);
  return ExitUsage;
}

}  // namespace

}  // namespace Host

int main(int argc, char** argv) {
  using namespace Host;
  // Before anything else: a stop signal in the first moments must not kill the host unprepared.
  CatchStopSignals();
  RaiseOpenFileLimit();
  // SVT-AV1 prints a banner of its settings on the error output at every encoder it opens; the host's
  // error output is for the user's messages, so only SVT-AV1's warnings and errors, unless the user
  // chose a level.
  setenv("SVT_LOG", "2", 0);
  CLI::App App("Publishes videos as web pages, puts new sound under a video, mixes audio clips.",
               "vadirozev");
  App.set_version_flag("--version", "vadirozev " VADIROZEV_VERSION);
  App.require_subcommand(1);
  // The cores every job of this process shares; VADIROZEV_THREADS sets it when --threads does not.
  int Threads = 0;
  App.add_option("--threads", Threads,
                 "Cores the encoders use together (default: VADIROZEV_THREADS, else all)")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& Value) -> std::string {
            const bool Whole = !Value.empty() && Value.find_first_not_of("0123456789") == std::string::npos;
            if (Whole && Value.size() < 7 && std::stoi(Value) >= 1) return "";
            return "\"" + Value + "\" is not a number of cores; give a whole number from 1";
          },
          "N"));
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
    if (argv[I][0] == '-') {
      // The value of an option of the host's own ("--threads 2") is no command either.
      const CLI::Option* Option = App.get_option_no_throw(argv[I]);
      if (Option && Option->get_type_size() > 0) ++I;
      continue;
    }
    std::string Names;
    bool Known = false;
    for (const std::unique_ptr<TCommand>& Command : Commands) {
      Names += (Names.empty() ? "" : ", ") + Command->App->get_name();
      Known = Known || Command->App->get_name() == argv[I];
    }
    if (!Known)
      return UsageError(argc, argv, "\"" + std::string(argv[I]) + "\" is not a command (" + Names + ")");
    break;
  }
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0) return App.exit(Error);  // --help, --version
    return UsageError(argc, argv, std::string(Error.what()) + " (see \"vadirozev --help\")");
  }
  if (Threads == 0)
    if (const char* Value = std::getenv("VADIROZEV_THREADS"); Value && *Value) {
      char* End = nullptr;
      const long Count = std::strtol(Value, &End, 10);
      if (*End != '\0' || Count <= 0 || Count > 4096)
        return UsageError(argc, argv,
                          "VADIROZEV_THREADS=" + std::string(Value) + " is not a number of cores");
      Threads = static_cast<int>(Count);
    }
  ZaZorivOD::FF_SetCoreBudget(Threads);
  for (const std::unique_ptr<TCommand>& Command : Commands) {
    if (!Command->App->parsed()) continue;
    TReporter Reporter(Command->Common ? Command->Common->Report : TReportSettings());
    auto Fail = [&](const std::string& Text, int Status) {
      Reporter.Error(Text, Status);
      return Status;
    };
    try {
      const TExitStatus Status = Command->Run(Reporter);
      return Status == ExitCancelled ? CancelledExitStatus() : Status;
    } catch (const TUsageError& Error) {
      return Fail(Error.what(), ExitUsage);
    } catch (const TCancelled& Error) {
      return Fail(Error.what(), CancelledExitStatus());
    } catch (const TInputError& Error) {
      return Fail(Error.what(), ExitFailure);
    } catch (const std::exception& Error) {
      return Fail(std::string("error: ") + Error.what(), ExitFailure);
    }
  }
  return ExitUsage;
}
