// Internal to the engine: what an output's options and its source streams make of each encoder's
// settings, with the defaults a web publisher expects, and the constraints of the disc targets.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/EncoderInput.h"
#include "Platform/ZaZorivOD/FFOptions.h"

namespace ZaZorivOD::Engine {

using TNamedValues = std::vector<std::pair<std::string, std::string>>;

// VCD, SVCD or DVD (TargetType 1, 2, 3) with its norm (PAL or NTSC) and display aspect settled.
struct TTarget {
  std::string Muxer;
  std::string VideoCodec;
  std::string AudioCodec;
  int Width = 0;
  int Height = 0;
  AVRational FrameRate{25, 1};
  AVRational DisplayAspect{4, 3};
  int64_t VideoBitRate = 0;
  int64_t MaxVideoBitRate = 0;  // a bit rate asked for is taken when it stays within this
  int64_t AudioBitRate = 0;
  bool FixedBitRates = false;  // VCD: constant rates, nothing else is taken
  int SampleRate = 0;
  int MaxChannels = 2;
  TNamedValues VideoOptions;  // GOP, rate control
  TNamedValues MuxerOptions;  // packet size, mux rate, preload
};

// The target of Options (nullopt for TargetType 0); Video is the source's picture, when there is one.
// Throws EEngineError for an unknown TargetType or argument.
std::optional<TTarget> ResolveTarget(const TOutputOptions& Options, const TSourceStream* Video);

struct TVideoSettings {
  const AVCodec* Codec = nullptr;
  int Width = 0;
  int Height = 0;
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
  AVRational FrameRate{25, 1};
  AVRational SampleAspect{0, 1};
  int64_t BitRate = 0;   // 0: the encoder's own rate control (x264: constant quality)
  TNamedValues Options;  // encoder options by their FFmpeg names
};

struct TAudioSettings {
  const AVCodec* Codec = nullptr;
  int SampleRate = 0;
  AVChannelLayout Layout{};  // native order (owns no memory)
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  int64_t BitRate = 0;
  TNamedValues Options;
};

// The encoder a codec name (empty: Default, the container's) stands for; it must be of Type and the
// container must take it. Throws EEngineError otherwise.
const AVCodec* ChooseEncoder(const TAVLib& Lib, const AVOutputFormat* Format, AVMediaType Type,
                             const std::string& Name, AVCodecID Default);

// Throws EEngineError for settings that cannot be met (a bad frame size or rate text).
TVideoSettings ResolveVideo(const TAVLib& Lib, const AVOutputFormat* Format, const TOutputOptions& Options,
                            const TTarget* Target, const TSourceStream& Source);
TAudioSettings ResolveAudio(const TAVLib& Lib, const AVOutputFormat* Format, const TOutputOptions& Options,
                            const TTarget* Target, const TSourceStream& Source);

}  // namespace ZaZorivOD::Engine
