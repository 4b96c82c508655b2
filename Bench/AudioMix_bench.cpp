// The mix job against its peers, each side in a child process of its own (BenchKit):
//   mix-60s    eight MP3 clips on a 60 s timeline against the ffmpeg tool doing the same mix
//              (adelay + amix=normalize=0, libmp3lame 256 kb/s); goal: ratio below 1.
//   floor-60s  the same job against the floor, ffmpeg encoding the job's own 60 s of sound, as raw PCM,
//              with libmp3lame alone; goal: ratio at most 1.2.
//   mix-600s   the same clips spread over 600 s: the job's peak memory must not grow with MixLength.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "Modules/VideoEx/AudioMixClasses.h"

namespace {

constexpr int ClipCount = 8;

struct TClip {
  std::string Source;
  double Seconds;   // of its source, played whole
  double Position;  // on the timeline
};

// Eight tone sources of their own frequency and length, spread evenly over a timeline of Timeline s.
std::vector<TClip> Plan(double Timeline) {
  std::vector<TClip> Clips;
  for (int I = 0; I < ClipCount; ++I) {
    const double Frequency = 300 + 110 * I;
    const double Seconds = 8 + 2 * I;
    const std::string Name = "mix-tone-" + std::to_string(static_cast<int>(Frequency)) + "hz-" +
                             std::to_string(static_cast<int>(Seconds)) + "s.mp3";
    const std::string Source = BenchKit::CachedMedia(Name, [&](const std::string& Path) {
      TestSupport::MakeAudio(Path, Seconds, 44100, 2, {TestSupport::TTone{Frequency, 0, -1, 0.1}},
                             "libmp3lame");
    });
    Clips.push_back(TClip{Source, Seconds, (Timeline - Seconds) * I / (ClipCount - 1)});
  }
  return Clips;
}

void MixWithJob(const std::vector<TClip>& Clips, double Timeline, const std::string& Output) {
  VaDirozEv::TAudioMixer Mixer;
  Mixer.Config.OutputFile = Rtl::Utf8ToWide(Output);
  Mixer.Config.MixLength = static_cast<int64_t>(Timeline * 1e6);
  for (const TClip& Clip : Clips) {
    Mixer.Config.Audios.push_back(VaDirozEv::TAudio{Rtl::Utf8ToWide(Clip.Source),
                                                    static_cast<int64_t>(Clip.Position * 1e6), 0, 0, false});
  }
  Mixer.StartMix();
  if (!Mixer.ErrMsg.empty()) throw std::runtime_error(Rtl::WideToUtf8(Mixer.ErrMsg));
}

std::vector<std::string> FFmpegMix(const std::string& FFmpeg, const std::vector<TClip>& Clips,
                                   double Timeline, const std::string& Output) {
  std::vector<std::string> Argv = {FFmpeg, "-nostdin", "-y"};
  std::string Filter, Labels;
  for (size_t I = 0; I < Clips.size(); ++I) {
    Argv.insert(Argv.end(), {"-i", Clips[I].Source});
    const std::string Delay = std::to_string(static_cast<int64_t>(Clips[I].Position * 1000));
    const std::string Label = "[d" + std::to_string(I) + "]";
    Filter += "[" + std::to_string(I) +
              ":a]aformat=sample_rates=44100:channel_layouts=stereo,adelay=" + Delay + "|" + Delay + Label +
              ";";
    Labels += Label;
  }
  Filter += Labels + "amix=inputs=" + std::to_string(Clips.size()) + ":duration=longest:normalize=0,apad";
  Argv.insert(Argv.end(), {"-filter_complex", Filter, "-t", std::to_string(Timeline), "-c:a", "libmp3lame",
                           "-b:a", "256k", "-ar", "44100", "-ac", "2", Output});
  return Argv;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string FFmpeg = BenchKit::FindFFmpeg();
  if (FFmpeg.empty()) {
    std::printf("AudioMix_bench: no ffmpeg tool to compare with\n");
    return 0;
  }
  const int Runs = BenchKit::Runs(argc, argv);
  BenchKit::TWorkFolder Work;
  const std::vector<TClip> Clips60 = Plan(60), Clips600 = Plan(600);

  // The floor's input: the sound the job hands its encoder over 60 s, as raw PCM (its mix decoded back).
  const std::string Pcm = BenchKit::CachedMedia("mix-60s-8clips.s16le", [&](const std::string& Path) {
    MixWithJob(Clips60, 60, Path + ".mp3");
    const std::vector<int16_t> Samples = TestSupport::DecodeAudio(Path + ".mp3");
    std::filesystem::remove(Path + ".mp3");
    std::FILE* File = std::fopen(Path.c_str(), "wb");
    if (!File || std::fwrite(Samples.data(), 2, Samples.size(), File) != Samples.size() ||
        std::fclose(File) != 0)
      throw std::runtime_error("cannot write " + Path);
  });

  std::vector<BenchKit::TComparison> Rows;
  Rows.push_back(BenchKit::Compare(
      "mix-60s", Runs, [&] { MixWithJob(Clips60, 60, Work / "job60.mp3"); },
      FFmpegMix(FFmpeg, Clips60, 60, Work / "ffmpeg60.mp3")));
  Rows.push_back(BenchKit::Compare("floor-60s", Runs, [&] { MixWithJob(Clips60, 60, Work / "job60.mp3"); },
                                   {FFmpeg, "-nostdin", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
                                    Pcm, "-c:a", "libmp3lame", "-b:a", "256k", Work / "floor.mp3"}));
  Rows.push_back(BenchKit::Compare(
      "mix-600s", Runs, [&] { MixWithJob(Clips600, 600, Work / "job600.mp3"); },
      FFmpegMix(FFmpeg, Clips600, 600, Work / "ffmpeg600.mp3")));
  BenchKit::PrintTable("Audio mix (peer of floor-60s: libmp3lame alone on the same PCM)", "ffmpeg", Rows);

  if (BenchKit::AllSucceeded(Rows)) {
    auto PackMiB = [](const BenchKit::TComparison& Row) {
      std::vector<double> Peaks;
      for (const BenchKit::TMeasure& M : Row.Pack) Peaks.push_back(M.PeakMiB);
      return BenchKit::Detail::Median(Peaks);
    };
    std::printf("job peak memory: 60 s timeline %.1f MiB, 600 s timeline %.1f MiB (ratio %.2f)\n",
                PackMiB(Rows[0]), PackMiB(Rows[2]), PackMiB(Rows[2]) / PackMiB(Rows[0]));
  }
  return BenchKit::AllSucceeded(Rows) ? 0 : 1;
}
