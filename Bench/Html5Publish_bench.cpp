// The whole HTML5 publication (poster, MP4, Ogg video, WebM) of a 1280x720 source with sound, 30 s and
// 10 s long, against the same work done by the ffmpeg command-line tool as a chain of four commands at
// the same settings: on every core (the formats side by side, and in turn), on two cores (both sides
// under CPU affinity 0,1: the pack's core budget follows its affinity), and eight 30 s publications at
// once (eight job threads in one process, and eight processes) against eight chains at once.
// Per-format figures are Transcode_bench's. Groups named among the arguments run alone:
//   publication  30 s on every core;  short  10 s on every core;  cores2  both on two cores;
//   eight        eight 30 s publications at once
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BenchKit.h"
#include "Modules/VideoEx/Html5Classes.h"
#include "Platform/ZaZorivOD/EncoderNames.h"
#include "PublishPeer.h"

namespace {

using namespace PublishPeer;

// A third into the source: 10 s into the long one.
constexpr int64_t PosterPTS(int Seconds) {
  return Seconds * 1'000'000LL / 3;
}

constexpr int kAtOnce = 8;

using TClock = std::chrono::steady_clock;

// Wall times of kAtOnce runs of One started together, and of all of them.
struct TAtOnce {
  bool Ok = false;
  double Total = 0;
  std::vector<double> Runs;
  double Median() const {
    std::vector<double> V = Runs;
    std::sort(V.begin(), V.end());
    return V.empty() ? 0 : (V[V.size() / 2] + V[(V.size() - 1) / 2]) / 2;
  }
  double Longest() const { return Runs.empty() ? 0 : *std::max_element(Runs.begin(), Runs.end()); }
};

// Runs One(0) ... One(kAtOnce - 1) at once in a child of the harness: as threads of that child, or as
// processes of their own (One may exec).
TAtOnce AtOnce(const std::string& Name, const std::function<void(int)>& One, bool Processes,
               const BenchKit::TWorkFolder& Work) {
  const std::string TimesFile = Work / (Name + ".times");
  const BenchKit::TMeasure M = BenchKit::RunFunction(
      [&] {
        std::vector<double> Walls(kAtOnce, 0);
        const auto Begin = TClock::now();
        const auto Since = [&] { return std::chrono::duration<double>(TClock::now() - Begin).count(); };
        std::string Failure;
        if (Processes) {
          std::vector<pid_t> Children;
          for (int I = 0; I < kAtOnce; ++I) {
            const pid_t Child = ::fork();
            if (Child == 0) {
              try {
                One(I);
                ::_exit(0);
              } catch (...) {
                ::_exit(1);
              }
            }
            Children.push_back(Child);
          }
          for (int Ended = 0; Ended < kAtOnce; ++Ended) {
            int Status = 0;
            const pid_t Child = ::wait(&Status);
            const auto At = std::find(Children.begin(), Children.end(), Child);
            if (At != Children.end()) Walls[At - Children.begin()] = Since();
            if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) Failure = "a run failed";
          }
        } else {
          std::mutex Lock;
          std::vector<std::thread> Threads;
          for (int I = 0; I < kAtOnce; ++I)
            Threads.emplace_back([&, I] {
              try {
                One(I);
              } catch (const std::exception& E) {
                std::lock_guard<std::mutex> Guard(Lock);
                Failure = E.what();
              }
              Walls[I] = Since();
            });
          for (std::thread& T : Threads) T.join();
        }
        if (!Failure.empty()) throw std::runtime_error(Failure);
        std::ofstream Out(TimesFile);
        for (double W : Walls) Out << W << "\n";
      },
      (BenchKit::LogFolder() / (Name + ".log")).string());
  TAtOnce Result;
  Result.Ok = M.Ok;
  Result.Total = M.WallSeconds;
  std::ifstream In(TimesFile);
  for (double W; In >> W;) Result.Runs.push_back(W);
  return Result;
}

// A publication of a Seconds long source, and the ffmpeg chain that does its work.
class TPublication {
 public:
  TPublication(const std::string& FFmpeg, int Seconds, const BenchKit::TWorkFolder& Work)
      : FFFmpeg(FFmpeg),
        FSource(BenchKit::CachedSource(kWidth, kHeight, kFrameRate, Seconds)),
        FPoster(PosterPTS(Seconds)),
        FWork(Work) {}

  // InTurn: the formats' runs one after another, as before they went side by side.
  void Pack(const std::string& Name, bool InTurn = false) const {
    VaDirozEv::THtml5Converter Worker;
    Worker.Config.ResPath = Rtl::Utf8ToWide(VADIROZEV_SOURCE_DIR "/Resources/Html5/");
    Worker.Config.InputFile = Rtl::Utf8ToWide(FSource);
    Worker.Config.InputFormat = ZaZorivOD::vfMKV;
    Worker.Config.HtmlFile = Rtl::Utf8ToWide(FWork / (Name + ".html"));
    Worker.Config.MediaName = u"clip";
    Worker.Config.MP4 = Worker.Config.OGV = Worker.Config.WebM = true;
    Worker.Config.Quality = kQuality;
    Worker.Config.PosterPTS = FPoster;
    Worker.Config.FormatsInTurn = InTurn;
    Worker.StartConvert();
    if (!Worker.ErrMsg.empty()) throw std::runtime_error(Rtl::WideToUtf8(Worker.ErrMsg));
  }

  std::string Chain(const std::string& Name) const {
    const std::string Input = "'" + FFFmpeg + "' -nostdin -v error -y -i '" + FSource + "' ";
    const std::string Peer = FWork / (Name + "-");
    return "'" + FFFmpeg + "' -nostdin -v error -y -ss " + std::to_string(FPoster / 1e6) + " -i '" + FSource +
           "' -frames:v 1 -q:v 2 '" + Peer + "clip.jpg' && " + Input + PeerSettings(ZaZorivOD::vfMP4) + " '" +
           Peer + "clip.mp4' && " + Input + PeerSettings(ZaZorivOD::vfOGV) + " '" + Peer + "clip.ogv' && " +
           Input + PeerSettings(ZaZorivOD::vfWebM) + " '" + Peer + "clip.webm'";
  }

  // The rows: side by side and in turn on every core, or side by side on two.
  std::vector<BenchKit::TComparison> Rows(int Runs, bool TwoCores) const {
    const std::vector<std::string> Peer = {"sh", "-c", Chain("peer")};
    std::fprintf(stderr, "peer: %s\n", Peer.back().c_str());
    std::vector<BenchKit::TComparison> Table;
    if (!TwoCores) {
      Table.push_back(BenchKit::Compare(
          "publication", Runs, [&] { Pack("pack"); }, Peer));
      Table.push_back(BenchKit::Compare(
          "in turn", Runs, [&] { Pack("turn", true); }, Peer));
      return Table;
    }
    const auto PackOnTwo = [&] {
      BenchKit::PinToTwoCores();
      Pack("pack");
    };
    std::vector<std::string> PeerOnTwo = {"taskset", "-c", "0,1"};
    PeerOnTwo.insert(PeerOnTwo.end(), Peer.begin(), Peer.end());
    Table.push_back(BenchKit::Compare("2 cores", Runs, PackOnTwo, PeerOnTwo));
    return Table;
  }

 private:
  const std::string FFFmpeg, FSource;
  const int64_t FPoster;
  const BenchKit::TWorkFolder& FWork;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string FFmpeg = BenchKit::FindFFmpeg();
  if (FFmpeg.empty()) {
    std::printf("Html5Publish: no ffmpeg tool to compare with\n");
    return 1;
  }
  BenchKit::TWorkFolder Work;
  const TPublication Long(FFmpeg, 30, Work), Short(FFmpeg, 10, Work);
  const int Runs = BenchKit::Runs(argc, argv);
  bool Ok = true;
  for (const auto& [Group, Publication, Seconds, TwoCores] :
       {std::tuple{"publication", &Long, 30, false}, std::tuple{"short", &Short, 10, false},
        std::tuple{"cores2", &Long, 30, true}, std::tuple{"cores2", &Short, 10, true}}) {
    if (!BenchKit::Wanted(argc, argv, Group)) continue;
    const std::vector<BenchKit::TComparison> Rows = Publication->Rows(Runs, TwoCores);
    BenchKit::PrintTable(
        "HTML5 publication of " + std::to_string(Seconds) + " s 1280x720 (poster + MP4 + Ogg + WebM)",
        "ffmpeg x4", Rows);
    Ok = BenchKit::AllSucceeded(Rows) && Ok;
  }
  if (!BenchKit::Wanted(argc, argv, "eight")) return Ok ? 0 : 1;

  // Eight at once: one round of each (each side already runs eight publications).
  const auto Number = [](const char* Prefix, int I) { return std::string(Prefix) + std::to_string(I); };
  const TAtOnce Threads = AtOnce(
      "threads", [&](int I) { Long.Pack(Number("thread", I)); }, false, Work);
  const TAtOnce Processes = AtOnce(
      "processes", [&](int I) { Long.Pack(Number("process", I)); }, true, Work);
  const TAtOnce Chains = AtOnce(
      "chains",
      [&](int I) {
        const std::string Command = Long.Chain(Number("chain", I));
        ::execlp("sh", "sh", "-c", Command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      },
      true, Work);
  double Load[1] = {0};
  ::getloadavg(Load, 1);
  std::printf("\n%d publications at once; load %.1f on %ld cores\n", kAtOnce, Load[0],
              ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-22s %9s %9s %9s %12s %14s\n", "side", "total s", "median s", "longest s", "longest/med",
              "total/chains");
  for (const auto& [Name, R] :
       {std::pair{"pack, 8 job threads", &Threads}, std::pair{"pack, 8 processes", &Processes},
        std::pair{"ffmpeg, 8 chains", &Chains}}) {
    if (!R->Ok) {
      std::printf("%-22s FAILED, see %s\n", Name, BenchKit::LogFolder().c_str());
      Ok = false;
      continue;
    }
    std::printf("%-22s %9.2f %9.2f %9.2f %12.2f %14.2f\n", Name, R->Total, R->Median(), R->Longest(),
                R->Longest() / R->Median(), Chains.Ok ? R->Total / Chains.Total : 0.0);
  }
  return Ok ? 0 : 1;
}
