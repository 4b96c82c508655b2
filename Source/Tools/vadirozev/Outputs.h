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
// Every file the jobs of Items write.
std::vector<std::string> OutputsOf(const std::vector<TJobItem>& Items);

// Nothing when no file of Files exists or Rule allows replacing them; otherwise asks (Rule Ask, the
// standard input a terminal) and throws TInputError when the answer is no or cannot be had.
void CheckOverwrite(const std::vector<std::string>& Files, TOverwrite Rule);

}  // namespace Host
