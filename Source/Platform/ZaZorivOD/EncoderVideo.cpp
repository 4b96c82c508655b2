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
        ConstantRate(ConstantRate),
        Hook(Hook),
        FirstSlot(Slots.First),
        ToEncoder(Lib, SWS_BICUBIC),
        ToBitmap(Lib, SWS_BICUBIC),
        FromBitmap(Lib, SWS_BICUBIC),
        Last(NewFrame(Lib)),
        Held(NewFrame(Lib)) {
    const AVRational Base = FCodec->time_base;
    SlotLength = Lib.av_rescale_q(1, Base, MicrosecondBase);
    LimitSlot = Window.Length > 0 ? Lib.av_rescale_q_rnd(Window.Length, MicrosecondBase, Base, AV_ROUND_UP)
                                  : INT64_MAX;
    LimitSlot = std::min(LimitSlot, Slots.End);
    NextSlot = FirstSlot;
  }

  void Frame(AVFrame* In, int64_t Time) override {
    if (FFinished) return;
    FTimelineEnd = std::max(FTimelineEnd, Time + SlotLength);
    const int64_t Out = Time - Window.Start;
    const int64_t Slot =
        Out < 0 ? -1 : Lib.av_rescale_q_rnd(Out, MicrosecondBase, FCodec->time_base, AV_ROUND_NEAR_INF);
    if (Slot < FirstSlot) {
      // Before the output's (or chunk's) start; the last such frame is still on screen when it starts.
      Lib.av_frame_unref(Held.get());
      Check(Lib, Lib.av_frame_ref(Held.get(), In), "picture reference");
      return;
    }
    if (Slot >= LimitSlot) {
      FFinished = true;
      return;
    }
    if (!AnyFrame && Slot > FirstSlot && Held->buf[0]) {
      AVFrame* First = Convert(Held.get(), Lib.av_rescale_q(FirstSlot, FCodec->time_base, MicrosecondBase));
      EncodeAt(First, FirstSlot);
    }
    Lib.av_frame_unref(Held.get());
    if (AnyFrame && Slot < NextSlot) return;  // a second frame on the same slot
    AVFrame* Picture = Convert(In, Out);
    if (ConstantRate && AnyFrame)
      while (NextSlot < Slot) {  // the previous picture stays on screen
        Last->pts = NextSlot++;
        Encode(Last.get());
      }
    EncodeAt(Picture, Slot);
  }

  void Flush() override { Encode(nullptr); }

  int64_t Reached() const override {
    return AnyFrame ? Lib.av_rescale_q(NextSlot, FCodec->time_base, MicrosecondBase) : 0;
  }
  int64_t TimelineEnd() const override { return FTimelineEnd; }

 private:
  void EncodeAt(AVFrame* Picture, int64_t Slot) {
    Picture->pts = Slot;
    Picture->pict_type = AV_PICTURE_TYPE_NONE;  // the encoder chooses its own frame types
    Encode(Picture);
    NextSlot = Slot + 1;
    AnyFrame = true;
    if (ConstantRate) {
      Lib.av_frame_unref(Last.get());
      Check(Lib, Lib.av_frame_ref(Last.get(), Picture), "picture reference");
    }
  }

  // The frame to encode: In itself when it already has the encoder's size and format and no hook
  // changed it; else a converted copy.
  AVFrame* Convert(AVFrame* In, int64_t Out) {
    const int Width = FCodec->width, Height = FCodec->height;
    const auto Format = static_cast<AVPixelFormat>(In->format);
    if (Hook && *Hook && !HookStopped) {
      if (Bitmap.Width() != Width || Bitmap.Height() != Height) Bitmap.SetSize(Width, Height, 24);
      uint8_t* const Pixels[4] = {Bitmap.ScanLine(0), nullptr, nullptr, nullptr};
      const int Strides[4] = {Bitmap.Stride(), 0, 0, 0};
      Lib.sws_scale(Scaler(ToBitmap, In->width, In->height, Format, Width, Height, AV_PIX_FMT_BGR24),
                    In->data, In->linesize, 0, In->height, Pixels, Strides);
      const THookAnswer Answer = (*Hook)(Bitmap, HookFrames++, Out);
      HookStopped = Answer.Stop;
      if (Answer.Update) {
        AVFrame* Picture = NextPicture();
        Lib.sws_scale(Scaler(FromBitmap, Width, Height, AV_PIX_FMT_BGR24, Width, Height, FCodec->pix_fmt),
                      Pixels, Strides, 0, Height, Picture->data, Picture->linesize);
        return Picture;
      }
    }
    if (In->width == Width && In->height == Height && Format == FCodec->pix_fmt) return In;
    AVFrame* Picture = NextPicture();
    Lib.sws_scale(Scaler(ToEncoder, In->width, In->height, Format, Width, Height, FCodec->pix_fmt), In->data,
                  In->linesize, 0, In->height, Picture->data, Picture->linesize);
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
    TAVPtr<AVFrame>& P = Pictures[Turn ^= 1];
    if (!P) {
      P = NewFrame(Lib);
      P->format = FCodec->pix_fmt;
      P->width = FCodec->width;
      P->height = FCodec->height;
      Check(Lib, Lib.av_frame_get_buffer(P.get(), 0), "picture buffer");
    } else {
      Check(Lib, Lib.av_frame_make_writable(P.get()), "picture buffer");
    }
    return P.get();
  }

  const bool ConstantRate;
  const TVideoFrameHook* Hook;
  const int64_t FirstSlot;
  bool HookStopped = false;
  int64_t HookFrames = 0;
  Rtl::TBitmap Bitmap;
  TScaler ToEncoder, ToBitmap, FromBitmap;
  TAVPtr<AVFrame> Pictures[2];
  int Turn = 0;
  TAVPtr<AVFrame> Last;  // the picture encoded last, repeated to fill slots
  TAVPtr<AVFrame> Held;  // the last frame before the output's start
  int64_t SlotLength = 0;
  int64_t LimitSlot = INT64_MAX;
  int64_t NextSlot = 0;
  bool AnyFrame = false;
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
