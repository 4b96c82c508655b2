// What every encoded stream of an output shares: feeding its encoder and passing the packets on.
#include "Platform/ZaZorivOD/EncoderStreams.h"

namespace ZaZorivOD::Engine {

TOutputStream::TOutputStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec, AVStream* Stream,
                             TPacketWriter& Writer, const TCutWindow& Window)
    : FLib(Lib),
      FCodec(std::move(Codec)),
      FStream(Stream),
      FWriter(Writer),
      FWindow(Window),
      FPacket(NewPacket(Lib)) {}

void TOutputStream::Packet(AVPacket*, int64_t) {
  Fail("the stream " + std::to_string(FStream->index) + " is encoded and takes decoded frames, not packets");
}

void TOutputStream::Encode(const AVFrame* Frame) {
  if (FDrained) return;
  const auto Failed = [&](int Ret) {
    Fail(std::string("encoding with ") + FCodec->codec->name + ": " + AVErrorText(FLib, Ret));
  };
  if (const int Ret = FLib.avcodec_send_frame(FCodec.get(), Frame); Ret < 0) Failed(Ret);
  if (Frame)
    ++FFramesEncoded;
  else
    FDrained = true;
  for (;;) {
    const int Ret = FLib.avcodec_receive_packet(FCodec.get(), FPacket.get());
    if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) break;
    if (Ret < 0) Failed(Ret);
    FWriter.WritePacket(*this, FPacket.get());
    FLib.av_packet_unref(FPacket.get());
  }
}

}  // namespace ZaZorivOD::Engine
