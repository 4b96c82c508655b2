// The streaming ladder against the ffmpeg tool's hls muxer with var_stream_map at the same settings
// (rungs, rates, peaks, 4 s fMP4 segments with key frames forced at the same times, AAC in every
// rendition), and against the ladder's own 1080p rendition alone: what the smaller rungs cost on top.
// The source is 30 s of 1920x1080 at 30 fps; the table shows wall times and their ratios.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "Platform/ZaZorivOD/HlsLadder.h"
#include "Platform/ZaZorivOD/VideoFormats.h"

using namespace ZaZorivOD;

namespace {

constexpr int FrameRate = 30;

std::vector<THlsRung> Rungs() {
  std::vector<THlsRung> Result = HlsRungSizes(1920, 1080);
  TVideoOutputInfo Info;
  Info.VideoFormat = vfMP4;
  for (THlsRung& Rung : Result) Rung.VideoBitrate = Info.VBitrate(Rung.Width, Rung.Height, FrameRate, vqLow);
  return Result;
}

void PackLadder(const std::string& Source, const std::string& Folder, bool TopOnly) {
  std::string Error;
  const TAVLib* Lib = LoadAVLibrary("", Error);
  if (!Lib) throw std::runtime_error(Error);
  THlsLadderJob Job;
  Job.Source = Source;
  Job.Rungs = Rungs();
  if (TopOnly) Job.Rungs.resize(1);
  Job.Folder = Folder;
  MakeHlsLadder(*Lib, Job);
}

// The same ladder on ffmpeg's command line: one decode split to a scaler per rung.
std::vector<std::string> PeerCommand(const std::string& FFmpeg, const std::string& Source,
                                     const std::string& Folder) {
  const std::vector<THlsRung> Ladder = Rungs();
  std::string Graph = "[0:v]split=" + std::to_string(Ladder.size());
  for (size_t I = 0; I < Ladder.size(); ++I) Graph += "[s" + std::to_string(I) + "]";
  for (size_t I = 0; I < Ladder.size(); ++I)
    Graph += ";[s" + std::to_string(I) + "]scale=" + std::to_string(Ladder[I].Width) + ":" +
             std::to_string(Ladder[I].Height) + ":flags=bicubic[v" + std::to_string(I) + "]";
  std::vector<std::string> Argv = {FFmpeg, "-nostdin",        "-y", "-v", "error", "-i",
                                   Source, "-filter_complex", Graph};
  std::string Map;
  for (size_t I = 0; I < Ladder.size(); ++I) {
    const std::string N = std::to_string(I), Rate = std::to_string(Ladder[I].VideoBitrate);
    Argv.insert(Argv.end(), {"-map", "[v" + N + "]", "-map", "0:a"});
    Argv.insert(Argv.end(), {"-c:v:" + N, "libx264", "-b:v:" + N, Rate, "-maxrate:v:" + N,
                             std::to_string(Ladder[I].VideoBitrate * 3 / 2), "-bufsize:v:" + N,
                             std::to_string(Ladder[I].VideoBitrate * 2)});
    Map += (I ? " " : "") + ("v:" + N + ",a:" + N);
  }
  Argv.insert(Argv.end(), {"-pix_fmt",
                           "yuv420p",
                           "-x264-params",
                           "scenecut=0:open-gop=0",
                           "-forced-idr",
                           "1",
                           "-force_key_frames",
                           "expr:gte(t,n_forced*4)",
                           "-c:a",
                           "aac",
                           "-b:a",
                           "128k",
                           "-ar",
                           "44100",
                           "-ac",
                           "2",
                           "-f",
                           "hls",
                           "-hls_segment_type",
                           "fmp4",
                           "-hls_time",
                           "4",
                           "-hls_playlist_type",
                           "vod",
                           "-hls_flags",
                           "independent_segments",
                           "-master_pl_name",
                           "master.m3u8",
                           "-hls_segment_filename",
                           Folder + "/%v_%03d.m4s",
                           "-var_stream_map",
                           Map,
                           Folder + "/%v.m3u8"});
  return Argv;
}

}  // namespace

int main(int argc, char** argv) {
  // The 1080p rendition alone, as a command of its own for the harness: --top SOURCE FOLDER; the whole
  // ladder once, for a profiler: --ladder SOURCE FOLDER.
  if (argc == 4 && (std::strcmp(argv[1], "--top") == 0 || std::strcmp(argv[1], "--ladder") == 0)) {
    PackLadder(argv[2], argv[3], std::strcmp(argv[1], "--top") == 0);
    return 0;
  }
  const std::string FFmpeg = BenchKit::FindFFmpeg();
  if (FFmpeg.empty()) {
    std::printf("HlsLadder: the ffmpeg tool is not installed; nothing to compare with.\n");
    return 0;
  }
  const std::string Source = BenchKit::CachedMediaByFFmpeg(
      "testsrc2-1920x1080-30fps-30s-h264-aac.mp4",
      {"-f",        "lavfi",     "-i",   "testsrc2=size=1920x1080:rate=30:duration=30",
       "-f",        "lavfi",     "-i",   "sine=frequency=440:sample_rate=44100:duration=30",
       "-ac",       "2",         "-c:v", "libx264",
       "-preset",   "fast",      "-crf", "20",
       "-pix_fmt",  "yuv420p",   "-g",   "60",
       "-c:a",      "aac",       "-b:a", "160k",
       "-movflags", "+faststart"});
  const int Runs = BenchKit::Runs(argc, argv);
  BenchKit::TWorkFolder Work;
  const std::string PackFolder = Work / "pack.hls", PeerFolder = Work / "peer", TopFolder = Work / "top.hls";
  std::filesystem::create_directories(PeerFolder);
  std::printf("HLS ladder of 1920x1080, 30 fps, 30 s (H.264 + AAC): 1080p, 720p, 480p, 360p\n");
  std::vector<BenchKit::TComparison> Rows;
  Rows.push_back(BenchKit::Compare(
      "ladder-vs-ffmpeg", Runs, [&] { PackLadder(Source, PackFolder, false); },
      PeerCommand(FFmpeg, Source, PeerFolder)));
  BenchKit::PrintTable("HlsLadder (goal: ratio <= 0.60)", "ffmpeg hls var_stream_map", Rows);
  std::vector<BenchKit::TComparison> Top;
  Top.push_back(BenchKit::Compare("ladder-vs-1080p-alone", Runs,
                                  [&] { PackLadder(Source, PackFolder, false); },
                                  {argv[0], "--top", Source, TopFolder}));
  BenchKit::PrintTable("HlsLadder (goal: ratio <= 1.20)", "the 1080p rendition alone", Top);
  return BenchKit::AllSucceeded(Rows) && BenchKit::AllSucceeded(Top) ? 0 : 1;
}
