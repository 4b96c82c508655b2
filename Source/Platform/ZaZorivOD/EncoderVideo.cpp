// The encoded picture of an output: frames placed on the output's frame slots (dropped when two fall
// on one slot; repeated to fill gaps where the container needs a constant rate), scaled and converted
// to the encoder's size and pixel format, and shown to the hook first when there is one.
#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/EncoderStreams.h"

namespace ZaZorivOD::Engine {

namespace {

class TVideoStream final : public TOutputStream {
 public:
  TVideoStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec, AVStream* Stream, TPacketWriter& Writer,
               const TCutWindow& Window, bool ConstantRate, const TVideoFrameHook* Hook, TSlotRange Slots)
      : TOutputStream(Lib, std::move(Codec), Stream, Writer, Window),
        FConstantRate(ConstantRate),
        FHook(Hook),
        FFirstSlot(std::max<int64_t>(Slots.First - Slots.WarmUp, 0)),
        FKeySlot(Slots.WarmUp > 0 ? Slots.First : -1),
        FToEncoder(Lib, SWS_BICUBIC),
        FToBitmap(Lib, SWS_BICUBIC),
        FFromBitmap(Lib, SWS_BICUBIC),
        FLast(NewFrame(Lib)),
        FHeld(NewFrame(Lib)) {
    const AVRational Base = FCodec->time_base;
    FSlotLength = Lib.av_rescale_q(1, Base, MicrosecondBase);
    FLimitSlot = Window.Length > 0 ? Lib.av_rescale_q_rnd(Window.Length, MicrosecondBase, Base, AV_ROUND_UP)
                                   : INT64_MAX;
    FLimitSlot = std::min(FLimitSlot, Slots.End);
    FNextSlot = FFirstSlot;
  }

  void Frame(AVFrame* In, int64_t Time) override {
    if (FFinished) return;
    FTimelineEnd = std::max(FTimelineEnd, Time + FSlotLength);
    const int64_t Out = Time - FWindow.Start;
    const int64_t Slot =
        Out < 0 ? -1 : FLib.av_rescale_q_rnd(Out, MicrosecondBase, FCodec->time_base, AV_ROUND_NEAR_INF);
    if (Slot < FFirstSlot) {
      // Before the output's (or chunk's) start; the last such frame is still on screen when it starts.
      FLib.av_frame_unref(FHeld.get());
      Check(FLib, FLib.av_frame_ref(FHeld.get(), In), "picture reference");
      return;
    }
    if (Slot >= FLimitSlot) {
      // The slots up to the limit (a chunk's end, where the next chunk takes over) keep the last picture
      // on screen, as between two frames.
      if (FConstantRate && FAnyFrame) RepeatLastUntil(FLimitSlot);
      FFinished = true;
      return;
    }
    if (!FAnyFrame && Slot > FFirstSlot && FHeld->buf[0]) {
      AVFrame* First =
          Convert(FHeld.get(), FLib.av_rescale_q(FFirstSlot, FCodec->time_base, MicrosecondBase));
      EncodeAt(First, FFirstSlot);
    }
    FLib.av_frame_unref(FHeld.get());
    if (FAnyFrame && Slot < FNextSlot) return;  // a second frame on the same slot
    AVFrame* Picture = Convert(In, Out);
    if (FConstantRate && FAnyFrame) RepeatLastUntil(Slot);  // the previous picture stays on screen
    EncodeAt(Picture, Slot);
  }

  void Flush() override { Encode(nullptr); }

  int64_t FramesEncoded() const override { return TOutputStream::FramesEncoded() - FWarmUpFrames; }

  int64_t Reached() const override {
    return FAnyFrame ? FLib.av_rescale_q(FNextSlot, FCodec->time_base, MicrosecondBase) : 0;
  }
  int64_t TimelineEnd() const override { return FTimelineEnd; }

 private:
  void RepeatLastUntil(int64_t Slot) {
    while (FNextSlot < Slot) Send(FLast.get(), FNextSlot++);
  }

  void EncodeAt(AVFrame* Picture, int64_t Slot) {
    Send(Picture, Slot);
    FNextSlot = Slot + 1;
    FAnyFrame = true;
    if (FConstantRate) {
      FLib.av_frame_unref(FLast.get());
      Check(FLib, FLib.av_frame_ref(FLast.get(), Picture), "picture reference");
    }
  }

  void Send(AVFrame* Picture, int64_t Slot) {
    Picture->pts = Slot;
    // The encoder chooses its own frame types, but for the key frame that ends a warm-up.
    Picture->pict_type = Slot == FKeySlot ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (Slot < FKeySlot) ++FWarmUpFrames;
    Encode(Picture);
  }

  // The frame to encode: In itself when it already has the encoder's size and format and no hook
  // changed it; else a converted copy.
  AVFrame* Convert(AVFrame* In, int64_t Out) {
    const int Width = FCodec->width, Height = FCodec->height;
    const auto Format = static_cast<AVPixelFormat>(In->format);
    if (FHook && *FHook && !FHookStopped) {
      if (FBitmap.Width() != Width || FBitmap.Height() != Height) FBitmap.SetSize(Width, Height, 24);
      uint8_t* const Pixels[4] = {FBitmap.ScanLine(0), nullptr, nullptr, nullptr};
      const int Strides[4] = {FBitmap.Stride(), 0, 0, 0};
      FLib.sws_scale(Scaler(FToBitmap, In->width, In->height, Format, Width, Height, AV_PIX_FMT_BGR24),
                     In->data, In->linesize, 0, In->height, Pixels, Strides);
      const THookAnswer Answer = (*FHook)(FBitmap, FHookFrames++, Out);
      FHookStopped = Answer.Stop;
      if (Answer.Update) {
        AVFrame* Picture = NextPicture();
        FLib.sws_scale(Scaler(FFromBitmap, Width, Height, AV_PIX_FMT_BGR24, Width, Height, FCodec->pix_fmt),
                       Pixels, Strides, 0, Height, Picture->data, Picture->linesize);
        return Picture;
      }
    }
    if (In->width == Width && In->height == Height && Format == FCodec->pix_fmt) return In;
    AVFrame* Picture = NextPicture();
    FLib.sws_scale(Scaler(FToEncoder, In->width, In->height, Format, Width, Height, FCodec->pix_fmt),
                   In->data, In->linesize, 0, In->height, Picture->data, Picture->linesize);
    return Picture;
  }

  SwsContext* Scaler(TScaler& Cache, int SrcW, int SrcH, AVPixelFormat SrcFormat, int DstW, int DstH,
                     AVPixelFormat DstFormat) {
    SwsContext* Context = Cache.Get(SrcW, SrcH, SrcFormat, DstW, DstH, DstFormat);
    if (!Context) Fail("cannot convert pictures of " + std::to_string(SrcW) + "x" + std::to_string(SrcH));
    return Context;
  }

  // Two pictures take turns, so the one kept for repeating is never written over.
  AVFrame* NextPicture() {
    TAVPtr<AVFrame>& P = FPictures[FTurn ^= 1];
    if (!P) {
      P = NewFrame(FLib);
      P->format = FCodec->pix_fmt;
      P->width = FCodec->width;
      P->height = FCodec->height;
      Check(FLib, FLib.av_frame_get_buffer(P.get(), 0), "picture buffer");
    } else {
      Check(FLib, FLib.av_frame_make_writable(P.get()), "picture buffer");
    }
    return P.get();
  }

  const bool FConstantRate;
  const TVideoFrameHook* FHook;
  const int64_t FFirstSlot;  // the first slot encoded
  const int64_t FKeySlot;    // the slot forced to a key frame after a warm-up; -1: none
  int64_t FWarmUpFrames = 0;
  bool FHookStopped = false;
  int64_t FHookFrames = 0;
  Rtl::TBitmap FBitmap;
  TScaler FToEncoder, FToBitmap, FFromBitmap;
  TAVPtr<AVFrame> FPictures[2];
  int FTurn = 0;
  TAVPtr<AVFrame> FLast;  // the picture encoded last, repeated to fill slots
  TAVPtr<AVFrame> FHeld;  // the last frame before the output's start
  int64_t FSlotLength = 0;
  int64_t FLimitSlot = INT64_MAX;
  int64_t FNextSlot = 0;
  bool FAnyFrame = false;
  int64_t FTimelineEnd = 0;
};

}  // namespace

std::unique_ptr<TOutputStream> NewVideoStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                              AVStream* Stream, TPacketWriter& Writer,
                                              const TCutWindow& Window, bool ConstantRate,
                                              const TVideoFrameHook* Hook, TSlotRange Slots) {
  return std::make_unique<TVideoStream>(Lib, std::move(Codec), Stream, Writer, Window, ConstantRate, Hook,
                                        Slots);
}

}  // namespace ZaZorivOD::Engine
