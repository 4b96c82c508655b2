#include "Platform/ZaZorivOD/CodecParts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iterator>
#include <vector>

#include "Platform/ZaZorivOD/CoreBudget.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"
#include "Platform/ZaZorivOD/FFLogger.h"

namespace ZaZorivOD {

TChannelLayout::TChannelLayout(const TChannelLayout& Other) : FLib(Other.FLib) {
  if (Assign(Other.FLayout) < 0) throw std::bad_alloc();
}

TChannelLayout& TChannelLayout::operator=(const TChannelLayout& Other) {
  if (this != &Other && Assign(Other.FLayout) < 0) throw std::bad_alloc();
  return *this;
}

int TChannelLayout::Assign(const AVChannelLayout& From) {
  return FLib->av_channel_layout_copy(&FLayout, &From);  // uninits what FLayout held
}

int TChannelLayout::AssignUsual(const AVChannelLayout& From) {
  if (From.order != AV_CHANNEL_ORDER_UNSPEC && From.nb_channels > 0) return Assign(From);
  AssignDefault(std::max(From.nb_channels, 1));
  return 0;
}

void TChannelLayout::AssignDefault(int Channels) {
  FLib->av_channel_layout_uninit(&FLayout);
  FLib->av_channel_layout_default(&FLayout, Channels);
}

namespace {

// FFmpeg's own limit for frame and slice threads of a decoder.
constexpr int MaxDecoderThreads = 16;

}  // namespace

int BudgetPictureThreads() {
  return Engine::CodecThreads(MaxDecoderThreads);
}

int OpenDemuxer(const TAVLib& Lib, const std::string& FileName, const AVInputFormat* Format,
                AVDictionary** Options, TAVInputPtr& Demuxer, const AVIOInterruptCB* Interrupt,
                TLogErrorWatch* Strict) {
  AVFormatContext* Raw = Lib.avformat_alloc_context();
  if (!Raw) return AVERROR(ENOMEM);
  BindLogContext(Raw, FF_Logger());
  if (Interrupt) Raw->interrupt_callback = *Interrupt;
  if (Strict) {
    Raw->error_recognition |= AV_EF_EXPLODE;
    Strict->Watch(Raw);
  }
  const int Ret = Lib.avformat_open_input(&Raw, FileName.c_str(), Format, Options);
  if (Ret < 0) {
    UnbindLogContext(Raw);  // already freed by FFmpeg; only the binding is left
    return Ret;
  }
  Demuxer = TAVInputPtr(Raw, TAVInputClose{&Lib});
  return Ret;
}

int OpenStreamDecoder(const TAVLib& Lib, const AVStream* Stream, int PictureThreads,
                      TAVPtr<AVCodecContext>& Decoder, TLogErrorWatch* Strict) {
  const AVCodec* Codec = Lib.avcodec_find_decoder(Stream->codecpar->codec_id);
  if (!Codec) return AVERROR_DECODER_NOT_FOUND;
  TAVPtr<AVCodecContext> Context(Lib.avcodec_alloc_context3(Codec), TAVFree{&Lib});
  if (!Context) return AVERROR(ENOMEM);
  BindLogContext(Context.get(), FF_Logger());
  int Ret = Lib.avcodec_parameters_to_context(Context.get(), Stream->codecpar);
  if (Ret < 0) return Ret;
  Context->pkt_timebase = Stream->time_base;
  if (Stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
    Context->thread_count = PictureThreads > 0 ? PictureThreads : BudgetPictureThreads();
  if (Strict) {
    Context->err_recognition |= AV_EF_EXPLODE;  // before opening: frame threads copy it
    Strict->Watch(Context.get());
  }
  Ret = Lib.avcodec_open2(Context.get(), Codec, nullptr);
  // Some decoders refuse damaged set-up data with a bare -1, whose text would blame the file's
  // permissions; opening a decoder touches no file.
  if (Ret == AVERROR(EPERM)) return AVERROR_INVALIDDATA;
  if (Ret < 0) return Ret;
  Decoder = std::move(Context);
  return Ret;
}

TResampler::TResampler(const TAVLib& Lib, const AVChannelLayout& Layout, AVSampleFormat Format, int Rate)
    : FLib(Lib), FOutLayout(Lib), FOutFormat(Format), FOutRate(Rate), FInLayout(Lib) {
  if (FOutLayout.Assign(Layout) < 0) throw std::bad_alloc();
}

bool TResampler::Fits(const AVFrame& In) const {
  return In.format == FInFormat && In.sample_rate == FInRate && FInLayout == In.ch_layout;
}

void TResampler::Reset() {
  FContext.reset();
  FInFormat = -1;
}

namespace {

// Sets Resampler's matrix for the conversions the class comment names; nothing for others.
int SetChannelLevels(const TAVLib& Lib, SwrContext* Resampler, const AVChannelLayout& In,
                     const AVChannelLayout& Out) {
  const int Left = Lib.av_channel_layout_index_from_channel(&Out, AV_CHAN_FRONT_LEFT);
  const int Right = Lib.av_channel_layout_index_from_channel(&Out, AV_CHAN_FRONT_RIGHT);
  if (Left < 0 || Right < 0) return 0;
  if (In.nb_channels == 1) {
    std::vector<double> Matrix(Out.nb_channels, 0.0);
    Matrix[Left] = Matrix[Right] = 1.0;
    return Lib.swr_set_matrix(Resampler, Matrix.data(), 1);
  }
  if (In.nb_channels <= Out.nb_channels) return 0;
  // A maximum of INT_MAX keeps the coefficients as they are (1.0 would scale them to sum to 1).
  std::vector<double> Matrix(static_cast<size_t>(Out.nb_channels) * In.nb_channels, 0.0);
  const int Ret = Lib.swr_build_matrix2(&In, &Out, M_SQRT1_2, M_SQRT1_2, 0.0, INT_MAX, 1.0, Matrix.data(),
                                        In.nb_channels, AV_MATRIX_ENCODING_NONE, nullptr);
  if (Ret < 0) return Ret;
  return Lib.swr_set_matrix(Resampler, Matrix.data(), In.nb_channels);
}

}  // namespace

int TResampler::Prepare(const AVFrame& In) {
  Reset();
  int Ret = FInLayout.Assign(In.ch_layout);
  if (Ret < 0) return Ret;
  TChannelLayout Layout(FLib);
  Ret = Layout.AssignUsual(In.ch_layout);
  if (Ret < 0) return Ret;
  const auto Taken = [&] {
    FInFormat = In.format;
    FInRate = In.sample_rate;
    return 0;
  };
  if (In.format == FOutFormat && In.sample_rate == FOutRate && Layout == *FOutLayout) return Taken();
  SwrContext* Raw = nullptr;
  // swresample only reads the layouts (its prototype lacks the const).
  Ret = FLib.swr_alloc_set_opts2(&Raw, const_cast<AVChannelLayout*>(FOutLayout.Get()), FOutFormat, FOutRate,
                                 const_cast<AVChannelLayout*>(Layout.Get()),
                                 static_cast<AVSampleFormat>(In.format), In.sample_rate, 0, nullptr);
  TAVPtr<SwrContext> Swr(Raw, TAVFree{&FLib});
  if (Ret < 0) return Ret;
  BindLogContext(Raw, FF_Logger());
  Ret = SetChannelLevels(FLib, Raw, *Layout, *FOutLayout);
  if (Ret >= 0) Ret = FLib.swr_init(Raw);
  if (Ret < 0) return Ret;
  FContext = std::move(Swr);
  return Taken();
}

SwsContext* TScaler::Get(int SrcW, int SrcH, AVPixelFormat SrcFormat, int DstW, int DstH,
                         AVPixelFormat DstFormat) {
  const int NewKey[6] = {SrcW, SrcH, SrcFormat, DstW, DstH, DstFormat};
  if (FContext && std::equal(std::begin(FKey), std::end(FKey), std::begin(NewKey))) return FContext.get();
  FContext.reset();
  SwsContext* Raw =
      FLib.sws_getContext(SrcW, SrcH, SrcFormat, DstW, DstH, DstFormat, FFlags, nullptr, nullptr, nullptr);
  if (!Raw) return nullptr;
  FContext = TAVPtr<SwsContext>(Raw, TAVFree{&FLib});
  BindLogContext(Raw, FF_Logger());
  std::copy(std::begin(NewKey), std::end(NewKey), std::begin(FKey));
  return Raw;
}

}  // namespace ZaZorivOD
