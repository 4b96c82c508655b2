// The host's default publication (poster, MP4, AV1) of a 30 s 1280x720 source with sound, against the same
// work done by the ffmpeg command-line tool as a chain of three commands at the same settings, on every
// core and on two cores (both sides under CPU affinity 0,1). Then the size and picture quality (PSNR
// against the source, by the ffmpeg tool's psnr filter) of the AV1 and VP9 files against the MP4 of the
// same publication, on that source, on Debian's opencv-doc vtest.avi and Megamind.avi (real footage) and
// on a gnome-user-docs screencast.
// "ModernPublish_bench quality" prints the quality table alone.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "Modules/VideoEx/Html5Classes.h"
#include "Platform/ZaZorivOD/EncoderNames.h"
#include "PublishPeer.h"
#include "Support/Tools.h"

namespace {

using namespace PublishPeer;

constexpr int kSeconds = 30;
constexpr int64_t kPosterPTS = 10'000'000;

// Publishes Source as Page with the MP4 and the modern formats asked for.
void Publish(const std::string& Source, const std::string& Page, bool AV1, bool VP9) {
  VaDirozEv::THtml5Converter Worker;
  Worker.Config.ResPath = Rtl::Utf8ToWide(VADIROZEV_SOURCE_DIR "/Resources/Html5/");
  Worker.Config.InputFile = Rtl::Utf8ToWide(Source);
  Worker.Config.InputFormat = ZaZorivOD::vfVCD;  // no web format: nothing is copied
  Worker.Config.HtmlFile = Rtl::Utf8ToWide(Page);
  Worker.Config.MediaName = u"clip";
  Worker.Config.MP4 = true;
  Worker.Config.AV1 = AV1;
  Worker.Config.VP9 = VP9;
  Worker.Config.Quality = kQuality;
  Worker.Config.PosterPTS = kPosterPTS;
  Worker.StartConvert();
  if (!Worker.ErrMsg.empty()) throw std::runtime_error(Rtl::WideToUtf8(Worker.ErrMsg));
}

// Size and PSNR of each file of a publication of Source that makes every modern format, against its MP4.
bool PrintQuality(const std::string& FFmpeg, const std::string& Name, const std::string& Source,
                  const BenchKit::TWorkFolder& Work) {
  const std::string Page = Work / (Name + ".html");
  try {
    Publish(Source, Page, true, true);
  } catch (const std::exception& Error) {
    std::printf("%-26s FAILED: %s\n", Name.c_str(), Error.what());
    return false;
  }
  const std::string Media = Work / (Name + ".files/clip");
  const double Mp4Size = static_cast<double>(std::filesystem::file_size(Media + ".mp4"));
  const double Mp4Psnr = BenchKit::Psnr(FFmpeg, Media + ".mp4", Source);
  std::printf("%-26s %-6s %10.0f %8.3f %10s %10s\n", Name.c_str(), "MP4", Mp4Size / 1024, Mp4Psnr, "1.00",
              "0.000");
  for (const auto& [Format, Extension] : {std::pair{"AV1", ".av1.mp4"}, std::pair{"VP9", ".vp9.webm"}}) {
    const double Size = static_cast<double>(std::filesystem::file_size(Media + Extension));
    const double Value = BenchKit::Psnr(FFmpeg, Media + Extension, Source);
    std::printf("%-26s %-6s %10.0f %8.3f %10.2f %+10.3f\n", Name.c_str(), Format, Size / 1024, Value,
                Size / Mp4Size, Value - Mp4Psnr);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string FFmpeg = BenchKit::FindFFmpeg();
  if (FFmpeg.empty()) {
    std::printf("ModernPublish: no ffmpeg tool to compare with\n");
    return 1;
  }
  const std::string Source = BenchKit::CachedSource(kWidth, kHeight, kFrameRate, kSeconds);
  BenchKit::TWorkFolder Work;
  bool Ok = true;

  if (std::find(argv + 1, argv + argc, std::string("quality")) == argv + argc) {
    const auto Pack = [&] { Publish(Source, Work / "pack.html", true, false); };
    const std::string Input = "'" + FFmpeg + "' -nostdin -v error -y -i '" + Source + "' ";
    const std::string Peer = Work / "peer-";
    const std::string Chain = "'" + FFmpeg + "' -nostdin -v error -y -ss " +
                              std::to_string(kPosterPTS / 1e6) + " -i '" + Source + "' -frames:v 1 -q:v 2 '" +
                              Peer + "clip.jpg' && " + Input + PeerSettings(ZaZorivOD::vfMP4) + " '" + Peer +
                              "clip.mp4' && SVT_LOG=1 " + Input + PeerSettings(ZaZorivOD::vfAV1) + " '" +
                              Peer + "clip.av1.mp4'";
    std::fprintf(stderr, "peer: %s\n", Chain.c_str());
    const auto PackOnTwo = [&] {
      BenchKit::PinToTwoCores();
      Pack();
    };
    const int Runs = BenchKit::Runs(argc, argv);
    std::vector<BenchKit::TComparison> Rows;
    Rows.push_back(BenchKit::Compare("publication", Runs, Pack, {"sh", "-c", Chain}));
    Rows.push_back(
        BenchKit::Compare("2 cores", Runs, PackOnTwo, {"taskset", "-c", "0,1", "sh", "-c", Chain}));
    BenchKit::PrintTable("Default publication of 30 s 1280x720 (poster + MP4 + AV1)", "ffmpeg x3", Rows);
    Ok = BenchKit::AllSucceeded(Rows);
  }

  std::printf(
      "\nSize and PSNR (ffmpeg psnr filter, against the source) of the modern files against the MP4 of "
      "the same publication\n");
  std::printf("%-26s %-6s %10s %8s %10s %10s\n", "source", "file", "KiB", "PSNR dB", "size/MP4", "dB-MP4");
  Ok = PrintQuality(FFmpeg, "testsrc", Source, Work) && Ok;
  // Real footage (a street, a film trailer) and a desktop screencast, so that the rates are not tuned to
  // one kind of picture.
  const std::string OpenCV = "usr/share/doc/opencv-doc/examples/data/";
  const std::string Help = "usr/share/help/C/gnome-help/figures/";
  const struct {
    const char* Package;
    std::string Folder;
    const char* File;
  } Samples[] = {{"opencv-doc", OpenCV, "vtest.avi"},
                 {"opencv-doc", OpenCV, "Megamind.avi"},
                 {"gnome-user-docs", Help, "display-dual-monitors.webm"}};
  for (const auto& Sample : Samples) {
    std::string Why;
    const std::string Root = TestSupport::DebianSamples(Sample.Package, {Sample.Folder + Sample.File}, Why);
    if (Root.empty())
      std::printf("%-26s skipped: %s\n", Sample.File, Why.c_str());
    else
      Ok = PrintQuality(FFmpeg, Sample.File, Root + "/" + Sample.Folder + Sample.File, Work) && Ok;
  }
  return Ok ? 0 : 1;
}
