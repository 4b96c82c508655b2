// Encoder settings of an output: codecs (named, or the container's default), frame size and pixel
// format, frame rate, sample rate, channels, bit rates and presets, with web-ready defaults.
#include "Platform/ZaZorivOD/EncoderSettings.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/FFLogger.h"

namespace ZaZorivOD::Engine {

namespace {

std::string KindName(AVMediaType Type) {
  return Type == AVMEDIA_TYPE_VIDEO ? "video" : "audio";
}

// yuv420p wherever the encoder takes it (what browsers and players decode); else the source's
// format when the encoder takes that; else the encoder's first.
AVPixelFormat ChoosePixelFormat(const AVCodec* Codec, AVPixelFormat Source) {
  if (!Codec->pix_fmts) return Source != AV_PIX_FMT_NONE ? Source : AV_PIX_FMT_YUV420P;
  for (const AVPixelFormat* F = Codec->pix_fmts; *F != AV_PIX_FMT_NONE; ++F)
    if (*F == AV_PIX_FMT_YUV420P) return *F;
  for (const AVPixelFormat* F = Codec->pix_fmts; *F != AV_PIX_FMT_NONE; ++F)
    if (*F == Source) return *F;
  return Codec->pix_fmts[0];
}

// The eight rates of MPEG-1/2's frame_rate_code: what players take. (The encoders also list unofficial
// rates, which MPEG-1 refuses at normal compliance, and MPEG-2's extension rates.)
constexpr AVRational MpegRates[] = {{24000, 1001}, {24, 1},       {25, 1}, {30000, 1001}, {30, 1},
                                    {50, 1},       {60000, 1001}, {60, 1}, {0, 0}};

AVRational NearestRate(const AVCodec* Codec, AVRational Rate) {
  const bool Mpeg = Codec->id == AV_CODEC_ID_MPEG1VIDEO || Codec->id == AV_CODEC_ID_MPEG2VIDEO;
  const AVRational* Rates = Mpeg ? MpegRates : Codec->supported_framerates;
  if (!Rates) return Rate;
  const double Wanted = static_cast<double>(Rate.num) / Rate.den;
  AVRational Best = Rates[0];
  for (const AVRational* R = Rates; R->num; ++R)
    if (std::fabs(static_cast<double>(R->num) / R->den - Wanted) <
        std::fabs(static_cast<double>(Best.num) / Best.den - Wanted))
      Best = *R;
  return Best;
}

int NearestSampleRate(const AVCodec* Codec, int Rate) {
  if (!Codec->supported_samplerates) return Rate;
  int Best = Codec->supported_samplerates[0];
  for (const int* R = Codec->supported_samplerates; *R; ++R)
    if (std::abs(*R - Rate) < std::abs(Best - Rate)) Best = *R;
  return Best;
}

// "a, b or c": the words of a list as a sentence says them.
std::string OneOf(const std::vector<int>& Values) {
  std::string Text;
  for (size_t I = 0; I < Values.size(); ++I)
    Text += (I == 0 ? "" : I + 1 == Values.size() ? " or " : ", ") + std::to_string(Values[I]);
  return Text;
}

std::string SampleRatesOf(const AVCodec* Codec) {
  std::vector<int> Rates;
  for (const int* R = Codec->supported_samplerates; R && *R; ++R) Rates.push_back(*R);
  std::sort(Rates.begin(), Rates.end());
  return OneOf(Rates);
}

std::string ChannelCountsOf(const AVCodec* Codec) {
  std::vector<int> Counts;
  for (const AVChannelLayout* L = Codec->ch_layouts; L && L->nb_channels; ++L)
    Counts.push_back(L->nb_channels);
  std::sort(Counts.begin(), Counts.end());
  Counts.erase(std::unique(Counts.begin(), Counts.end()), Counts.end());
  return OneOf(Counts);
}

// The encoder's layout with Channels channels (the default one of that count when it has several);
// else its largest one below; else its first.
AVChannelLayout ChooseLayout(const TAVLib& Lib, const AVCodec* Codec, int Channels) {
  AVChannelLayout Default{};
  Lib.av_channel_layout_default(&Default, Channels);
  if (!Codec->ch_layouts) return Default;
  const AVChannelLayout* Same = nullptr;
  const AVChannelLayout* Below = nullptr;
  for (const AVChannelLayout* L = Codec->ch_layouts; L->nb_channels; ++L) {
    if (L->nb_channels == Channels) {
      if (!Same || Lib.av_channel_layout_compare(L, &Default) == 0) Same = L;
    } else if (L->nb_channels < Channels && (!Below || L->nb_channels > Below->nb_channels)) {
      Below = L;
    }
  }
  // Native-order layouts own no memory, so they are copied as they are.
  return Same ? *Same : Below ? *Below : Codec->ch_layouts[0];
}

AVSampleFormat ChooseSampleFormat(const AVCodec* Codec, AVSampleFormat Source) {
  if (!Codec->sample_fmts) return Source != AV_SAMPLE_FMT_NONE ? Source : AV_SAMPLE_FMT_S16;
  for (const AVSampleFormat* F = Codec->sample_fmts; *F != AV_SAMPLE_FMT_NONE; ++F)
    if (*F == Source) return *F;
  return Codec->sample_fmts[0];
}

// Whether the stream's frames come on average more than a tenth apart from the rate it is guessed at.
bool IsVariableRate(const TSourceStream& Source) {
  if (Source.AverageRate.num <= 0 || Source.AverageRate.den <= 0) return false;
  return std::fabs(av_q2d(Source.AverageRate) / av_q2d(Source.FrameRate) - 1) > 0.1;
}

bool IsX264(const AVCodec* Codec) {
  return std::string(Codec->name) == "libx264";
}
// "libx264-default" is x264's default preset; "libx264-<name>" and a plain name are x264 presets.
std::string X264Preset(const std::string& Preset) {
  std::string Name = Preset.rfind("libx264-", 0) == 0 ? Preset.substr(8) : Preset;
  return Name == "default" ? "medium" : Name;
}

}  // namespace

const AVCodec* ChooseEncoder(const TAVLib& Lib, const AVOutputFormat* Format, AVMediaType Type,
                             const std::string& Name, AVCodecID Default) {
  const AVCodec* Codec = nullptr;
  if (!Name.empty()) {
    Codec = Lib.avcodec_find_encoder_by_name(Name.c_str());
    if (!Codec && Name == "libsvtav1") {
      // An FFmpeg built without SVT-AV1 still encodes AV1 with libaom, much more slowly.
      Codec = Lib.avcodec_find_encoder_by_name("libaom-av1");
      if (Codec) FF_Logger()->Log(llWarning, "libsvtav1 is missing: AV1 is encoded by libaom-av1 instead");
    }
    if (!Codec)  // a codec name ("h264", "mp3") stands for its preferred encoder
      if (const AVCodecDescriptor* D = Lib.avcodec_descriptor_get_by_name(Name.c_str()))
        Codec = Lib.avcodec_find_encoder(D->id);
    if (!Codec) Fail("unknown " + KindName(Type) + " codec \"" + Name + "\"");
    if (Codec->type != Type) Fail("\"" + Name + "\" is not a " + KindName(Type) + " encoder");
    if (Codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL)
      if (const AVCodec* Mature = Lib.avcodec_find_encoder(Codec->id)) Codec = Mature;
  } else {
    if (Default != AV_CODEC_ID_NONE) Codec = Lib.avcodec_find_encoder(Default);
    if (!Codec)
      Fail("the format \"" + std::string(Format->name) + "\" has no default " + KindName(Type) + " encoder");
  }
  if (Lib.avformat_query_codec(Format, Codec->id, FF_COMPLIANCE_NORMAL) == 0)
    Fail("the format \"" + std::string(Format->name) + "\" does not take the codec \"" + Codec->name + "\"");
  return Codec;
}

TVideoSettings ResolveVideo(const TAVLib& Lib, const AVOutputFormat* Format, const TOutputOptions& Options,
                            const TTarget* Target, const TSourceStream& Source) {
  TVideoSettings S;
  S.Codec = ChooseEncoder(Lib, Format, AVMEDIA_TYPE_VIDEO, Target ? Target->VideoCodec : Options.VideoCodec,
                          Format->video_codec);
  S.Width = Source.Width;
  S.Height = Source.Height;
  if (Target) {
    S.Width = Target->Width;
    S.Height = Target->Height;
  } else if (!Options.FrameSize.empty()) {
    if (Lib.av_parse_video_size(&S.Width, &S.Height, Options.FrameSize.c_str()) < 0)
      Fail("\"" + Options.FrameSize + "\" is not a frame size (WxH)");
  }
  if (S.Width <= 0 || S.Height <= 0) Fail("the video has no frame size");

  S.PixelFormat = ChoosePixelFormat(S.Codec, Source.PixelFormat);
  if (const AVPixFmtDescriptor* D = Lib.av_pix_fmt_desc_get(S.PixelFormat)) {
    // Subsampled chroma needs whole chroma samples: an odd size is rounded down.
    const int Width = S.Width & ~((1 << D->log2_chroma_w) - 1);
    const int Height = S.Height & ~((1 << D->log2_chroma_h) - 1);
    if (Width <= 0 || Height <= 0) Fail("the frame size is too small for " + std::string(D->name));
    if (Width != S.Width || Height != S.Height)
      FF_Logger()->Log(llWarning, "frame size " + std::to_string(S.Width) + "x" + std::to_string(S.Height) +
                                      " rounded down to " + std::to_string(Width) + "x" +
                                      std::to_string(Height) + " for " + D->name);
    S.Width = Width;
    S.Height = Height;
  }

  if (Target) {
    S.FrameRate = Target->FrameRate;
  } else if (!Options.FrameRate.empty()) {
    if (Lib.av_parse_video_rate(&S.FrameRate, Options.FrameRate.c_str()) < 0 || S.FrameRate.num <= 0)
      Fail("\"" + Options.FrameRate + "\" is not a frame rate");
  } else if (Source.FrameRate.num > 0 && Source.FrameRate.den > 0) {
    S.FrameRate = Source.FrameRate;
    // A variable rate (a phone's) is guessed as its fastest; where the container needs a constant rate,
    // every slot of that rate would get a frame, repeated ones doubling the count. Such a stream is made
    // constant at its average rate instead; a container of variable rate keeps every frame as it is.
    if (!(Format->flags & AVFMT_VARIABLE_FPS) && IsVariableRate(Source)) S.FrameRate = Source.AverageRate;
  }
  S.FrameRate = NearestRate(S.Codec, S.FrameRate);

  if (Target) {
    S.SampleAspect = Lib.av_mul_q(Target->DisplayAspect, AVRational{S.Height, S.Width});
  } else if (S.Width == Source.Width && S.Height == Source.Height) {
    S.SampleAspect = Source.SampleAspect;
  }

  const double Fps = static_cast<double>(S.FrameRate.num) / S.FrameRate.den;
  if (Target) {
    const bool Taken =
        !Target->FixedBitRates && Options.VideoBitrate > 0 && Options.VideoBitrate <= Target->MaxVideoBitRate;
    S.BitRate = Taken ? Options.VideoBitrate : Target->VideoBitRate;
    S.Options = Target->VideoOptions;
  } else if (Options.VideoBitrate > 0) {
    S.BitRate = Options.VideoBitrate;
  } else if (!IsX264(S.Codec)) {
    // About a tenth of a bit per pixel; x264 keeps its constant-quality default instead.
    S.BitRate = std::max<int64_t>(100000, std::llround(S.Width * static_cast<double>(S.Height) * Fps / 10));
  }
  if (IsX264(S.Codec) && !Options.VideoPreset.empty())
    S.Options.emplace_back("preset", X264Preset(Options.VideoPreset));
  const std::string Name = S.Codec->name;
  if (Name == "libvpx") {
    // About twice libvpx's default speed for a small loss of quality.
    S.Options.emplace_back("deadline", "good");
    S.Options.emplace_back("cpu-used", "4");
  } else if (Name == "libvpx-vp9") {
    // Rows of a frame on several threads: without it VP9 keeps one core per tile column busy. Speed 1:
    // at speed 2 VP9 needs about a tenth more rate for the same picture, for a third less time, and
    // at speed 5 as much as x264. A key frame every 250 frames at most, as x264 places them: libvpx's
    // own 128 spends about a twentieth of the rate of steady footage on key frames.
    S.Options.emplace_back("deadline", "good");
    S.Options.emplace_back("cpu-used", "1");
    S.Options.emplace_back("row-mt", "1");
    S.Options.emplace_back("g", "250");
  } else if (Name == "libsvtav1") {
    // Preset 7 reaches x264's medium quality at about six tenths of its rate; preset 8 is faster but
    // needs two thirds of the rate.
    S.Options.emplace_back("preset", "7");
  } else if (Name == "libaom-av1") {
    S.Options.emplace_back("cpu-used", "6");
    S.Options.emplace_back("row-mt", "1");
  }
  return S;
}

TAudioSettings ResolveAudio(const TAVLib& Lib, const AVOutputFormat* Format, const TOutputOptions& Options,
                            const TTarget* Target, const TSourceStream& Source) {
  TAudioSettings S;
  S.Codec = ChooseEncoder(Lib, Format, AVMEDIA_TYPE_AUDIO, Target ? Target->AudioCodec : Options.AudioCodec,
                          Format->audio_codec);
  int Rate = Options.AudioSampleRate > 0 ? Options.AudioSampleRate : Source.SampleRate;
  if (Target) Rate = Target->SampleRate;
  S.SampleRate = NearestSampleRate(S.Codec, Rate > 0 ? Rate : 44100);

  int Channels = Options.AudioChannels > 0 ? Options.AudioChannels : Source.Channels;
  if (Channels <= 0) Channels = 2;
  if (Target) Channels = Target->FixedBitRates ? 2 : std::min(Channels, Target->MaxChannels);
  S.Layout = ChooseLayout(Lib, S.Codec, Channels);

  // The source's rate and channels may become the nearest the encoder takes, but a rate or a channel
  // count asked for is kept or refused: writing another one would change the output in silence.
  if (!Target && Options.AudioSampleRate > 0 && S.SampleRate != Options.AudioSampleRate)
    Fail("the audio encoder " + std::string(S.Codec->name) + " takes " + SampleRatesOf(S.Codec) +
         " Hz, not " + std::to_string(Options.AudioSampleRate) + " Hz");
  if (!Target && Options.AudioChannels > 0 && S.Layout.nb_channels != Options.AudioChannels)
    Fail("the audio encoder " + std::string(S.Codec->name) + " takes " + ChannelCountsOf(S.Codec) +
         " channels, not " + std::to_string(Options.AudioChannels));
  S.SampleFormat = ChooseSampleFormat(S.Codec, Source.SampleFormat);

  if (Target) {
    S.BitRate =
        !Target->FixedBitRates && Options.AudioBitrate > 0 ? Options.AudioBitrate : Target->AudioBitRate;
  } else if (Options.AudioBitrate > 0) {
    S.BitRate = Options.AudioBitrate;
  } else {
    S.BitRate = std::min<int64_t>(64000 * S.Layout.nb_channels, 384000);
  }
  return S;
}

}  // namespace ZaZorivOD::Engine
