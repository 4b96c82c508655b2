// What every encoded stream of an output shares: feeding its encoder and passing the packets on.
#include "Platform/ZaZorivOD/EncoderStreams.h"

namespace ZaZorivOD::Engine {

TOutputStream::TOutputStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec, AVStream* Stream,
                             TPacketWriter& Writer, const TCutWindow& Window)
    : Lib(Lib),
      FCodec(std::move(Codec)),
      FStream(Stream),
      Writer(Writer),
      Window(Window),
      Packet(NewPacket(Lib)) {}

void TOutputStream::Encode(const AVFrame* Frame) {
  if (Drained) return;
  const auto Failed = [&](int Ret) {
    Fail(std::string("encoding with ") + FCodec->codec->name + ": " + AVErrorText(Lib, Ret));
  };
  if (const int Ret = Lib.avcodec_send_frame(FCodec.get(), Frame); Ret < 0) Failed(Ret);
  if (Frame)
    ++FFramesEncoded;
  else
    Drained = true;
  for (;;) {
    const int Ret = Lib.avcodec_receive_packet(FCodec.get(), Packet.get());
    if (Ret == AVERROR(EAGAIN) || Ret == AVERROR_EOF) break;
    if (Ret < 0) Failed(Ret);
    Writer.WritePacket(*this, Packet.get());
    Lib.av_packet_unref(Packet.get());
  }
}

}  // namespace ZaZorivOD::Engine
