// Disc targets: VCD, SVCD and DVD as FFmpeg's "-target" sets them up (muxer, codecs, frame size and
// rate of the norm, bit rates, GOP, rate control, packet size and mux rate). The norm and the display
// aspect come from the options or, with the value 2, from the source picture.
#include <cmath>

#include "Platform/ZaZorivOD/EncoderSettings.h"
#include "Platform/ZaZorivOD/EngineObjects.h"

namespace ZaZorivOD::Engine {

namespace {

enum class TNorm { Pal, Ntsc };

TNorm NormOf(int32_t Arg, const TSourceStream* Video) {
  if (Arg == 0) return TNorm::Pal;
  if (Arg == 1) return TNorm::Ntsc;
  if (Arg != 2)
    Fail("TargetArg1 " + std::to_string(Arg) + " is not a norm (0 PAL, 1 NTSC, 2 from the source)");
  if (!Video || Video->FrameRate.num <= 0 || Video->FrameRate.den <= 0) return TNorm::Pal;
  const double Rate = static_cast<double>(Video->FrameRate.num) / Video->FrameRate.den;
  // 25 and 50 frames per second are PAL; 30000/1001, 60000/1001 and film rates are NTSC.
  const double PalDistance = std::min(std::fabs(Rate - 25.0), std::fabs(Rate - 50.0));
  const double NtscDistance = std::min({std::fabs(Rate - 30000.0 / 1001), std::fabs(Rate - 60000.0 / 1001),
                                        std::fabs(Rate - 24000.0 / 1001), std::fabs(Rate - 24.0)});
  return PalDistance <= NtscDistance ? TNorm::Pal : TNorm::Ntsc;
}

AVRational AspectOf(int32_t Arg, const TSourceStream* Video) {
  if (Arg == 0) return {4, 3};
  if (Arg == 1) return {16, 9};
  if (Arg != 2)
    Fail("TargetArg2 " + std::to_string(Arg) + " is not an aspect (0 4:3, 1 16:9, 2 from the source)");
  if (!Video || Video->Width <= 0 || Video->Height <= 0) return {4, 3};
  double Shape = static_cast<double>(Video->Width) / Video->Height;
  if (Video->SampleAspect.num > 0 && Video->SampleAspect.den > 0)
    Shape *= static_cast<double>(Video->SampleAspect.num) / Video->SampleAspect.den;
  // Nearer to 16:9 than to 4:3 (the midpoint lies at about 1.555).
  return Shape >= (4.0 / 3 + 16.0 / 9) / 2 ? AVRational{16, 9} : AVRational{4, 3};
}

// One disc format's settings, for both norms.
struct TDisc {
  const char* Muxer;
  const char* VideoCodec;
  const char* AudioCodec;
  int Width;
  int PalHeight;
  int NtscHeight;
  int64_t VideoBitRate;
  int64_t MaxVideoBitRate;  // 0: a constant rate at VideoBitRate, and no other rate is taken (VCD)
  int64_t BufferSize;       // the decoder's video buffer, in bits
  bool ScanOffset;          // SVCD's scan-offset data in the picture
  int64_t AudioBitRate;
  int SampleRate;
  int MaxChannels;
  int PacketSize;
  int64_t MuxRate;  // 0: the muxer's own
  int64_t Preload;  // 0: the muxer's own
};

// TargetType 1, 2, 3. VCD's preload: the first packs hold padding only, the data starts at
// SCR 36000 + 3 * 1200 (of 90 kHz).
constexpr TDisc Discs[] = {
    {"vcd", "mpeg1video", "mp2", 352, 288, 240, 1150000, 0, 327680, false, 224000, 44100, 2, 2324, 1411200,
     440000},
    {"svcd", "mpeg2video", "mp2", 480, 576, 480, 2040000, 2516000, 1835008, true, 224000, 44100, 2, 2324, 0,
     0},
    {"dvd", "mpeg2video", "ac3", 720, 576, 480, 6000000, 9000000, 1835008, false, 448000, 48000, 6, 2048,
     10080000, 0},
};

}  // namespace

std::optional<TTarget> ResolveTarget(const TOutputOptions& Options, const TSourceStream* Video) {
  if (Options.TargetType == 0) return std::nullopt;
  if (Options.TargetType < 0 || Options.TargetType > 3)
    Fail("TargetType " + std::to_string(Options.TargetType) + " is not a target (1 VCD, 2 SVCD, 3 DVD)");
  const TDisc& Disc = Discs[Options.TargetType - 1];
  const bool Pal = NormOf(Options.TargetArg1, Video) == TNorm::Pal;
  TTarget T;
  T.DisplayAspect = AspectOf(Options.TargetArg2, Video);
  T.FrameRate = Pal ? AVRational{25, 1} : AVRational{30000, 1001};
  T.Muxer = Disc.Muxer;
  T.VideoCodec = Disc.VideoCodec;
  T.AudioCodec = Disc.AudioCodec;
  T.Width = Disc.Width;
  T.Height = Pal ? Disc.PalHeight : Disc.NtscHeight;
  T.FixedBitRates = Disc.MaxVideoBitRate == 0;
  T.VideoBitRate = Disc.VideoBitRate;
  T.MaxVideoBitRate = T.FixedBitRates ? Disc.VideoBitRate : Disc.MaxVideoBitRate;
  T.AudioBitRate = Disc.AudioBitRate;
  T.SampleRate = Disc.SampleRate;
  T.MaxChannels = Disc.MaxChannels;
  T.VideoOptions = {{"g", Pal ? "15" : "18"},
                    {"maxrate", std::to_string(T.MaxVideoBitRate)},
                    {"minrate", std::to_string(T.FixedBitRates ? Disc.VideoBitRate : 0)},
                    {"bufsize", std::to_string(Disc.BufferSize)}};
  if (Disc.ScanOffset) T.VideoOptions.emplace_back("scan_offset", "1");
  T.MuxerOptions = {{"packetsize", std::to_string(Disc.PacketSize)}};
  if (Disc.MuxRate > 0) T.MuxerOptions.emplace_back("muxrate", std::to_string(Disc.MuxRate));
  if (Disc.Preload > 0) T.MuxerOptions.emplace_back("preload", std::to_string(Disc.Preload));
  return T;
}

}  // namespace ZaZorivOD::Engine
