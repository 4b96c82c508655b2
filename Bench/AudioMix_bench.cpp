// The mix job against its peers, each side in a child process of its own (BenchKit):
//   mix-60s    eight MP3 clips on a 60 s timeline against the ffmpeg tool doing the same mix
//              (adelay + amix=normalize=0, libmp3lame 256 kb/s); goal: ratio below 1.
//   floor-60s  the same job against the floor, ffmpeg encoding the job's own 60 s of sound, as raw PCM,
//              with libmp3lame alone; goal: ratio at most 1.2.
//   mix-600s   the same clips spread over 600 s: the job's peak memory must not grow with MixLength.
//   loud-60s   the 60 s mix normalised to -16 LUFS (true peak -1 dBTP) against the ffmpeg tool's two-pass
//              loudnorm of the same amix (measure, then write with the measured figures, linear);
//              goal: ratio at most 0.8.
// Only when named (`AudioMix_bench memory-3h`): the job's peak memory over a 3 h timeline (BENCH_LONG_MIX
// seconds), plain and normalised, against the 60 s ones; goal: flat, normalised as plain.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "Modules/VideoEx/AudioMixClasses.h"
#include "Support/Tools.h"

namespace {

constexpr int ClipCount = 8;

bool Named(int argc, char** argv, const std::string& Name) {
  for (int I = 1; I < argc; ++I)
    if (Name == argv[I]) return true;
  return false;
}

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

constexpr double Target = -16, Ceiling = -1;

void MixWithJob(const std::vector<TClip>& Clips, double Timeline, const std::string& Output,
                bool Normalise = false) {
  VaDirozEv::TAudioMixer Mixer;
  Mixer.Config.NormaliseLoudness = Normalise;
  Mixer.Config.LoudnessTarget = {Target, Ceiling};
  Mixer.Config.OutputFile = Rtl::Utf8ToWide(Output);
  Mixer.Config.MixLength = static_cast<int64_t>(Timeline * 1e6);
  for (const TClip& Clip : Clips) {
    Mixer.Config.Audios.push_back(VaDirozEv::TAudio{Rtl::Utf8ToWide(Clip.Source),
                                                    static_cast<int64_t>(Clip.Position * 1e6), 0, 0, false});
  }
  Mixer.StartMix();
  if (!Mixer.ErrMsg.empty()) throw std::runtime_error(Rtl::WideToUtf8(Mixer.ErrMsg));
}

// The ffmpeg tool's mix of Clips; Tail goes after its amix in the filter graph, and Output may be
// several arguments ending with the output.
std::vector<std::string> FFmpegMix(const std::string& FFmpeg, const std::vector<TClip>& Clips,
                                   double Timeline, const std::string& Output, const std::string& Tail = "",
                                   const std::vector<std::string>& OutputArgs = {}) {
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
  Filter +=
      Labels + "amix=inputs=" + std::to_string(Clips.size()) + ":duration=longest:normalize=0,apad" + Tail;
  Argv.insert(Argv.end(), {"-filter_complex", Filter, "-t", std::to_string(Timeline)});
  if (OutputArgs.empty())
    Argv.insert(Argv.end(), {"-c:a", "libmp3lame", "-b:a", "256k", "-ar", "44100", "-ac", "2", Output});
  else
    Argv.insert(Argv.end(), OutputArgs.begin(), OutputArgs.end());
  return Argv;
}

std::string ShellWords(const std::vector<std::string>& Argv) {
  std::string Line;
  for (const std::string& Arg : Argv) {
    std::string Quoted = "'";
    for (const char C : Arg) Quoted += C == '\'' ? std::string("'\\''") : std::string(1, C);
    Line += (Line.empty() ? "" : " ") + Quoted + "'";
  }
  return Line;
}

// The ffmpeg tool's two-pass loudnorm of its mix, as one shell command: the first pass measures (its
// JSON on stderr), the second writes with the measured figures.
std::vector<std::string> FFmpegTwoPass(const std::string& FFmpeg, const std::vector<TClip>& Clips,
                                       double Timeline, const std::string& Output) {
  char Aim[64];
  std::snprintf(Aim, sizeof Aim, ",loudnorm=I=%g:TP=%g:LRA=11", Target, Ceiling);
  const std::string Measured = Output + ".pass1";
  const std::string Pass1 = ShellWords(
      FFmpegMix(FFmpeg, Clips, Timeline, "", std::string(Aim) + ":print_format=json", {"-f", "null", "-"}));
  const std::string Second = std::string(Aim) +
                             ":measured_I=$(v input_i):measured_TP=$(v input_tp):measured_LRA=$(v input_lra)"
                             ":measured_thresh=$(v input_thresh):offset=$(v target_offset):linear=true";
  // The second pass's filter is built by the shell from the figures of the first.
  std::vector<std::string> Argv2 = FFmpegMix(FFmpeg, Clips, Timeline, Output, "@SECOND@");
  std::string Pass2 = ShellWords(Argv2);
  Pass2.replace(Pass2.find("@SECOND@"), 8, "'\"" + Second + "\"'");
  return {"sh", "-c",
          Pass1 + " 2> " + ShellWords({Measured}) +
              " && v() { sed -n \"s/.*\\\"$1\\\" : \\\"\\([^\\\"]*\\)\\\".*/\\1/p\" " +
              ShellWords({Measured}) + "; } && " + Pass2};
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
  Rows.push_back(BenchKit::Compare(
      "loud-60s", Runs, [&] { MixWithJob(Clips60, 60, Work / "loud60.mp3", true); },
      FFmpegTwoPass(FFmpeg, Clips60, 60, Work / "ffmpeg-loud60.mp3")));
  BenchKit::PrintTable(
      "Audio mix (peer of floor-60s: libmp3lame alone on the same PCM; of loud-60s: two-pass loudnorm)",
      "ffmpeg", Rows);
  if (BenchKit::AllSucceeded(Rows)) {
    // Both normalised mixes as the ffmpeg tool's ebur128 measures them.
    for (const char* Name : {"loud60.mp3", "ffmpeg-loud60.mp3"}) {
      const TestSupport::TToolLoudness Measured = TestSupport::ToolLoudness(Work / Name);
      std::printf("%-18s integrated %.1f LUFS, true peak %.1f dBTP\n", Name, Measured.Integrated,
                  Measured.TruePeak);
    }
  }
  if (Named(argc, argv, "memory-3h")) {
    const char* Long = std::getenv("BENCH_LONG_MIX");
    const double Timeline = Long ? std::atof(Long) : 3 * 3600;
    const std::vector<TClip> ClipsLong = Plan(Timeline);
    std::printf("\njob peak memory (one run each): timeline   plain MiB   normalised MiB\n");
    for (const double Length : {60.0, Timeline}) {
      const std::vector<TClip>& Clips = Length == 60 ? Clips60 : ClipsLong;
      double Peak[2] = {0, 0};
      for (int Normalise = 0; Normalise < 2; ++Normalise) {
        const BenchKit::TMeasure M =
            BenchKit::RunFunction([&] { MixWithJob(Clips, Length, Work / "long.mp3", Normalise == 1); });
        if (!M.Ok) throw std::runtime_error("the " + std::to_string(Length) + " s mix failed: " + M.Failure);
        Peak[Normalise] = M.PeakMiB;
        std::fprintf(stderr, "memory-3h: %.0f s %s %.1f s wall\n", Length, Normalise ? "normalised" : "plain",
                     M.WallSeconds);
      }
      std::printf("                                %7.0f s %11.1f %16.1f\n", Length, Peak[0], Peak[1]);
    }
  }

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
