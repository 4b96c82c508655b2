#include "Platform/ZaZorivOD/PictureFilter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"
#include "Platform/ZaZorivOD/FFLogger.h"

namespace ZaZorivOD {

TOrientation StreamOrientation(const TAVLib& Lib, const AVStream* Stream) {
  size_t Size = 0;
  const auto* Matrix =
      reinterpret_cast<const int32_t*>(Lib.av_stream_get_side_data(Stream, AV_PKT_DATA_DISPLAYMATRIX, &Size));
  if (!Matrix || Size < 9 * sizeof(int32_t)) return {};
  // The matrix maps a stored point (x, y), y downwards, to the shown one: x' = a x + c y, y' = b x + d y
  // (16.16 fixed point). A mirroring one (negative determinant) is a turn followed by x' = -x'.
  double A = Matrix[0] / 65536.0, B = Matrix[1] / 65536.0;
  const double C = Matrix[3] / 65536.0, D = Matrix[4] / 65536.0;
  TOrientation Orientation;
  Orientation.Mirrored = A * D - B * C < 0;
  if (Orientation.Mirrored) A = -A;
  if (A == 0 && B == 0) return {};
  // The turn of (1, 0), clockwise on the screen, to the nearest quarter.
  const double Degrees = std::atan2(B, A) * 180 / M_PI;
  Orientation.Rotation = ((static_cast<int32_t>(std::lround(Degrees / 90)) % 4 + 4) % 4) * 90;
  return Orientation;
}

TFieldOrder StreamFieldOrder(const AVCodecParameters& Parameters) {
  switch (Parameters.field_order) {
    case AV_FIELD_PROGRESSIVE:
      return foProgressive;
    case AV_FIELD_TT:
    case AV_FIELD_TB:
      return foTopFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
      return foBottomFirst;
    default:
      return foUnknown;
  }
}

TFieldOrder FrameFieldOrder(const AVFrame& Frame) {
  if (!Frame.interlaced_frame) return foProgressive;
  return Frame.top_field_first ? foTopFirst : foBottomFirst;
}

TFieldOrder FirstPictureFieldOrder(const TAVLib& Lib, const std::string& FileName,
                                   const AVInputFormat* Format, int Stream) {
  TAVInputPtr Demuxer(nullptr, TAVInputClose{&Lib});
  if (OpenDemuxer(Lib, FileName, Format, nullptr, Demuxer) < 0) return foUnknown;
  if (Lib.avformat_find_stream_info(Demuxer.get(), nullptr) < 0) return foUnknown;
  if (Stream < 0 || Stream >= static_cast<int>(Demuxer->nb_streams)) return foUnknown;
  for (unsigned I = 0; I < Demuxer->nb_streams; ++I)
    Demuxer->streams[I]->discard = static_cast<int>(I) == Stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  TAVPtr<AVCodecContext> Decoder;
  if (OpenStreamDecoder(Lib, Demuxer->streams[Stream], 1, Decoder) < 0) return foUnknown;
  TAVPtr<AVPacket> Packet(Lib.av_packet_alloc(), TAVFree{&Lib});
  TAVPtr<AVFrame> Frame(Lib.av_frame_alloc(), TAVFree{&Lib});
  if (!Packet || !Frame) return foUnknown;
  // A picture normally comes out within a few packets; a stream that gives none soon says nothing.
  for (int Packets = 0; Packets < 100; ++Packets) {
    if (Lib.av_read_frame(Demuxer.get(), Packet.get()) < 0) break;
    const bool Ours = Packet->stream_index == Stream;
    if (Ours) Lib.avcodec_send_packet(Decoder.get(), Packet.get());
    Lib.av_packet_unref(Packet.get());
    if (Ours && Lib.avcodec_receive_frame(Decoder.get(), Frame.get()) == 0) return FrameFieldOrder(*Frame);
  }
  Lib.avcodec_send_packet(Decoder.get(), nullptr);
  return Lib.avcodec_receive_frame(Decoder.get(), Frame.get()) == 0 ? FrameFieldOrder(*Frame) : foUnknown;
}

std::string TPictureSteps::Description() const {
  std::string Text;
  if (IsInterlaced(Fields))
    Text = std::string("deinterlaced (bwdif, ") + (Fields == foTopFirst ? "top" : "bottom") + " field first)";
  if (Orientation.Rotation != 0)
    Text += (Text.empty() ? "" : ", ") + std::string("turned ") + std::to_string(Orientation.Rotation) +
            " degrees clockwise";
  if (Orientation.Mirrored) Text += (Text.empty() ? "" : ", ") + std::string("mirrored");
  return Text;
}

namespace {

// The filters of Steps, in libavfilter's graph syntax.
std::string FilterChain(const TPictureSteps& Steps) {
  std::string Chain;
  const auto Add = [&](const std::string& Filter) { Chain += (Chain.empty() ? "" : ",") + Filter; };
  // Deinterlacing first: it needs the fields as they were recorded.
  if (IsInterlaced(Steps.Fields)) {
    const std::string Deinterlacer = Steps.Alone ? "estdif=mode=frame" : "bwdif=mode=send_frame";
    Add(Deinterlacer + (Steps.Fields == foTopFirst ? ":parity=tff" : ":parity=bff") + ":deint=all");
  }
  const TOrientation& O = Steps.Orientation;
  if (O.Rotation == 180 && O.Mirrored) return Chain.empty() ? "vflip" : Chain + ",vflip";
  if (O.Rotation == 90) Add("transpose=clock");
  if (O.Rotation == 180) Add("hflip,vflip");
  if (O.Rotation == 270) Add("transpose=cclock");
  if (O.Mirrored) Add("hflip");
  return Chain;
}

}  // namespace

int TPictureFilter::Build(const AVFrame& First) {
  FGraph = TAVPtr<AVFilterGraph>(FLib.avfilter_graph_alloc(), TAVFree{&FLib});
  if (!FGraph) return AVERROR(ENOMEM);
  BindLogContext(FGraph.get(), FF_Logger());
  // The step's own work is the pictures': one thread, as the decoder and encoder have the cores.
  FGraph->nb_threads = 1;
  const AVRational Aspect = First.sample_aspect_ratio.num > 0 ? First.sample_aspect_ratio : AVRational{1, 1};
  const std::string Args = "video_size=" + std::to_string(First.width) + "x" + std::to_string(First.height) +
                           ":pix_fmt=" + std::to_string(First.format) + ":time_base=1/" +
                           std::to_string(AV_TIME_BASE) + ":pixel_aspect=" + std::to_string(Aspect.num) +
                           "/" + std::to_string(Aspect.den);
  int Ret = FLib.avfilter_graph_create_filter(&FSource, FLib.avfilter_get_by_name("buffer"), "in",
                                              Args.c_str(), nullptr, FGraph.get());
  if (Ret < 0) return Ret;
  Ret = FLib.avfilter_graph_create_filter(&FSink, FLib.avfilter_get_by_name("buffersink"), "out", nullptr,
                                          nullptr, FGraph.get());
  if (Ret < 0) return Ret;
  // The chain's open ends: its input takes the source's output, its output feeds the sink.
  TAVPtr<AVFilterInOut> Outputs(FLib.avfilter_inout_alloc(), TAVFree{&FLib});
  TAVPtr<AVFilterInOut> Inputs(FLib.avfilter_inout_alloc(), TAVFree{&FLib});
  if (!Outputs || !Inputs) return AVERROR(ENOMEM);
  Outputs->name = static_cast<char*>(FLib.av_malloc(3));
  Inputs->name = static_cast<char*>(FLib.av_malloc(4));
  if (!Outputs->name || !Inputs->name) return AVERROR(ENOMEM);
  std::copy_n("in", 3, Outputs->name);
  std::copy_n("out", 4, Inputs->name);
  Outputs->filter_ctx = FSource;
  Inputs->filter_ctx = FSink;
  AVFilterInOut* InputsRaw = Inputs.release();
  AVFilterInOut* OutputsRaw = Outputs.release();
  Ret = FLib.avfilter_graph_parse_ptr(FGraph.get(), FilterChain(FSteps).c_str(), &InputsRaw, &OutputsRaw,
                                      nullptr);
  FLib.avfilter_inout_free(&InputsRaw);
  FLib.avfilter_inout_free(&OutputsRaw);
  if (Ret < 0) return Ret;
  Ret = FLib.avfilter_graph_config(FGraph.get(), nullptr);
  if (Ret < 0) return Ret;
  const int Key[5] = {First.width, First.height, First.format, Aspect.num, Aspect.den};
  std::copy(std::begin(Key), std::end(Key), std::begin(FKey));
  FEnded = false;
  return 0;
}

int TPictureFilter::Drain() {
  if (!FGraph) return 0;
  int Ret = FLib.av_buffersrc_add_frame_flags(FSource, nullptr, 0);
  while (Ret >= 0) {
    TAVPtr<AVFrame> Frame(FLib.av_frame_alloc(), TAVFree{&FLib});
    if (!Frame) return AVERROR(ENOMEM);
    Ret = Take(Frame.get());
    if (Ret >= 0) FDrained.push_back(std::move(Frame));
  }
  FGraph.reset();
  return Ret == AVERROR_EOF ? 0 : Ret;
}

int TPictureFilter::Send(AVFrame* Frame) {
  if (!Frame) {
    if (!FGraph || FEnded) return 0;
    FEnded = true;
    return FLib.av_buffersrc_add_frame_flags(FSource, nullptr, 0);
  }
  const AVRational Aspect =
      Frame->sample_aspect_ratio.num > 0 ? Frame->sample_aspect_ratio : AVRational{1, 1};
  const int Key[5] = {Frame->width, Frame->height, Frame->format, Aspect.num, Aspect.den};
  if (FGraph && !std::equal(std::begin(Key), std::end(Key), std::begin(FKey))) {
    if (const int Ret = Drain(); Ret < 0) return Ret;
  }
  if (!FGraph) {
    if (const int Ret = Build(*Frame); Ret < 0) return Ret;
  }
  return FLib.av_buffersrc_add_frame_flags(FSource, Frame, 0);
}

int TPictureFilter::Take(AVFrame* Out) {
  const int Ret = FLib.av_buffersink_get_frame(FSink, Out);
  if (Ret < 0) return Ret;
  if (Out->pts != AV_NOPTS_VALUE)
    Out->pts = FLib.av_rescale_q(Out->pts, FLib.av_buffersink_get_time_base(FSink), AV_TIME_BASE_Q);
  return Ret;
}

int TPictureFilter::Receive(AVFrame* Out) {
  if (!FDrained.empty()) {
    FLib.av_frame_move_ref(Out, FDrained.front().get());
    FDrained.pop_front();
    return 0;
  }
  if (!FGraph) return AVERROR(EAGAIN);
  return Take(Out);
}

}  // namespace ZaZorivOD
