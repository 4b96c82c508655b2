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

}  // namespace

std::optional<TTarget> ResolveTarget(const TOutputOptions& Options, const TSourceStream* Video) {
  if (Options.TargetType == 0) return std::nullopt;
  if (Options.TargetType < 0 || Options.TargetType > 3)
    Fail("TargetType " + std::to_string(Options.TargetType) + " is not a target (1 VCD, 2 SVCD, 3 DVD)");
  const TNorm Norm = NormOf(Options.TargetArg1, Video);
  const bool Pal = Norm == TNorm::Pal;
  TTarget T;
  T.DisplayAspect = AspectOf(Options.TargetArg2, Video);
  T.FrameRate = Pal ? AVRational{25, 1} : AVRational{30000, 1001};
  const std::string Gop = Pal ? "15" : "18";
  switch (Options.TargetType) {
    case 1:
      T.Muxer = "vcd";
      T.VideoCodec = "mpeg1video";
      T.AudioCodec = "mp2";
      T.Width = 352;
      T.Height = Pal ? 288 : 240;
      T.VideoBitRate = T.MaxVideoBitRate = 1150000;
      T.AudioBitRate = 224000;
      T.FixedBitRates = true;
      T.SampleRate = 44100;
      T.MaxChannels = 2;
      T.VideoOptions = {{"g", Gop}, {"maxrate", "1150000"}, {"minrate", "1150000"}, {"bufsize", "327680"}};
      // The first packs hold padding only: the data starts at SCR 36000 + 3 * 1200 (of 90 kHz).
      T.MuxerOptions = {{"packetsize", "2324"}, {"muxrate", "1411200"}, {"preload", "440000"}};
      break;
    case 2:
      T.Muxer = "svcd";
      T.VideoCodec = "mpeg2video";
      T.AudioCodec = "mp2";
      T.Width = 480;
      T.Height = Pal ? 576 : 480;
      T.VideoBitRate = 2040000;
      T.MaxVideoBitRate = 2516000;
      T.AudioBitRate = 224000;
      T.SampleRate = 44100;
      T.MaxChannels = 2;
      T.VideoOptions = {
          {"g", Gop}, {"maxrate", "2516000"}, {"minrate", "0"}, {"bufsize", "1835008"}, {"scan_offset", "1"}};
      T.MuxerOptions = {{"packetsize", "2324"}};
      break;
    default:
      T.Muxer = "dvd";
      T.VideoCodec = "mpeg2video";
      T.AudioCodec = "ac3";
      T.Width = 720;
      T.Height = Pal ? 576 : 480;
      T.VideoBitRate = 6000000;
      T.MaxVideoBitRate = 9000000;
      T.AudioBitRate = 448000;
      T.SampleRate = 48000;
      T.MaxChannels = 6;
      T.VideoOptions = {{"g", Gop}, {"maxrate", "9000000"}, {"minrate", "0"}, {"bufsize", "1835008"}};
      T.MuxerOptions = {{"packetsize", "2048"}, {"muxrate", "10080000"}};
      break;
  }
  return T;
}

}  // namespace ZaZorivOD::Engine
