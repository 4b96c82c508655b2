#include "Outputs.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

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

std::vector<std::string> OutputsOf(const std::vector<TJobItem>& Items) {
  std::vector<std::string> Files;
  for (const TJobItem& Item : Items) Files.insert(Files.end(), Item.Outputs.begin(), Item.Outputs.end());
  return Files;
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
