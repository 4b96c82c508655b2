// The whole HTML5 publication (poster, MP4, Ogg video, WebM) of a 30 s 1280x720 source with sound, against
// the same work done by the ffmpeg command-line tool as a chain of four commands at the same settings.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "Modules/VideoEx/Html5Classes.h"
#include "Platform/ZaZorivOD/EncoderNames.h"

namespace {

using ZaZorivOD::TVideoFormat;

constexpr int kWidth = 1280, kHeight = 720, kFrameRate = 25, kSeconds = 30;
constexpr ZaZorivOD::TVQuality kQuality = ZaZorivOD::vqNormal;
constexpr int64_t kPosterPTS = 10'000'000;

// The ffmpeg options standing for the job's settings of one format: the same encoders, presets, frame
// size, bit rates, sample rate and channels, and the MP4's index in front.
std::string PeerSettings(TVideoFormat Format) {
  ZaZorivOD::TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  const std::string Video = Format == ZaZorivOD::vfMP4   ? "-c:v libx264 -preset medium -movflags +faststart"
                            : Format == ZaZorivOD::vfOGV ? "-c:v libtheora"
                                                         : "-c:v libvpx -deadline good -cpu-used 4";
  return Video + " -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " -pix_fmt yuv420p -b:v " +
         std::to_string(Info.VBitrate(kWidth, kHeight, kFrameRate, kQuality)) + " -c:a " +
         ZaZorivOD::AudioEncoderCode(Info.DefAudioEncoder()) + " -ac " +
         std::to_string(Info.DefChannelCount()) + " -ar " + std::to_string(Info.DefAudioSampleRate()) +
         " -b:a " + std::to_string(Info.DefAudioBitrate());
}

}  // namespace

int main(int argc, char** argv) {
  const std::string FFmpeg = BenchKit::FindFFmpeg();
  if (FFmpeg.empty()) {
    std::printf("Html5Publish: no ffmpeg tool to compare with\n");
    return 1;
  }
  TestSupport::TMediaRecipe Recipe;
  Recipe.Duration = kSeconds;
  Recipe.Width = kWidth;
  Recipe.Height = kHeight;
  Recipe.FrameRateNum = kFrameRate;
  Recipe.Audio = true;
  const std::string Source = BenchKit::CachedMedia("src-1280x720-25fps-30s-aac.mkv", Recipe);
  BenchKit::TWorkFolder Work;

  const auto Pack = [&] {
    VaDirozEv::THtml5Converter Worker;
    Worker.Config.ResPath = Rtl::Utf8ToWide(VADIROZEV_SOURCE_DIR "/Resources/Html5/");
    Worker.Config.InputFile = Rtl::Utf8ToWide(Source);
    Worker.Config.InputFormat = ZaZorivOD::vfMKV;
    Worker.Config.HtmlFile = Rtl::Utf8ToWide(Work / "pack.html");
    Worker.Config.MediaName = u"clip";
    Worker.Config.MP4 = Worker.Config.OGV = Worker.Config.WebM = true;
    Worker.Config.Quality = kQuality;
    Worker.Config.PosterPTS = kPosterPTS;
    Worker.StartConvert();
    if (!Worker.ErrMsg.empty()) throw std::runtime_error(Rtl::WideToUtf8(Worker.ErrMsg));
  };
  const std::string Peer = Work / "peer-";
  const std::string Input = "'" + FFmpeg + "' -nostdin -v error -y -i '" + Source + "' ";
  const std::string Chain = "'" + FFmpeg + "' -nostdin -v error -y -ss " + std::to_string(kPosterPTS / 1e6) +
                            " -i '" + Source + "' -frames:v 1 -q:v 2 '" + Peer + "clip.jpg' && " + Input +
                            PeerSettings(ZaZorivOD::vfMP4) + " '" + Peer + "clip.mp4' && " + Input +
                            PeerSettings(ZaZorivOD::vfOGV) + " '" + Peer + "clip.ogv' && " + Input +
                            PeerSettings(ZaZorivOD::vfWebM) + " '" + Peer + "clip.webm'";
  std::fprintf(stderr, "peer: %s\n", Chain.c_str());

  std::vector<BenchKit::TComparison> Rows;
  Rows.push_back(BenchKit::Compare("publication", BenchKit::Runs(argc, argv), Pack, {"sh", "-c", Chain}));
  BenchKit::PrintTable("HTML5 publication of 30 s 1280x720 (poster + MP4 + Ogg + WebM)", "ffmpeg x4", Rows);
  return BenchKit::AllSucceeded(Rows) ? 0 : 1;
}
