// The engine against the ffmpeg tool on the three web formats: the same 30 s 1280x720 source with
// sound, the options a web publication uses (codecs, bit rates and audio defaults of the format table,
// x264's medium preset, libvpx at deadline good / cpu-used 4, faststart MP4) and the same options
// given to ffmpeg. After the runs both outputs of each format are probed and compared with the source
// (PSNR), so that a fast side cannot hide a shorter, smaller or worse output. Ogg and WebM video is
// encoded in chunks by default; the "-serial" cases encode it with one encoder (chunk_length=0).
//
// Cases named among the arguments run alone. Asked for by name only:
//   quality-ogv, quality-webm  size and PSNR of chunked encodes against serial, on the synthetic source
//                              and on real footage of Debian packages (a fixed camera, an animation, a
//                              screencast); the engine's own chunk plan and fixed 3 s chunks
//                              (--cut=S: the first S seconds of each source, copied without re-encoding)
//   memory-ogv, memory-webm    peak memory of chunked against serial on a 10 minute source
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "BenchKit.h"
#include "Platform/ZaZorivOD/EncoderNames.h"
#include "Platform/ZaZorivOD/FFEncoder.h"
#include "Platform/ZaZorivOD/VideoFormats.h"
#include "Support/Tools.h"

using namespace ZaZorivOD;

namespace {

constexpr int Width = 1280, Height = 720, FrameRate = 30, Seconds = 30;

struct TCase {
  const char* Name;
  TVideoFormat Format;
  const char* ExtOptions = "";  // chunk_length=0: the video encoded serially, as a single encoder does
};
constexpr TCase Cases[] = {{"mp4", vfMP4},
                           {"ogv", vfOGV},
                           {"webm", vfWebM},
                           {"ogv-serial", vfOGV, "chunk_length=0"},
                           {"webm-serial", vfWebM, "chunk_length=0"}};
// The output options a web publication gives the engine for Format at a frame size and rate.
TOutputOptions WebOptions(TVideoFormat Format, int W = Width, int H = Height, int Fps = FrameRate) {
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  TOutputOptions O;
  InitOutputOptions(O);
  O.FrameSize = std::to_string(W) + "x" + std::to_string(H);
  O.VideoCodec = Format == vfMP4 ? AnsiString("libx264") : VideoEncoderCode(Info.DefVideoEncoder());
  if (O.VideoCodec == "libx264") O.VideoPreset = "libx264-default";
  O.VideoBitrate = Info.VBitrate(W, H, Fps, vqNormal);
  O.AudioChannels = Info.DefChannelCount();
  O.AudioSampleRate = Info.DefAudioSampleRate();
  O.AudioBitrate = Info.DefAudioBitrate();
  O.AudioCodec = AudioEncoderCode(Info.DefAudioEncoder());
  return O;
}

// The same settings on ffmpeg's command line.
std::vector<std::string> PeerCommand(const std::string& FFmpeg, const std::string& Source,
                                     const TOutputOptions& O, const std::string& Output) {
  std::vector<std::string> A = {FFmpeg, "-nostdin", "-y", "-loglevel", "error", "-i", Source};
  auto Add = [&](std::initializer_list<std::string> Args) { A.insert(A.end(), Args); };
  Add({"-threads", "0", "-s", O.FrameSize, "-pix_fmt", "yuv420p"});
  Add({"-c:v", O.VideoCodec, "-b:v", std::to_string(O.VideoBitrate)});
  if (O.VideoCodec == "libx264") Add({"-preset", "medium"});
  if (O.VideoCodec == "libvpx") Add({"-deadline", "good", "-cpu-used", "4"});
  Add({"-c:a", O.AudioCodec, "-b:a", std::to_string(O.AudioBitrate)});
  Add({"-ar", std::to_string(O.AudioSampleRate), "-ac", std::to_string(O.AudioChannels)});
  if (Output.ends_with(".mp4")) Add({"-movflags", "+faststart"});
  A.push_back(Output);
  return A;
}

void PackTranscode(const std::string& Source, const TOutputOptions& Options, const std::string& Output) {
  TFFEncoder Encoder;
  std::string Failure;
  Encoder.OnTerminate = [&](Rtl::TObject*, const TTerminateInfo& Info) {
    if (Info.HasError) Failure = Info.ErrorText.empty() ? "the run failed" : Info.ErrorText;
  };
  if (!Encoder.LoadAVLib("")) throw std::runtime_error("LoadAVLib: " + Encoder.LastErrMsg());
  TInputOptions In;
  InitInputOptions(In);
  const int32_t Task = Encoder.AddTask(Source, In);
  if (Task < 0) throw std::runtime_error("AddTask: " + Encoder.LastErrMsg());
  if (!Encoder.SetOutputFile(Task, Output, Options))
    throw std::runtime_error("SetOutputFile: " + Encoder.LastErrMsg());
  Encoder.Start(0);
  if (!Failure.empty()) throw std::runtime_error(Failure);
}

struct TOutputFacts {
  std::string Streams;  // codec names, frame size, sample rate and channels
  double Seconds = 0, Kbps = 0, Psnr = -1;
};

TOutputFacts Facts(const std::string& FFmpeg, const std::string& Path, const std::string& Source) {
  const nlohmann::json Probe = TestSupport::FFprobe(Path);
  TOutputFacts F;
  for (const auto& S : Probe["streams"]) {
    F.Streams += " " + S.value("codec_name", std::string("?"));
    if (S.value("codec_type", std::string()) == "video")
      F.Streams += " " + std::to_string(S.value("width", 0)) + "x" + std::to_string(S.value("height", 0));
    else
      F.Streams += " " + S.value("sample_rate", std::string("?")) + " Hz " +
                   std::to_string(S.value("channels", 0)) + " ch";
  }
  F.Seconds = std::atof(Probe["format"].value("duration", std::string("0")).c_str());
  F.Kbps = std::atof(Probe["format"].value("bit_rate", std::string("0")).c_str()) / 1000;
  F.Psnr = BenchKit::Psnr(FFmpeg, Path, Source);
  return F;
}

// Prints what both outputs hold; false when the pack's is not the same kind of file as ffmpeg's (other
// streams or length, a bit rate or a picture quality that is clearly off), which would make the
// times incomparable.
bool CompareOutputs(const std::string& FFmpeg, const std::string& PackOut, const std::string& PeerOut,
                    const std::string& Source) {
  try {
    const TOutputFacts Pack = Facts(FFmpeg, PackOut, Source), Peer = Facts(FFmpeg, PeerOut, Source);
    for (const auto& [Side, F] : {std::pair{"pack", &Pack}, std::pair{"ffmpeg", &Peer}})
      std::printf("  %-6s %7.2f s  %6.0f kbit/s  PSNR %5.2f dB %s\n", Side, F->Seconds, F->Kbps, F->Psnr,
                  F->Streams.c_str());
    const bool Same = Pack.Streams == Peer.Streams && std::abs(Pack.Seconds - Peer.Seconds) <= 0.1 &&
                      std::abs(Pack.Kbps - Peer.Kbps) <= 0.05 * Peer.Kbps && Pack.Psnr > 0 &&
                      Pack.Psnr >= Peer.Psnr - 0.5;
    if (!Same) std::printf("  the outputs differ: the times do not compare like for like\n");
    return Same;
  } catch (const std::exception& E) {
    std::printf("  cannot probe the outputs: %s\n", E.what());
    return false;
  }
}

// A source of the quality tables: its file and the frame size and rate a publication keeps.
struct TQualitySource {
  std::string Name, Path;
  int Width = 0, Height = 0, FrameRate = 0;
};

// The real footage of the quality tables, from Debian packages; none when they cannot be had.
std::vector<TQualitySource> RealFootage() {
  const std::string Data = "usr/share/doc/opencv-doc/examples/data/";
  const std::string Help = "usr/share/help/C/gnome-help/figures/";
  std::string Why;
  std::vector<TQualitySource> Sources;
  const std::string Opencv =
      TestSupport::DebianSamples("opencv-doc", {Data + "vtest.avi", Data + "Megamind.avi"}, Why);
  if (Opencv.empty())
    std::printf("no real footage of opencv-doc: %s\n", Why.c_str());
  else {
    Sources.push_back({"vtest.avi (camera)", Opencv + "/" + Data + "vtest.avi", 768, 576, 10});
    Sources.push_back({"Megamind.avi (animation)", Opencv + "/" + Data + "Megamind.avi", 720, 528, 24});
  }
  const std::string Screen =
      TestSupport::DebianSamples("gnome-user-docs", {Help + "display-dual-monitors.webm"}, Why);
  if (Screen.empty())
    std::printf("no screencast of gnome-user-docs: %s\n", Why.c_str());
  else
    Sources.push_back({"display-dual-monitors.webm (screencast)",
                       Screen + "/" + Help + "display-dual-monitors.webm", 1024, 768, 15});
  return Sources;
}

// Size and picture quality of chunked encodes of Format against its serial encode at the same settings,
// one run each, on each source: the engine's own chunk plan and fixed 3 s chunks. The goal: the plan's
// PSNR within 0.2 dB of the serial encode's and its size within 5 %.
bool QualityTable(const std::string& FFmpeg, const std::vector<TQualitySource>& Sources, TVideoFormat Format,
                  const BenchKit::TWorkFolder& Work) {
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  double Load[1] = {0};
  ::getloadavg(Load, 1);
  std::printf("\nQuality of %s chunked against serial (PSNR by the ffmpeg tool's psnr filter); load %.1f\n",
              Info.FileExt().c_str(), Load[0]);
  std::printf("%-40s %-8s %9s %8s %9s %8s %8s\n", "source", "chunks", "size KiB", "size", "PSNR dB", "dPSNR",
              "wall s");
  bool Met = true;
  for (const TQualitySource& S : Sources) {
    const auto Encode = [&](const std::string& Rule, const std::string& ExtOptions) {
      TOutputOptions Options = WebOptions(Format, S.Width, S.Height, S.FrameRate);
      Options.ExtOptions = ExtOptions;
      const std::string Output = Work / ("quality-" + Rule + Info.FileExt());
      const BenchKit::TMeasure M = BenchKit::RunFunction([&] { PackTranscode(S.Path, Options, Output); });
      if (!M.Ok) throw std::runtime_error("the " + Rule + " encode of " + S.Path + " failed");
      return std::tuple{static_cast<double>(std::filesystem::file_size(Output)),
                        BenchKit::Psnr(FFmpeg, Output, S.Path), M.WallSeconds};
    };
    const auto [SerialBytes, SerialPsnr, SerialSeconds] = Encode("serial", "chunk_length=0");
    std::printf("%-40s %-8s %9.0f %8s %9.2f %8s %8.2f\n", S.Name.c_str(), "serial", SerialBytes / 1024, "",
                SerialPsnr, "", SerialSeconds);
    for (const auto& [Rule, ExtOptions] : {std::pair{"plan", ""}, std::pair{"3 s", "chunk_length=3"}}) {
      const auto [Bytes, Db, Seconds] = Encode(Rule == std::string("plan") ? "plan" : "fixed", ExtOptions);
      const double Size = Bytes / SerialBytes - 1, Loss = Db - SerialPsnr;
      const bool Goal = std::abs(Size) <= 0.05 && Loss >= -0.2;
      if (Rule == std::string("plan")) Met = Met && Goal;
      std::printf("%-40s %-8s %9.0f %+7.1f%% %9.2f %+8.2f %8.2f%s\n", "", Rule, Bytes / 1024, 100 * Size, Db,
                  Loss, Seconds, Rule == std::string("plan") ? (Goal ? "  goal met" : "  GOAL MISSED") : "");
    }
  }
  std::fflush(stdout);
  return Met;
}

// Peak resident memory of a chunked and a serial encode of a 10 minute source to Format.
void MemoryTable(const std::string& Source, TVideoFormat Format, const BenchKit::TWorkFolder& Work) {
  TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  std::printf("\nPeak memory of %s from 10 min of 1280x720: chunked against serial\n",
              Info.FileExt().c_str());
  double Peaks[2] = {0, 0};
  for (int Serial = 0; Serial < 2; ++Serial) {
    TOutputOptions Options = WebOptions(Format);
    if (Serial) Options.ExtOptions = "chunk_length=0";
    const std::string Output = Work / ("memory" + Info.FileExt());
    const BenchKit::TMeasure M = BenchKit::RunFunction([&] { PackTranscode(Source, Options, Output); });
    double Load[1] = {0};
    ::getloadavg(Load, 1);
    std::printf("  %-8s %s  %7.1f s  %8.1f MiB  load %.1f\n", Serial ? "serial" : "chunked",
                M.Ok ? "ok    " : "FAILED", M.WallSeconds, M.PeakMiB, Load[0]);
    Peaks[Serial] = M.PeakMiB;
  }
  std::printf("  chunked / serial: %.2f\n", Peaks[1] > 0 ? Peaks[0] / Peaks[1] : 0.0);
  std::fflush(stdout);
}

// The first Seconds of Source, its packets copied as they are (a cut of the real footage, coded as it was).
TQualitySource CutOf(const TQualitySource& Source, int Seconds) {
  const std::filesystem::path Path = Source.Path;
  TQualitySource Cut = Source;
  Cut.Name = Source.Name + " first " + std::to_string(Seconds) + " s";
  Cut.Path = BenchKit::CachedMediaByFFmpeg(
      "cut-" + std::to_string(Seconds) + "s-" + Path.filename().string(),
      {"-i", Source.Path, "-t", std::to_string(Seconds), "-map", "0", "-c", "copy"});
  return Cut;
}

// Seconds of --cut=S among the arguments; 0 when none is.
int CutSeconds(int argc, char** argv) {
  for (int I = 1; I < argc; ++I)
    if (std::string(argv[I]).rfind("--cut=", 0) == 0) return std::atoi(argv[I] + 6);
  return 0;
}

// Whether Name is among the arguments (the costly tables run only when asked for).
bool Named(int argc, char** argv, const std::string& Name) {
  for (int I = 1; I < argc; ++I)
    if (Name == argv[I]) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string FFmpeg = BenchKit::FindFFmpeg();
  if (FFmpeg.empty()) {
    std::printf("Transcode: the ffmpeg tool is not installed; nothing to compare with.\n");
    return 0;
  }
  // Moving colour patterns and a tone, as a camera-made H.264 source would carry them.
  const std::string Rate = std::to_string(FrameRate), Length = std::to_string(Seconds);
  const std::string Size = std::to_string(Width) + "x" + std::to_string(Height);
  const std::string Lavfi = "testsrc2=size=" + Size + ":rate=" + Rate + ":duration=" + Length;
  const std::string Tone = "sine=frequency=440:sample_rate=44100:duration=" + Length;
  const std::string Source = BenchKit::CachedMediaByFFmpeg(
      "testsrc2-" + Size + "-" + Rate + "fps-" + Length + "s-h264-aac.mp4",
      {"-f", "lavfi", "-i",      Lavfi,     "-f",   "lavfi", "-i",        Tone,        "-ac",
       "2",  "-c:v",  "libx264", "-preset", "fast", "-crf",  "20",        "-pix_fmt",  "yuv420p",
       "-g", "60",    "-c:a",    "aac",     "-b:a", "160k",  "-movflags", "+faststart"});

  const int Runs = BenchKit::Runs(argc, argv);
  BenchKit::TWorkFolder Work;
  std::vector<BenchKit::TComparison> Rows;
  bool Comparable = true;
  std::printf("Transcode of %s (%s fps, %s s, H.264 + AAC) to the web formats\n", Size.c_str(), Rate.c_str(),
              Length.c_str());
  for (const TCase& C : Cases) {
    if (!BenchKit::Wanted(argc, argv, C.Name)) continue;
    TOutputOptions Options = WebOptions(C.Format);
    Options.ExtOptions = C.ExtOptions;
    TVideoOutputInfo Info;
    Info.VideoFormat = C.Format;
    const std::string PackOut = Work / (std::string("pack-") + C.Name + Info.FileExt());
    const std::string PeerOut = Work / (std::string("peer-") + C.Name + Info.FileExt());
    Rows.push_back(BenchKit::Compare(
        C.Name, Runs, [&] { PackTranscode(Source, Options, PackOut); },
        PeerCommand(FFmpeg, Source, Options, PeerOut)));
    std::printf("%s: %s %d bit/s, %s %d bit/s %d Hz %d ch\n", C.Name, Options.VideoCodec.c_str(),
                Options.VideoBitrate, Options.AudioCodec.c_str(), Options.AudioBitrate,
                Options.AudioSampleRate, Options.AudioChannels);
    if (Rows.back().Ok()) Comparable = CompareOutputs(FFmpeg, PackOut, PeerOut, Source) && Comparable;
  }
  if (!Rows.empty()) BenchKit::PrintTable("Transcode", "ffmpeg", Rows);
  try {
    std::vector<TQualitySource> Footage;
    for (const auto& [Name, Format] : {std::pair{"quality-ogv", vfOGV}, std::pair{"quality-webm", vfWebM}}) {
      if (!Named(argc, argv, Name)) continue;
      if (Footage.empty()) {
        Footage = RealFootage();
        Footage.insert(Footage.begin(),
                       {"testsrc2 " + Size + " (synthetic)", Source, Width, Height, FrameRate});
        if (const int Cut = CutSeconds(argc, argv); Cut > 0)
          for (TQualitySource& S : Footage) S = CutOf(S, Cut);
      }
      Comparable = QualityTable(FFmpeg, Footage, Format, Work) && Comparable;
    }
    for (const auto& [Name, Format] : {std::pair{"memory-ogv", vfOGV}, std::pair{"memory-webm", vfWebM}}) {
      if (!Named(argc, argv, Name)) continue;
      const std::string Long = BenchKit::CachedMediaByFFmpeg(
          "testsrc2-" + Size + "-" + Rate + "fps-600s-h264-aac.mp4",
          {"-f",       "lavfi",    "-i",   "testsrc2=size=" + Size + ":rate=" + Rate + ":duration=600",
           "-f",       "lavfi",    "-i",   "sine=frequency=440:sample_rate=44100:duration=600",
           "-ac",      "2",        "-c:v", "libx264",
           "-preset",  "veryfast", "-crf", "23",
           "-pix_fmt", "yuv420p",  "-g",   "60",
           "-c:a",     "aac",      "-b:a", "128k"});
      MemoryTable(Long, Format, Work);
    }
  } catch (const std::exception& E) {
    std::printf("%s\n", E.what());
    return 1;
  }
  return BenchKit::AllSucceeded(Rows) && Comparable ? 0 : 1;
}
