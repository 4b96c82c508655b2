#include "Support/Tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace TestSupport {

std::string ShellQuoted(const std::string& Path) {
  std::string Quoted = "'";
  for (char C : Path) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Quoted + "'";
}

TToolRun RunTool(const std::string& Command) {
  TToolRun Run;
  std::unique_ptr<FILE, int (*)(FILE*)> Pipe(popen((Command + " 2>&1").c_str(), "r"), pclose);
  if (!Pipe) return Run;
  char Buffer[4096];
  size_t Got;
  while ((Got = fread(Buffer, 1, sizeof(Buffer), Pipe.get())) > 0) Run.Output.append(Buffer, Got);
  const int Status = pclose(Pipe.release());
  if (Status != -1 && WIFEXITED(Status)) Run.Status = WEXITSTATUS(Status);
  return Run;
}

void RunFFmpeg(const std::string& Arguments) {
  const TToolRun Run = RunTool("ffmpeg -nostdin -y -v error " + Arguments);
  if (Run.Status != 0) throw std::runtime_error("ffmpeg " + Arguments + " failed: " + Run.Output);
}

double ToolRmsLevel(const std::string& Path, double Start, double Length) {
  const TToolRun Run =
      RunTool("ffmpeg -nostdin -hide_banner -nostats -i " + ShellQuoted(Path) +
              " -af atrim=start=" + std::to_string(Start) + ":duration=" + std::to_string(Length) +
              ",astats=measure_perchannel=none -f null -");
  const std::string Key = "RMS level dB: ";
  const size_t At = Run.Output.rfind(Key);
  if (Run.Status != 0 || At == std::string::npos)
    throw std::runtime_error("no RMS level from the ffmpeg tool for " + Path + ": " + Run.Output);
  return std::stod(Run.Output.substr(At + Key.size()));
}

TToolLoudness ToolLoudness(const std::string& Path) {
  const TToolRun Run = RunTool("ffmpeg -nostdin -hide_banner -nostats -i " + ShellQuoted(Path) +
                               " -af ebur128=peak=true -f null -");
  // The figures follow the summary; each key once there.
  const size_t Summary = Run.Output.rfind("Summary:");
  const auto Figure = [&](const std::string& Key) {
    const size_t At = Summary == std::string::npos ? Summary : Run.Output.find(Key, Summary);
    if (Run.Status != 0 || At == std::string::npos)
      throw std::runtime_error("no " + Key + " from the ffmpeg tool's ebur128 for " + Path + ": " +
                               Run.Output);
    return std::stod(Run.Output.substr(At + Key.size()));
  };
  return {Figure("I:"), Figure("LRA:"), Figure("Peak:")};
}

void SpeakInto(const std::string& Path, const std::string& Text) {
  const TToolRun Run = RunTool("espeak-ng -w " + ShellQuoted(Path) + " " + ShellQuoted(Text));
  if (Run.Status != 0 || !std::filesystem::exists(Path))
    throw std::runtime_error("espeak-ng cannot speak into " + Path +
                             " (scripts/install-deps.sh installs it): " + Run.Output);
}

std::string FFmpegDecodeErrors(const std::string& Path) {
  const TToolRun Run = RunTool("ffmpeg -nostdin -v error -i " + ShellQuoted(Path) + " -f null -");
  if (Run.Status != 0 && Run.Output.empty()) return "ffmpeg ended with status " + std::to_string(Run.Status);
  return Run.Output;
}

namespace {

// An exclusive lock on a file, for the time of a scope.
class TFileLock {
 public:
  explicit TFileLock(const std::string& Path) : Fd(::open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (Fd < 0 || ::flock(Fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + Path);
  }
  ~TFileLock() { ::close(Fd); }
  TFileLock(const TFileLock&) = delete;
  TFileLock& operator=(const TFileLock&) = delete;

 private:
  int Fd;
};

bool AllThere(const std::filesystem::path& Folder, const std::vector<std::string>& Paths) {
  for (const std::string& P : Paths)
    if (!std::filesystem::exists(Folder / P)) return false;
  return true;
}

}  // namespace

std::string DebianSamples(const std::string& Package, const std::vector<std::string>& Paths,
                          std::string& Why) {
  namespace fs = std::filesystem;
  Why.clear();
  const fs::path Root = fs::path(VADIROZEV_BINARY_DIR) / "samples";
  const fs::path Folder = Root / Package;
  fs::create_directories(Root);
  TFileLock Lock((Root / (Package + ".lock")).string());
  if (AllThere(Folder, Paths)) return Folder.string();

  // Unpacked beside the target and moved into place file by file, so a half-done fetch leaves nothing.
  const fs::path Stage = Root / (Package + ".fetching");
  fs::remove_all(Stage);
  fs::create_directories(Stage);
  std::string Members;
  for (const std::string& P : Paths) Members += " " + ShellQuoted("./" + P);
  const TToolRun Fetch =
      RunTool("cd " + ShellQuoted(Stage.string()) + " && apt-get download " + ShellQuoted(Package) +
              " && dpkg-deb --fsys-tarfile " + ShellQuoted(Package) + "_*.deb | tar -x" + Members);
  if (Fetch.Status == 0 && AllThere(Stage, Paths)) {
    for (const std::string& P : Paths) {
      fs::create_directories((Folder / P).parent_path());
      fs::rename(Stage / P, Folder / P);
    }
  } else {
    Why = "cannot fetch the Debian package " + Package + ": " + Fetch.Output;
  }
  fs::remove_all(Stage);
  return Why.empty() ? Folder.string() : "";
}

}  // namespace TestSupport
