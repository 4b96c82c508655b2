// How long each job takes to leave after Terminate. Every job runs once to its end to learn its length,
// then 30 times stopped at a random moment of that length (the same seeded draws on every run); the
// latency is Terminate to the thread's end. Printed per job: median and maximum, the steps the stops
// fell in (from the last whole-job percentage), and the files a stopped job left in its folders.
// Goal: at most about 0.5 s everywhere, except inside a mix's quick cut (a clip that starts past three
// minutes into its source), which cannot be interrupted and is shown in a row of its own.
//   publish   poster 3.5 s into a 4 s source with a single key frame (decoded forward), the MP4 copied
//             (the source already is one), Ogg video and WebM encoded
//   ahead     10 s of 1280x720 with every format encoded: a later format runs ahead of its turn beside
//             the one whose turn it is; measured to the job's cancel message, the host's last
//   merge     32 short audio files joined under the 4 s video (the pre-merge opens each), then muxed
//   mix       sixty clips opened, one cut, then mixed over 10 s
//   quickcut  a mix whose one clip, 100 s long, starts at 3:10 in its source
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchKit.h"
#include "Modules/VideoEx/VaDirozEv.h"

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;
using namespace VaDirozEv;

constexpr int Stops = 30;
constexpr UINT ProgressMsg = 0x8002;
constexpr UINT CancelMsg = 0x8003;

WideString Wide(const std::string& Text) {
  return Rtl::Utf8ToWide(Text);
}

// A job ready to run: a new thread (not started) whose record posts progress to Window, the folder of
// its outputs and the folder of its temporaries.
struct TJob {
  std::function<std::unique_ptr<Rtl::TThread>(HWND Window)> NewThread;
  std::vector<fs::path> Folders;  // outputs, temporaries
  UINT EndMsg = 0;                // a stop is timed to this message; 0: to the thread's end
};

size_t FilesIn(const std::vector<fs::path>& Folders) {
  size_t Count = 0;
  for (const fs::path& Folder : Folders)
    for (const auto& Entry : fs::recursive_directory_iterator(Folder)) Count += Entry.is_regular_file();
  return Count;
}

void Clear(const std::vector<fs::path>& Folders) {
  for (const fs::path& Folder : Folders)
    for (const auto& Entry : fs::directory_iterator(Folder)) fs::remove_all(Entry.path());
}

struct TOutcome {
  double Seconds = 0;       // from start (full run) or from Terminate (stopped run) to the thread's end
  int Percent = 0;          // the last whole-job percentage posted before the end or the stop
  bool EndedFirst = false;  // the job had ended before the stop came (on a machine slower than at first)
};

// Runs the job; stopped after Delay when Delay is above zero.
TOutcome RunJob(const TJob& Job, double Delay) {
  const HWND Window = WinApi::AllocateMessageWindow();
  std::unique_ptr<Rtl::TThread> Thread = Job.NewThread(Window);
  TOutcome Outcome;
  auto Drain = [&] {
    WinApi::TMessage Message;
    while (WinApi::GetWindowMessage(Window, Message, 0))
      if (Message.Msg == ProgressMsg) Outcome.Percent = static_cast<int>(Message.WParam);
  };
  const auto Begin = TClock::now();
  Thread->Start();
  if (Delay > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(Delay));
    Drain();
    Outcome.EndedFirst = Thread->Finished();
    const auto Stop = TClock::now();
    Thread->Terminate();
    if (Job.EndMsg == 0) Thread->WaitFor();
    // The message comes before the thread ends; the thread's end bounds the wait for one that never does.
    for (WinApi::TMessage Message; Job.EndMsg != 0;) {
      if (WinApi::GetWindowMessage(Window, Message, 10)) {
        if (Message.Msg == Job.EndMsg) break;
        if (Message.Msg == ProgressMsg) Outcome.Percent = static_cast<int>(Message.WParam);
      } else if (Thread->Finished()) {
        break;
      }
    }
    Outcome.Seconds = std::chrono::duration<double>(TClock::now() - Stop).count();
    Thread->WaitFor();
  } else {
    Thread->WaitFor();
    Outcome.Seconds = std::chrono::duration<double>(TClock::now() - Begin).count();
    Drain();
  }
  Thread.reset();
  WinApi::DeallocateMessageWindow(Window);
  return Outcome;
}

void Measure(const char* Name, const TJob& Job, int Steps, std::mt19937& Random) {
  Clear(Job.Folders);
  const double Length = RunJob(Job, 0).Seconds;
  std::vector<double> Latencies;
  std::vector<int> PerStep(Steps, 0);
  int OutputsLeft = 0, TemporariesLeft = 0;  // stopped runs that left any
  int EndedFirst = 0;
  std::uniform_real_distribution<double> Moment(0.02, 0.95 * Length);
  for (int I = 0; I < Stops; ++I) {
    Clear(Job.Folders);
    const TOutcome Outcome = RunJob(Job, Moment(Random));
    if (Outcome.EndedFirst) {
      ++EndedFirst;
      continue;
    }
    Latencies.push_back(Outcome.Seconds);
    ++PerStep[std::min(Steps - 1, Outcome.Percent * Steps / 100)];
    OutputsLeft += FilesIn({Job.Folders[0]}) > 0;
    TemporariesLeft += FilesIn({Job.Folders[1]}) > 0;
  }
  std::string Spread;
  for (int Count : PerStep) Spread += (Spread.empty() ? "" : "/") + std::to_string(Count);
  if (Latencies.empty()) Latencies.push_back(0);
  std::printf("%-9s %8.2f %9.3f %9.3f   %-14s %7d %7d %6d\n", Name, Length,
              BenchKit::Detail::Median(Latencies), *std::max_element(Latencies.begin(), Latencies.end()),
              Spread.c_str(), OutputsLeft, TemporariesLeft, EndedFirst);
  std::fflush(stdout);
}

}  // namespace

int main() {
  BenchKit::TWorkFolder Work;
  std::mt19937 Random(12);  // the same stopping moments on every run

  TestSupport::TMediaRecipe Long;
  Long.Duration = 4;
  Long.Width = 320;
  Long.Height = 240;
  Long.GopSize = 0;  // one key frame: the poster is decoded forward from the start
  Long.Audio = true;
  const std::string Source = BenchKit::CachedMedia("cancel-320x240-4s-gop0.mp4", Long);
  const std::string Tone = BenchKit::CachedMedia(
      "cancel-tone-0.125s.wav", [](const std::string& Path) { TestSupport::MakeAudio(Path, 0.125); });
  const std::string Clip = BenchKit::CachedMedia("cancel-tone-3s.mp3", [](const std::string& Path) {
    TestSupport::MakeAudio(Path, 3, 44100, 2, {TestSupport::TTone{}}, "libmp3lame");
  });
  const std::string Far = BenchKit::CachedMedia("cancel-tone-300s.mp3", [](const std::string& Path) {
    TestSupport::MakeAudio(Path, 300, 44100, 2, {TestSupport::TTone{}}, "libmp3lame");
  });
  const std::string Resources = std::string(VADIROZEV_SOURCE_DIR) + "/Resources/Html5/";
  for (const char* Folder : {"site", "merge", "mix", "temp"}) fs::create_directories(Work.Path() / Folder);
  const std::string Temp = (Work.Path() / "temp").string() + "/";

  // A publication of Input in every specified format, its poster at PosterPTS; CancelMsgID 0 times a stop
  // to the thread's end.
  const auto PublishJob = [&](const std::string& Input, TVideoFormat Format, int64_t PosterPTS,
                              UINT CancelMsgID) {
    return TJob{[&Resources, &Work, Input, Format, PosterPTS, CancelMsgID](HWND Window) {
                  auto Thread = std::make_unique<THtml5ConvertThread>();
                  THtml5Config& Config = Thread->Config;
                  Config.ResPath = Wide(Resources);
                  Config.InputFile = Wide(Input);
                  Config.InputFormat = Format;
                  Config.HtmlFile = Wide(Work / "site/page.html");
                  Config.MediaName = u"movie";
                  Config.MP4 = Config.OGV = Config.WebM = true;
                  Config.PosterPTS = PosterPTS;
                  Config.MsgHandle = Window;
                  Config.ProgressMsgID = ProgressMsg;
                  Config.CancelMsgID = CancelMsgID;
                  return Thread;
                },
                {Work.Path() / "site", Work.Path() / "temp"},
                CancelMsgID};
  };
  TJob Publish = PublishJob(Source, vfMP4, 3'500'000, 0);
  TJob Ahead = PublishJob(BenchKit::CachedSource(1280, 720, 25, 10), vfMKV, 3'000'000, CancelMsg);

  TJob Merge{[&](HWND Window) {
               auto Thread = std::make_unique<TAudioVideoMergeThread>();
               TAVMergeOption& Option = Thread->Option;
               Option.VideoFile = Wide(Source);
               Option.AudioFiles.assign(32, Wide(Tone));
               Option.OutputFile = Wide(Work / "merge/out.mp4");
               Option.TempPath = Wide(Temp);
               TVideoOutputInfo Info;
               Info.VideoFormat = vfMP4;
               Option.OutputConfig.VideoFormat = vfMP4;
               Option.OutputConfig.Width = 320;
               Option.OutputConfig.Height = 240;
               Option.OutputConfig.VideoBitrate = Info.VBitrate(320, 240, 25, vqNormal);
               Option.OutputConfig.VideoEncoder = Info.DefVideoEncoder();
               Option.OutputConfig.AudioBitrate = Info.DefAudioBitrate();
               Option.OutputConfig.SampleRate = Info.DefAudioSampleRate();
               Option.OutputConfig.Channels = Info.DefChannelCount();
               Option.OutputConfig.AudioEncoder = Info.DefAudioEncoder();
               Option.MsgHandle = Window;
               Option.ProgressMsgID = ProgressMsg;
               return Thread;
             },
             {Work.Path() / "merge", Work.Path() / "temp"}};

  auto MixOf = [&](std::vector<TAudio> Clips) {
    return TJob{[&, Clips](HWND Window) {
                  auto Thread = std::make_unique<TAudioMixThread>();
                  TAudioMixConfig& Config = Thread->Config;
                  Config.TempPath = Wide(Temp);
                  Config.OutputFile = Wide(Work / "mix/out.mp3");
                  Config.MixLength = 10'000'000;
                  Config.Audios = Clips;
                  Config.MsgHandle = Window;
                  Config.ProgressMsgID = ProgressMsg;
                  return Thread;
                },
                {Work.Path() / "mix", Work.Path() / "temp"}};
  };
  std::vector<TAudio> Many;
  for (int I = 0; I < 60; ++I)
    Many.push_back(TAudio{Wide(Clip), I * 150'000, I == 0 ? 1'000'000 : 0, 0, false});
  const TJob Mix = MixOf(Many);
  const TJob QuickCut = MixOf({TAudio{Wide(Far), 0, 190'000'000, 100'000'000, false}});

  std::printf("Cancellation: Terminate to the thread's end, %d random stops per job\n", Stops);
  std::printf("%-9s %8s %9s %9s   %-14s %7s %7s %6s\n", "job", "length s", "median s", "max s",
              "stops per step", "outputs", "temps", "late");
  std::printf(
      "(outputs, temps: stopped runs that left a file among the outputs or the temporaries; late: "
      "stops that came after the job's end, left out)\n");
  Measure("publish", Publish, 2, Random);  // steps: the Ogg and WebM encodes (the copy counts none)
  Measure("ahead", Ahead, 3, Random);      // steps: MP4 (Ogg ahead), Ogg (WebM ahead), WebM
  Measure("merge", Merge, 2, Random);
  Measure("mix", Mix, 2, Random);
  Measure("quickcut", QuickCut, 2, Random);
  return 0;
}
