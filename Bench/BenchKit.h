// BenchKit: the harness of the benchmarks that race the pack against a peer (the ffmpeg command-line
// tool). Header only: every Bench/*.cpp is an executable of its own.
//
// Each side runs in a child process (a function after fork, or a command by fork + exec), so that its
// wall time and its peak resident memory (wait4's ru_maxrss) are its own. The two sides run
// interleaved, the order swapped every round, N times each (default 3; BENCH_RUNS=N in the environment
// or --runs=N on the command line); the table shows medians and the ratio pack/peer (below 1.00: the
// pack is faster or smaller). A child inherits the harness's resident memory, so the harness stays
// small: bench media is made in a child too, and the table prints the harness's own peak as the floor.
//
//   int main(int argc, char** argv) {
//     const std::string FFmpeg = BenchKit::FindFFmpeg();          // empty: none installed
//     TestSupport::TMediaRecipe Recipe; Recipe.Duration = 10; Recipe.Audio = true;
//     const std::string Source = BenchKit::CachedMedia("src-160x120-10s.mp4", Recipe);
//     BenchKit::TWorkFolder Work;                                 // removed at exit
//     std::vector<BenchKit::TComparison> Rows;
//     Rows.push_back(BenchKit::Compare("mp4", BenchKit::Runs(argc, argv),
//         [&] { /* the pack's work; throw on failure */ },
//         {FFmpeg, "-y", "-i", Source, ..., Work / "peer.mp4"}));
//     BenchKit::PrintTable("Transcode", "ffmpeg", Rows);
//     return BenchKit::AllSucceeded(Rows) ? 0 : 1;
//   }
//
// Bench media lives in <build>/Bench/media, made once (under a temporary name, renamed when complete)
// and reused by later runs; a file's name must therefore say everything its content depends on.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Support/Tools.h"
#include "TestMedia.h"

namespace BenchKit {

// One run of one side.
struct TMeasure {
  bool Ok = false;         // exited with status 0
  double WallSeconds = 0;  // fork to reaped
  double CpuSeconds = 0;   // user + system, all threads
  double PeakMiB = 0;      // ru_maxrss
  std::string Failure;     // how it ended when not Ok
};

// Where the children's output goes: one log per side, overwritten by each run.
inline std::filesystem::path LogFolder() {
  const std::filesystem::path Folder = std::filesystem::path(VADIROZEV_BINARY_DIR) / "Bench" / "logs";
  std::filesystem::create_directories(Folder);
  return Folder;
}

namespace Detail {

inline void RedirectOutput(const std::string& LogPath) {
  const int Fd = ::open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (Fd < 0) ::_exit(126);
  ::dup2(Fd, STDOUT_FILENO);
  ::dup2(Fd, STDERR_FILENO);
  ::close(Fd);
}

// Forks, runs Child in the new process (which must not return), and measures it until reaped.
inline TMeasure Measure(const std::string& LogPath, const std::function<void()>& Child) {
  std::fflush(nullptr);
  const auto Begin = std::chrono::steady_clock::now();
  const pid_t Pid = ::fork();
  if (Pid < 0) return {false, 0, 0, 0, "fork failed"};
  if (Pid == 0) {
    RedirectOutput(LogPath);
    Child();
    ::_exit(127);
  }
  int Status = 0;
  rusage Usage{};
  if (::wait4(Pid, &Status, 0, &Usage) != Pid) return {false, 0, 0, 0, "wait4 failed"};
  TMeasure M;
  M.WallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Begin).count();
  M.CpuSeconds = static_cast<double>(Usage.ru_utime.tv_sec + Usage.ru_stime.tv_sec) +
                 static_cast<double>(Usage.ru_utime.tv_usec + Usage.ru_stime.tv_usec) / 1e6;
  M.PeakMiB = static_cast<double>(Usage.ru_maxrss) / 1024.0;  // KiB on Linux
  M.Ok = WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
  if (WIFEXITED(Status) && !M.Ok)
    M.Failure = "exit status " + std::to_string(WEXITSTATUS(Status)) + ", see " + LogPath;
  else if (WIFSIGNALED(Status))
    M.Failure = "signal " + std::to_string(WTERMSIG(Status)) + ", see " + LogPath;
  return M;
}

inline double Median(std::vector<double> Values) {
  if (Values.empty()) return 0;
  std::sort(Values.begin(), Values.end());
  const size_t Mid = Values.size() / 2;
  return Values.size() % 2 ? Values[Mid] : (Values[Mid - 1] + Values[Mid]) / 2;
}

}  // namespace Detail

// Runs Body in a child process; an exception escaping it is printed to the log and fails the run.
inline TMeasure RunFunction(const std::function<void()>& Body, const std::string& LogPath = "/dev/null") {
  return Detail::Measure(LogPath, [&] {
    int Code = 0;
    try {
      Body();
    } catch (const std::exception& E) {
      std::fprintf(stderr, "%s\n", E.what());
      Code = 1;
    } catch (...) {
      std::fprintf(stderr, "unknown exception\n");
      Code = 1;
    }
    std::fflush(nullptr);
    ::_exit(Code);
  });
}

// Runs Argv (Argv[0] a path or a name found in PATH) in a child process.
inline TMeasure RunCommand(const std::vector<std::string>& Argv, const std::string& LogPath = "/dev/null") {
  return Detail::Measure(LogPath, [&] {
    std::vector<char*> Args;
    for (const std::string& A : Argv) Args.push_back(const_cast<char*>(A.c_str()));
    Args.push_back(nullptr);
    ::execvp(Args[0], Args.data());
    std::perror("execvp");
    ::_exit(127);
  });
}

// The number of runs per side: --runs=N among the arguments, else BENCH_RUNS, else 3.
inline int Runs(int argc = 0, char** argv = nullptr) {
  std::string Text;
  if (const char* Env = std::getenv("BENCH_RUNS")) Text = Env;
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    if (Arg.rfind("--runs=", 0) == 0) Text = Arg.substr(7);
  }
  const int N = Text.empty() ? 3 : std::atoi(Text.c_str());
  return N > 0 ? N : 3;
}

// The pack and the peer on one case: every run of each side, in the order they ran.
struct TComparison {
  std::string Name;
  std::vector<TMeasure> Pack, Peer;
  bool Ok() const {
    auto Good = [](const std::vector<TMeasure>& Side) {
      return !Side.empty() && std::all_of(Side.begin(), Side.end(), [](const TMeasure& M) { return M.Ok; });
    };
    return Good(Pack) && Good(Peer);
  }
};

// Runs both sides Runs times, interleaved (pack first in even rounds, peer first in odd ones).
// Progress goes to stderr, so that stdout keeps only the table.
inline TComparison Compare(const std::string& Name, int Runs, const std::function<void()>& Pack,
                           const std::vector<std::string>& PeerArgv) {
  TComparison C;
  C.Name = Name;
  const std::string PackLog = (LogFolder() / (Name + "-pack.log")).string();
  const std::string PeerLog = (LogFolder() / (Name + "-peer.log")).string();
  auto RunPack = [&] { C.Pack.push_back(RunFunction(Pack, PackLog)); };
  auto RunPeer = [&] { C.Peer.push_back(RunCommand(PeerArgv, PeerLog)); };
  for (int Round = 0; Round < Runs; ++Round) {
    if (Round % 2 == 0) {
      RunPack();
      RunPeer();
    } else {
      RunPeer();
      RunPack();
    }
    double Load[1] = {0};
    ::getloadavg(Load, 1);
    std::fprintf(stderr, "%s: round %d/%d  pack %.2f s  peer %.2f s  load %.1f\n", Name.c_str(), Round + 1,
                 Runs, C.Pack.back().WallSeconds, C.Peer.back().WallSeconds, Load[0]);
    if (!C.Pack.back().Ok || !C.Peer.back().Ok) break;  // numbers of a failing side mean nothing
  }
  return C;
}

inline bool AllSucceeded(const std::vector<TComparison>& Rows) {
  return std::all_of(Rows.begin(), Rows.end(), [](const TComparison& C) { return C.Ok(); });
}

// The harness's own peak resident memory, the floor under every child's figure.
inline double OwnPeakMiB() {
  rusage Usage{};
  ::getrusage(RUSAGE_SELF, &Usage);
  return static_cast<double>(Usage.ru_maxrss) / 1024.0;
}

// Medians of each side and the ratios pack/peer, one line per case; failures are named.
inline void PrintTable(const std::string& Title, const std::string& PeerName,
                       const std::vector<TComparison>& Rows) {
  auto Med = [](const std::vector<TMeasure>& Side, double TMeasure::*Field) {
    std::vector<double> V;
    for (const TMeasure& M : Side) V.push_back(M.*Field);
    return Detail::Median(V);
  };
  const size_t Runs = Rows.empty() ? 0 : std::max(Rows[0].Pack.size(), Rows[0].Peer.size());
  // Other work on the machine stretches both sides' wall times (and the CPU time of spinning threads).
  double Load[1] = {0};
  ::getloadavg(Load, 1);
  std::printf(
      "\n%s: pack against %s, median of %zu interleaved run(s) each; harness floor %.1f MiB; "
      "load %.1f on %ld cores\n",
      Title.c_str(), PeerName.c_str(), Runs, OwnPeakMiB(), Load[0], ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-12s %10s %10s %7s | %10s %10s %7s | %9s %9s %7s\n", "case", "pack s", "peer s", "ratio",
              "pack cpu s", "peer cpu s", "ratio", "pack MiB", "peer MiB", "ratio");
  for (const TComparison& C : Rows) {
    if (!C.Ok()) {
      for (const auto* Side : {&C.Pack, &C.Peer})
        for (const TMeasure& M : *Side)
          if (!M.Ok)
            std::printf("%-12s FAILED (%s): %s\n", C.Name.c_str(),
                        Side == &C.Pack ? "pack" : PeerName.c_str(), M.Failure.c_str());
      continue;
    }
    const double PW = Med(C.Pack, &TMeasure::WallSeconds), QW = Med(C.Peer, &TMeasure::WallSeconds);
    const double PC = Med(C.Pack, &TMeasure::CpuSeconds), QC = Med(C.Peer, &TMeasure::CpuSeconds);
    const double PM = Med(C.Pack, &TMeasure::PeakMiB), QM = Med(C.Peer, &TMeasure::PeakMiB);
    std::printf("%-12s %10.2f %10.2f %7.2f | %10.2f %10.2f %7.2f | %9.1f %9.1f %7.2f\n", C.Name.c_str(), PW,
                QW, PW / QW, PC, QC, PC / QC, PM, QM, PM / QM);
  }
  std::fflush(stdout);
}

// Whether the case or group Name runs: named among the arguments (those not starting with "--"), or
// none named.
inline bool Wanted(int argc, char** argv, const std::string& Name) {
  bool Any = false;
  for (int I = 1; I < argc; ++I) {
    if (std::string(argv[I]).rfind("--", 0) == 0) continue;
    Any = true;
    if (Name == argv[I]) return true;
  }
  return !Any;
}

// Keeps the calling process on CPUs 0 and 1 (the two-core rows; the pack's core budget follows the
// affinity). Throws when it cannot.
inline void PinToTwoCores() {
  cpu_set_t Cpus;
  CPU_ZERO(&Cpus);
  CPU_SET(0, &Cpus);
  CPU_SET(1, &Cpus);
  if (::sched_setaffinity(0, sizeof(Cpus), &Cpus) != 0) throw std::runtime_error("sched_setaffinity failed");
}

// The ffmpeg command-line tool: $FFMPEG when set, else the first "ffmpeg" in PATH; empty when none.
inline std::string FindFFmpeg() {
  if (const char* Env = std::getenv("FFMPEG"); Env && *Env) return Env;
  const char* Path = std::getenv("PATH");
  std::string Dirs = Path ? Path : "/usr/bin:/bin";
  size_t Start = 0;
  while (Start <= Dirs.size()) {
    const size_t End = std::min(Dirs.find(':', Start), Dirs.size());
    const std::filesystem::path Candidate =
        std::filesystem::path(End > Start ? Dirs.substr(Start, End - Start) : ".") / "ffmpeg";
    if (::access(Candidate.c_str(), X_OK) == 0) return Candidate.string();
    Start = End + 1;
  }
  return "";
}

// The average PSNR (all planes, by the ffmpeg tool's psnr filter) of Encoded against Source, for an
// encode at the frame rate of a source of constant rate, their pictures paired in order. An encode with
// fewer pictures than its source (Theora writes none for a picture that did not change) is first brought
// to the source's rate, so that a left-out picture repeats the one before as a player shows it. Paired by
// time stamp, as the filter pairs them, a WebM's millisecond stamps fall a frame behind on sources whose
// stamps are not (a 43 dB VP8 encode of a 23.976 fps AVI read 29.5 dB). Throws with the tools' output on
// failure.
inline double Psnr(const std::string& FFmpeg, const std::string& Encoded, const std::string& Source) {
  const auto Pictures = [](const std::string& File) {
    const TestSupport::TToolRun Run = TestSupport::RunTool(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,r_frame_rate "
        "-of csv=p=0 " +
        TestSupport::ShellQuoted(File));
    const size_t Comma = Run.Output.find(',');
    if (Run.Status != 0 || Comma == std::string::npos)
      throw std::runtime_error("psnr: cannot count the pictures of " + File + ":\n" + Run.Output);
    return std::pair{Run.Output.substr(0, Comma), std::atol(Run.Output.c_str() + Comma + 1)};
  };
  const auto [Rate, SourcePictures] = Pictures(Source);
  const bool Fill = Pictures(Encoded).second < SourcePictures;
  const auto Stream = [&](const std::string& File, bool ToRate) {
    return "<('" + FFmpeg + "' -nostdin -v error -i " + TestSupport::ShellQuoted(File) + " -map 0:v:0 " +
           (ToRate ? "-vf fps=" + Rate : std::string("-fps_mode passthrough")) +
           " -pix_fmt yuv420p -f yuv4mpegpipe -)";
  };
  const TestSupport::TToolRun Run = TestSupport::RunTool(
      "bash -c " +
      TestSupport::ShellQuoted("'" + FFmpeg + "' -nostdin -v info -i " + Stream(Encoded, Fill) + " -i " +
                               Stream(Source, false) + " -lavfi '[0:v][1:v]psnr' -f null - 2>&1"));
  const size_t At = Run.Output.rfind("average:");
  if (Run.Status != 0 || At == std::string::npos) throw std::runtime_error("psnr failed:\n" + Run.Output);
  return std::stod(Run.Output.substr(At + 8));
}

// The folder of reusable bench media.
inline std::filesystem::path MediaFolder() {
  const std::filesystem::path Folder = std::filesystem::path(VADIROZEV_BINARY_DIR) / "Bench" / "media";
  std::filesystem::create_directories(Folder);
  return Folder;
}

// Path of Name in the media folder; Make(Path) writes it (in a child process) when it is not there yet.
// Throws when making it fails.
inline std::string CachedMedia(const std::string& Name, const std::function<void(const std::string&)>& Make) {
  const std::filesystem::path Final = MediaFolder() / Name;
  if (std::filesystem::exists(Final)) return Final.string();
  // Same extension, so that makers that choose the container from it still work.
  const std::filesystem::path Partial =
      MediaFolder() / ("partial-" + std::to_string(::getpid()) + "-" + Name);
  std::fprintf(stderr, "making bench media %s\n", Final.c_str());
  const TMeasure M =
      RunFunction([&] { Make(Partial.string()); }, (LogFolder() / ("media-" + Name + ".log")).string());
  if (!M.Ok) {
    std::filesystem::remove(Partial);
    throw std::runtime_error("cannot make bench media " + Name + ": " + M.Failure);
  }
  std::filesystem::rename(Partial, Final);
  return Final.string();
}

// Bench media made by Tests/Support (frames that show their numbers, tones).
inline std::string CachedMedia(const std::string& Name, const TestSupport::TMediaRecipe& Recipe) {
  return CachedMedia(Name, [&](const std::string& Path) { TestSupport::MakeMedia(Path, Recipe); });
}

// A source of frames that show their numbers, with a tone, as the publication benches publish it.
inline std::string CachedSource(int Width, int Height, int FrameRate, int Seconds) {
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Width = Width;
  Recipe.Height = Height;
  Recipe.FrameRateNum = FrameRate;
  Recipe.Audio = true;
  return CachedMedia("src-" + std::to_string(Width) + "x" + std::to_string(Height) + "-" +
                         std::to_string(FrameRate) + "fps-" + std::to_string(Seconds) + "s-aac.mkv",
                     Recipe);
}

// Bench media made by the ffmpeg tool: Args go between "ffmpeg -y" and the output path.
inline std::string CachedMediaByFFmpeg(const std::string& Name, const std::vector<std::string>& Args) {
  return CachedMedia(Name, [&](const std::string& Path) {
    std::vector<std::string> Argv = {FindFFmpeg(), "-nostdin", "-y"};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    Argv.push_back(Path);
    if (Argv[0].empty()) throw std::runtime_error("ffmpeg not found");
    const TMeasure M = RunCommand(Argv, (LogFolder() / ("media-" + Name + "-ffmpeg.log")).string());
    if (!M.Ok) throw std::runtime_error("ffmpeg failed: " + M.Failure);
  });
}

// A fresh folder for a benchmark's outputs, removed with its content when the benchmark ends.
class TWorkFolder {
 public:
  TWorkFolder() {
    FPath = std::filesystem::temp_directory_path() /
            ("vadirozev-bench-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(FPath);
  }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  ~TWorkFolder() {
    std::error_code Ignored;
    std::filesystem::remove_all(FPath, Ignored);
  }
  const std::filesystem::path& Path() const { return FPath; }
  std::string operator/(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  std::filesystem::path FPath;
};

}  // namespace BenchKit
