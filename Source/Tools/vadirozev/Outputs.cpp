#include "Outputs.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>

#include "Values.h"

namespace Host {

std::vector<TVideoFormat> PublishedFormats(const THtml5Config& Config) {
  std::vector<TVideoFormat> Formats;
  if (Config.MP4 || Config.Flash) Formats.push_back(vfMP4);
  if (Config.OGV) Formats.push_back(vfOGV);
  if (Config.WebM) Formats.push_back(vfWebM);
  if (Config.AV1) Formats.push_back(vfAV1);
  if (Config.VP9) Formats.push_back(vfVP9);
  return Formats;
}

bool IsCopied(const THtml5Config& Config, TVideoFormat Format) {
  return Format == Config.InputFormat && Config.ClipStart <= 0 && Config.ClipEnd <= 0;
}

std::vector<std::string> PublicationStages(const THtml5Config& Config) {
  std::vector<std::string> Names;
  TVideoOutputInfo Info;
  for (const TVideoFormat Format : PublishedFormats(Config)) {
    Info.VideoFormat = Format;
    if (!IsCopied(Config, Format)) Names.push_back(Info.FormatName());
  }
  if (Config.Hls) Names.push_back("HLS");
  return Names;
}

std::vector<std::string> PublicationResults(const THtml5Config& Config) {
  std::vector<std::string> Files = {WideToUtf8(Config.HtmlFile)};
  for (const TVideoFormat Format : PublishedFormats(Config))
    Files.push_back(WideToUtf8(Html5MediaFile(Config, Format)));
  if (Config.Hls) Files.push_back(WideToUtf8(Html5HlsFolder(Config)) + "master.m3u8");
  return Files;
}

std::vector<std::string> OutputsOf(const std::vector<TJobItem>& Items, const std::string& LogFile) {
  std::vector<std::string> Files;
  for (const TJobItem& Item : Items) Files.insert(Files.end(), Item.Outputs.begin(), Item.Outputs.end());
  if (!LogFile.empty()) Files.push_back(LogFile);
  return Files;
}

namespace {

std::string Quoted(const std::string& File) {
  return "\"" + File + "\"";
}

// The job in texts about the run: its record, or the job of the command line.
std::string JobName(const TJobFiles& Job) {
  return Job.Where.empty() ? "the job" : Job.Where;
}

// Other as a second record beside First: "record 2" when both are records of the same job file.
std::string BesideFirst(const std::string& First, const std::string& Other) {
  const size_t Records = First.rfind(", record ");
  if (Records != std::string::npos && Other.compare(0, Records + 2, First, 0, Records + 2) == 0)
    return Other.substr(Records + 2);
  return Other;
}

// A file the run reads that is no input of a job: a job file, a file of a resource folder.
struct TOtherRead {
  std::string File;
  std::string What;  // "the job file", "a file of the resource folder \"...\""
};

}  // namespace

void CheckRunFiles(const std::vector<TJobFiles>& Jobs, const TRunFiles& Run) {
  std::multimap<std::string, std::pair<size_t, std::string>> Readers;  // identity: job, file as named
  std::map<std::string, TOtherRead> OtherReads;
  for (size_t J = 0; J < Jobs.size(); ++J) {
    for (const std::string& Input : Jobs[J].Inputs) Readers.insert({FileIdentity(Input), {J, Input}});
    if (Jobs[J].Resources.empty()) continue;
    std::error_code Error;
    for (const auto& Entry : std::filesystem::directory_iterator(Jobs[J].Resources, Error))
      if (Entry.is_regular_file(Error))
        OtherReads.insert(
            {FileIdentity(Entry.path().string()),
             {Entry.path().string(), "a file of the resource folder " + Quoted(Jobs[J].Resources)}});
  }
  for (const std::string& JobFile : Run.JobFiles)
    OtherReads.insert({FileIdentity(JobFile), {JobFile, "the job file"}});

  std::map<std::string, std::pair<size_t, std::string>> Writers;  // identity: the first job, file as named
  for (size_t J = 0; J < Jobs.size(); ++J) {
    const std::string Name = JobName(Jobs[J]);
    for (const std::string& Output : Jobs[J].Outputs) {
      const std::string Identity = FileIdentity(Output);
      if (const auto Writer = Writers.find(Identity); Writer != Writers.end() && Writer->second.first != J) {
        const std::string First = JobName(Jobs[Writer->second.first]);
        throw TUsageError(First + " and " + BesideFirst(First, Name) + " both write " + Quoted(Output));
      }
      const auto [From, To] = Readers.equal_range(Identity);
      for (auto Reader = From; Reader != To; ++Reader)
        if (Reader->second.first != J)
          throw TUsageError(Name + " writes " + Quoted(Output) + ", which " +
                            BesideFirst(Name, JobName(Jobs[Reader->second.first])) + " reads" +
                            (Reader->second.second == Output ? "" : " as " + Quoted(Reader->second.second)));
      if (const auto Other = OtherReads.find(Identity); Other != OtherReads.end())
        throw TUsageError(Name + " would write over " + Quoted(Other->second.File) + ", " +
                          Other->second.What);
      Writers.insert({Identity, {J, Output}});
    }
  }

  if (Run.LogFile.empty()) return;
  const std::string Identity = FileIdentity(Run.LogFile);
  const std::string Log = "--log: " + Quoted(Run.LogFile);
  if (const auto Reader = Readers.find(Identity); Reader != Readers.end())
    throw TUsageError(Log + " is one of the inputs: the same file as " + Quoted(Reader->second.second));
  if (const auto Writer = Writers.find(Identity); Writer != Writers.end())
    throw TUsageError(Log + " is one of the outputs: the same file as " + Quoted(Writer->second.second));
  if (const auto Other = OtherReads.find(Identity); Other != OtherReads.end())
    throw TUsageError(Log + " would write over " + Quoted(Other->second.File) + ", " + Other->second.What);
}

void CheckOverwrite(const std::vector<std::string>& Files, TOverwrite Rule) {
  std::vector<std::string> Existing;
  std::error_code Error;
  for (const std::string& File : Files)
    if (std::filesystem::exists(File, Error)) Existing.push_back(File);
  if (Existing.empty() || Rule == TOverwrite::Always) return;
  const std::string Named =
      "\"" + Existing.front() + "\" already exists" +
      (Existing.size() > 1 ? " (and " + std::to_string(Existing.size() - 1) + " more of the files to write)"
                           : "");
  if (Rule == TOverwrite::Never) throw TInputError(Named + "; not overwritten (-n)");
  if (::isatty(STDIN_FILENO) != 1)
    throw TInputError(Named + "; give -y to overwrite, or -n to keep existing files without asking");
  std::fprintf(stderr, "vadirozev: %s. Overwrite? [y/N] ", Named.c_str());
  std::fflush(stderr);
  std::string Answer;
  std::getline(std::cin, Answer);
  if (Answer != "y" && Answer != "Y" && Answer != "yes")
    throw TInputError("not overwriting \"" + Existing.front() + "\"");
}

}  // namespace Host
