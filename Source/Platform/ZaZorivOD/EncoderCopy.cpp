// A stream of an output copied packet for packet from its source: no decoder, no encoder. The packets
// keep their data, flags and time stamps (moved only by where the input starts on the time line); the
// stream ends at the output's length by decoding time, so that no packet that a later one refers to is
// dropped.
#include "Platform/ZaZorivOD/EncoderStreams.h"

namespace ZaZorivOD::Engine {

namespace {

class TCopiedStream final : public TOutputStream {
 public:
  TCopiedStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec, AVStream* Stream, TPacketWriter& Writer,
                const TCutWindow& Window)
      : TOutputStream(Lib, std::move(Codec), Stream, Writer, Window) {}

  void Frame(AVFrame*, int64_t) override {
    Fail("the stream " + std::to_string(FStream->index) + " is copied and takes packets, not decoded frames");
  }

  void Packet(AVPacket* Packet, int64_t Offset) override {
    if (FFinished) return;
    const AVRational Base = FCodec->time_base;
    const int64_t Shift = FLib.av_rescale_q(Offset, MicrosecondBase, Base);
    if (Packet->pts != AV_NOPTS_VALUE) Packet->pts += Shift;
    if (Packet->dts != AV_NOPTS_VALUE) Packet->dts += Shift;
    const int64_t Ts = Packet->dts != AV_NOPTS_VALUE ? Packet->dts : Packet->pts;
    if (Ts != AV_NOPTS_VALUE) {
      const int64_t Time = FLib.av_rescale_q(Ts, Base, MicrosecondBase);
      if (FWindow.Length > 0 && Time >= FWindow.Length) {
        FFinished = true;
        return;
      }
      const int64_t End =
          Time + FLib.av_rescale_q(std::max<int64_t>(Packet->duration, 0), Base, MicrosecondBase);
      FReached = std::max(FReached, End);
    }
    Packet->time_base = Base;
    FWriter.WritePacket(*this, Packet);
    ++FPackets;
  }

  void Flush() override {}
  bool Copies() const override { return true; }

  int64_t Reached() const override { return FReached; }
  int64_t TimelineEnd() const override { return FReached; }
  int64_t FramesEncoded() const override { return FPackets; }

 private:
  int64_t FReached = 0;  // microseconds: the end of the latest packet written
  int64_t FPackets = 0;
};

}  // namespace

std::unique_ptr<TOutputStream> NewCopiedStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                               AVStream* Stream, TPacketWriter& Writer,
                                               const TCutWindow& Window) {
  return std::make_unique<TCopiedStream>(Lib, std::move(Codec), Stream, Writer, Window);
}

}  // namespace ZaZorivOD::Engine
