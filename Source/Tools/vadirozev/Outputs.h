// The files a job writes, and the rule for those that exist already, as the ffmpeg tool has it: -y
// replaces them, -n refuses; without either the host asks on a terminal and refuses elsewhere.
#pragma once

#include <string>
#include <vector>

#include <VaDirozEv.h>

#include "Reporter.h"

namespace Host {

enum class TOverwrite { Ask, Always, Never };

// The web formats a publication makes, in the job's order (MP4 also for the Flash fallback).
std::vector<TVideoFormat> PublishedFormats(const THtml5Config& Config);
// Whether the job copies the source for Format instead of transcoding it.
bool IsCopied(const THtml5Config& Config, TVideoFormat Format);
// The job's encoder runs, by format name ("MP4", "WebM"): one per format that is not copied.
std::vector<std::string> PublicationStages(const THtml5Config& Config);

// The page and the videos it links: a publication whose results all exist has finished.
std::vector<std::string> PublicationResults(const THtml5Config& Config);
// Every file the jobs of Items write, and the log file when one is given.
std::vector<std::string> OutputsOf(const std::vector<TJobItem>& Items, const std::string& LogFile = "");

// What one job of a run reads and writes, for the checks of the run as a whole.
struct TJobFiles {
  std::string Where;  // the job's record ("day.json, record 2"); empty on the command line
  std::vector<std::string> Inputs;
  std::vector<std::string> Outputs;
  std::string Resources;  // the resource folder whose files the job reads; empty: none
};

// What the run as a whole reads and writes besides its jobs' own files.
struct TRunFiles {
  std::vector<std::string> JobFiles;
  std::string LogFile;  // empty: none
};

// Before anything runs: TUsageError, naming both sides, when a file that one job writes is written by
// another job too, is read by another job, is a job file or a file of a resource folder; or when the log
// is any of the files the jobs read or write (links and hard links followed). A job's outputs against
// its own inputs are its own check.
void CheckRunFiles(const std::vector<TJobFiles>& Jobs, const TRunFiles& Run);

// Nothing when no file of Files exists or Rule allows replacing them; otherwise asks (Rule Ask, the
// standard input a terminal) and throws TInputError when the answer is no or cannot be had.
void CheckOverwrite(const std::vector<std::string>& Files, TOverwrite Rule);

}  // namespace Host
