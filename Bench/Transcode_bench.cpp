// The engine against the ffmpeg command-line tool: the same 30 s of 1280x720 (30 fps, with sound)
// transcoded to MP4 (x264 + AAC), Ogg (Theora + Vorbis) and WebM (VP8 + Vorbis) at identical
// settings, each side in a child process, interleaved; wall time, CPU time and peak memory.
#include <cstdio>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "Platform/ZaZorivOD/FFEncoder.h"

namespace {

struct TCase {
  const char* Name;
  const char* Extension;
  const char* VideoCodec;
  const char* AudioCodec;
  const char* Preset;                  // the engine's VideoPreset
  std::vector<std::string> PeerVideo;  // ffmpeg's video options beyond the codec and bit rate
};

constexpr int VideoBitrate = 2000000;
constexpr int AudioBitrate = 128000;

// What the pack's side does in its child: one task, one run; throws when anything fails.
void PackTranscode(const std::string& Source, const std::string& Output, const TCase& Case) {
  using namespace ZaZorivOD;
  TFFEncoder Encoder;
  if (!Encoder.LoadAVLib("")) throw std::runtime_error(Encoder.LastErrMsg());
  TInputOptions Input;
  InitInputOptions(Input);
  const int32_t Task = Encoder.AddTask(Source, Input);
  if (Task < 0) throw std::runtime_error(Encoder.LastErrMsg());
  TOutputOptions Options;
  InitOutputOptions(Options);
  Options.VideoCodec = Case.VideoCodec;
  Options.VideoPreset = Case.Preset;
  Options.VideoBitrate = VideoBitrate;
  Options.AudioCodec = Case.AudioCodec;
  Options.AudioBitrate = AudioBitrate;
  Options.AudioSampleRate = 44100;
  Options.AudioChannels = 2;
  if (!Encoder.SetOutputFile(Task, Output, Options)) throw std::runtime_error(Encoder.LastErrMsg());
  std::string Error;
  Encoder.OnTerminate = [&](Rtl::TObject*, const TTerminateInfo& Info) {
    if (Info.HasError) Error = Info.ErrorText;
  };
  Encoder.Start(0);
  if (!Error.empty()) throw std::runtime_error(Error);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string FFmpeg = BenchKit::FindFFmpeg();
  if (FFmpeg.empty()) {
    std::printf("Transcode: no ffmpeg command-line tool to compare with\n");
    return 1;
  }
  TestSupport::TMediaSpec Spec;
  Spec.Duration = 30;
  Spec.Width = 1280;
  Spec.Height = 720;
  Spec.FrameRateNum = 30;
  Spec.GopSize = 60;
  Spec.Audio = true;
  const std::string Source = BenchKit::CachedMedia("transcode-1280x720-30fps-30s-x264-aac.mp4", Spec);
  BenchKit::TWorkFolder Work;

  // The engine's defaults that ffmpeg lacks are spelled out for the peer: faststart for MP4, and
  // libvpx's deadline and speed.
  const std::vector<TCase> Cases = {
      {"mp4-x264",
       ".mp4",
       "libx264",
       "aac",
       "libx264-default",
       {"-preset", "medium", "-movflags", "+faststart"}},
      {"ogg-theora", ".ogv", "libtheora", "libvorbis", "", {}},
      {"webm-vp8", ".webm", "libvpx", "libvorbis", "", {"-deadline", "good", "-cpu-used", "4"}},
  };
  const int Runs = BenchKit::Runs(argc, argv);
  std::vector<BenchKit::TComparison> Rows;
  for (const TCase& Case : Cases) {
    const std::string PackOut = Work / (std::string("pack") + Case.Extension);
    std::vector<std::string> Peer = {FFmpeg,
                                     "-nostdin",
                                     "-y",
                                     "-i",
                                     Source,
                                     "-c:v",
                                     Case.VideoCodec,
                                     "-b:v",
                                     std::to_string(VideoBitrate)};
    Peer.insert(Peer.end(), Case.PeerVideo.begin(), Case.PeerVideo.end());
    for (const std::string& A :
         {std::string("-c:a"), std::string(Case.AudioCodec), std::string("-b:a"),
          std::to_string(AudioBitrate), std::string("-ar"), std::string("44100"), std::string("-ac"),
          std::string("2"), Work / (std::string("peer") + Case.Extension)})
      Peer.push_back(A);
    Rows.push_back(BenchKit::Compare(
        Case.Name, Runs, [&] { PackTranscode(Source, PackOut, Case); }, Peer));
  }
  BenchKit::PrintTable("Transcode 30 s of 1280x720 at 30 fps", "ffmpeg", Rows);
  return BenchKit::AllSucceeded(Rows) ? 0 : 1;
}
