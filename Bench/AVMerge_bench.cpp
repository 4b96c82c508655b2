// The merge job against the ffmpeg command line doing the same work: a 30 s 1280x720 video whose own
// sound is replaced by a 45 s MP3, re-encoded to H.264 (x264's default preset, 2 Mbit/s) and AAC
// (128 kbit/s, 44100 Hz stereo) in MP4 with the index at the front, cut to the video's length; and a
// 10 min 1280x720 video with its picture copied as it is (`copy` against the tool's -c:v copy) under a
// new sound encoded as above.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "Modules/VideoEx/AVMergeClass.h"

namespace {

constexpr int kVideoBitrate = 2'000'000, kAudioBitrate = 128'000, kSampleRate = 44'100, kChannels = 2;

// CopyPicture: the picture is copied as it is; else encoded as H.264 at 1280x720.
void MergeJob(const std::string& Video, const std::string& Audio, const std::string& Output,
              const std::string& Temp, bool CopyPicture) {
  VaDirozEv::TAudioVideoMerge Worker;
  VaDirozEv::TAVMergeOption& Option = Worker.Option;
  Option.TempPath = Rtl::Utf8ToWide(Temp + "/");
  Option.VideoFile = Rtl::Utf8ToWide(Video);
  Option.AudioFiles = {Rtl::Utf8ToWide(Audio)};
  Option.OutputFile = Rtl::Utf8ToWide(Output);
  Option.OutputConfig.VideoFormat = ZaZorivOD::vfMP4;
  if (CopyPicture) {
    Option.OutputConfig.VideoEncoder = "copy";
  } else {
    Option.OutputConfig.Width = 1280;
    Option.OutputConfig.Height = 720;
    Option.OutputConfig.VideoBitrate = kVideoBitrate;
    Option.OutputConfig.VideoEncoder = "H.264";
  }
  Option.OutputConfig.AudioBitrate = kAudioBitrate;
  Option.OutputConfig.SampleRate = kSampleRate;
  Option.OutputConfig.Channels = kChannels;
  Option.OutputConfig.AudioEncoder = "AAC";
  Worker.StartMerge();
  if (!Worker.ErrMsg.empty()) throw std::runtime_error("merge failed: " + Rtl::WideToUtf8(Worker.ErrMsg));
}

// The ffmpeg tool's merge of Video's picture (by Picture: the encoder and its settings) and Audio's sound
// as AAC, Seconds long, into Output, at the job's sound settings.
std::vector<std::string> PeerMerge(const std::string& FFmpeg, const std::string& Video,
                                   const std::string& Audio, const std::vector<std::string>& Picture,
                                   int Seconds, const std::string& Output) {
  std::vector<std::string> Args = {FFmpeg, "-nostdin", "-y",  "-i",   Video, "-i",
                                   Audio,  "-map",     "0:v", "-map", "1:a", "-c:v"};
  Args.insert(Args.end(), Picture.begin(), Picture.end());
  Args.insert(Args.end(), {"-c:a", "aac", "-b:a", std::to_string(kAudioBitrate), "-ar",
                           std::to_string(kSampleRate), "-ac", std::to_string(kChannels), "-t",
                           std::to_string(Seconds), "-movflags", "+faststart", Output});
  return Args;
}

// What each side wrote, so that the table compares equal work.
void Describe(const char* Side, const std::string& Path) {
  const auto Facts = TestSupport::ProbeMedia(Path);
  std::printf("%-6s %.3f s:", Side, Facts.Duration);
  for (const auto& S : Facts.Streams) {
    std::printf(" %s %s", S.Kind.c_str(), S.Codec.c_str());
    if (S.Kind == "video")
      std::printf(" %dx%d %lld frames", S.Width, S.Height, static_cast<long long>(S.FrameCount));
    if (S.Kind == "audio") std::printf(" %d Hz %d ch %.3f s", S.SampleRate, S.Channels, S.DecodedDuration);
    std::printf(";");
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string FFmpeg = BenchKit::FindFFmpeg();
  if (FFmpeg.empty()) {
    std::fprintf(stderr, "AVMerge_bench: no ffmpeg to compare with\n");
    return 1;
  }
  try {
    const std::string Video = BenchKit::CachedMediaByFFmpeg(
        "merge-testsrc2-1280x720-30fps-30s-h264-tone440.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=30", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=30", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
         "-c:a", "aac"});
    const std::string Audio = BenchKit::CachedMediaByFFmpeg(
        "merge-tone1000-45s-stereo-192k.mp3", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=45", "-ac",
                                               "2", "-c:a", "libmp3lame", "-b:a", "192k"});
    BenchKit::TWorkFolder Work;
    std::vector<BenchKit::TComparison> Rows;
    Rows.push_back(BenchKit::Compare(
        "720p 30s", BenchKit::Runs(argc, argv),
        [&] { MergeJob(Video, Audio, Work / "job.mp4", Work.Path(), false); },
        PeerMerge(FFmpeg, Video, Audio,
                  {"libx264", "-preset", "medium", "-b:v", std::to_string(kVideoBitrate), "-s", "1280x720",
                   "-pix_fmt", "yuv420p"},
                  30, Work / "peer.mp4")));
    BenchKit::PrintTable("Merge a 45 s MP3 under a 30 s 1280x720 video, H.264/AAC MP4", "ffmpeg", Rows);
    if (!BenchKit::AllSucceeded(Rows)) return 1;
    Describe("job", Work / "job.mp4");
    Describe("ffmpeg", Work / "peer.mp4");

    const std::string LongVideo = BenchKit::CachedMediaByFFmpeg(
        "merge-testsrc2-1280x720-30fps-600s-h264-tone440.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=600", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=600", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
         "-c:a", "aac"});
    const std::string LongAudio = BenchKit::CachedMediaByFFmpeg(
        "merge-tone1000-610s-stereo-192k.mp3", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=610",
                                                "-ac", "2", "-c:a", "libmp3lame", "-b:a", "192k"});
    std::vector<BenchKit::TComparison> CopyRows;
    CopyRows.push_back(BenchKit::Compare(
        "720p 10min", BenchKit::Runs(argc, argv),
        [&] { MergeJob(LongVideo, LongAudio, Work / "copy-job.mp4", Work.Path(), true); },
        PeerMerge(FFmpeg, LongVideo, LongAudio, {"copy"}, 600, Work / "copy-peer.mp4")));
    BenchKit::PrintTable("Merge a 610 s MP3 under a 10 min 1280x720 video, picture copied, AAC in MP4",
                         "ffmpeg", CopyRows);
    if (!BenchKit::AllSucceeded(CopyRows)) return 1;
    Describe("job", Work / "copy-job.mp4");
    Describe("ffmpeg", Work / "copy-peer.mp4");
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "AVMerge_bench: %s\n", Error.what());
    return 1;
  }
  return 0;
}
