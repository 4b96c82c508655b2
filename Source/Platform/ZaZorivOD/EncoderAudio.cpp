// The encoded sound of an output. Samples are counted, not timed: each input's first frame fixes where
// its samples start on the time line (a gap before it is filled with silence), and from there every
// sample follows the one before, through the resampler into a FIFO that cuts them into encoder frames.
// So joined inputs meet without gap or drift, and the output holds exactly the samples of its inputs
// (converted to the output's rate) within the output's StartTime and TimeLength.
#include <vector>

#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/EncoderStreams.h"

namespace ZaZorivOD::Engine {

namespace {

class TAudioStream final : public TOutputStream {
 public:
  TAudioStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec, AVStream* Stream, TPacketWriter& Writer,
               const TCutWindow& Window)
      : TOutputStream(Lib, std::move(Codec), Stream, Writer, Window),
        Rate(FCodec->sample_rate),
        Channels(FCodec->ch_layout.nb_channels),
        Planar(Lib.av_sample_fmt_is_planar(FCodec->sample_fmt)),
        SampleBytes(Lib.av_get_bytes_per_sample(FCodec->sample_fmt)),
        FrameSize(FCodec->frame_size > 0 ? FCodec->frame_size : 1024),
        Fifo(Own(Lib, Lib.av_audio_fifo_alloc(FCodec->sample_fmt, Channels, 2 * FrameSize))),
        EncoderFrame(NewFrame(Lib)),
        Converted(NewFrame(Lib)),
        Resampler(Lib, FCodec->ch_layout, FCodec->sample_fmt, Rate) {
    if (!Fifo) throw std::bad_alloc();
    StartSample = Lib.av_rescale(Window.Start, Rate, AV_TIME_BASE);
    EndSample =
        Window.Length > 0 ? StartSample + Lib.av_rescale(Window.Length, Rate, AV_TIME_BASE) : INT64_MAX;
    EncoderFrame->format = FCodec->sample_fmt;
    EncoderFrame->sample_rate = Rate;
    Check(Lib, Lib.av_channel_layout_copy(&EncoderFrame->ch_layout, &FCodec->ch_layout), "channel layout");
    EncoderFrame->nb_samples = FrameSize;
    Check(Lib, Lib.av_frame_get_buffer(EncoderFrame.get(), 0), "audio frame buffer");
  }

  void BeginSource() override { SourceStarts = true; }

  void Frame(AVFrame* In, int64_t Time) override {
    if (FFinished) return;
    if (SourceStarts) {
      SourceStarts = false;
      const int64_t At = Lib.av_rescale(Time, Rate, AV_TIME_BASE);
      if (!Started) {
        Position = At;
        Started = true;
      } else if (At > Position) {
        PushSilence(At - Position);
      }
    }
    if (!Resampler.Fits(*In)) {
      DrainResampler();
      Check(Lib, Resampler.Prepare(*In), "resampler");
    }
    if (!Resampler.Get()) {
      Push(In->extended_data, In->nb_samples);
    } else {
      const int Capacity = Lib.swr_get_out_samples(Resampler.Get(), In->nb_samples);
      Reserve(Capacity);
      const int Count = Lib.swr_convert(Resampler.Get(), Converted->extended_data, Capacity,
                                        const_cast<const uint8_t**>(In->extended_data), In->nb_samples);
      Check(Lib, Count, "resampling");
      Push(Converted->extended_data, Count);
    }
    EncodeFull(false);
  }

  void EndSource() override {
    DrainResampler();
    Resampler.Reset();
  }

  void Flush() override {
    EndSource();
    EncodeFull(true);
    Encode(nullptr);
  }

  int64_t Reached() const override { return NextPts > 0 ? Lib.av_rescale(NextPts, AV_TIME_BASE, Rate) : 0; }
  int64_t TimelineEnd() const override { return Lib.av_rescale(Position, AV_TIME_BASE, Rate); }

 private:
  // What the resampler still holds goes on to the FIFO.
  void DrainResampler() {
    if (!Resampler.Get()) return;
    for (;;) {
      const int Capacity = std::max(Lib.swr_get_out_samples(Resampler.Get(), 0), 0) + 32;
      Reserve(Capacity);
      const int Count = Lib.swr_convert(Resampler.Get(), Converted->extended_data, Capacity, nullptr, 0);
      Check(Lib, Count, "resampling");
      if (Count == 0) break;
      Push(Converted->extended_data, Count);
    }
  }

  void Reserve(int Samples) {
    if (Samples <= ConvertedCapacity) return;
    Lib.av_frame_unref(Converted.get());
    Converted->format = FCodec->sample_fmt;
    Converted->sample_rate = Rate;
    Check(Lib, Lib.av_channel_layout_copy(&Converted->ch_layout, &FCodec->ch_layout), "channel layout");
    Converted->nb_samples = Samples;
    Check(Lib, Lib.av_frame_get_buffer(Converted.get(), 0), "audio buffer");
    ConvertedCapacity = Samples;
  }

  // Count samples in the encoder's format continue the time line at Position; what lies within the
  // output's window goes into the FIFO.
  void Push(uint8_t* const* Data, int64_t Count) {
    const int64_t First = std::max(Position, StartSample);
    const int64_t Last = std::min(Position + Count, EndSample);
    if (Last > First) {
      if (NextPts < 0) NextPts = First - StartSample;
      const int64_t Skip = First - Position;
      std::vector<void*> Planes(Planar ? Channels : 1);
      for (size_t P = 0; P < Planes.size(); ++P)
        Planes[P] = Data[P] + Skip * SampleBytes * (Planar ? 1 : Channels);
      if (Lib.av_audio_fifo_write(Fifo.get(), Planes.data(), static_cast<int>(Last - First)) < Last - First)
        throw std::bad_alloc();
    }
    Position += Count;
    if (Position >= EndSample) FFinished = true;
  }

  void PushSilence(int64_t Count) {
    while (Count > 0 && !FFinished) {
      const int Piece = static_cast<int>(std::min<int64_t>(Count, 4096));
      Reserve(Piece);
      Lib.av_samples_set_silence(Converted->extended_data, 0, Piece, Channels, FCodec->sample_fmt);
      Push(Converted->extended_data, Piece);
      Count -= Piece;
    }
  }

  // Encodes whole frames from the FIFO; at the end also the rest (padded with silence for encoders
  // that take whole frames only).
  void EncodeFull(bool Final) {
    for (;;) {
      const int Available = Lib.av_audio_fifo_size(Fifo.get());
      if (Available == 0 || (Available < FrameSize && !Final)) return;
      const int Count = std::min(Available, FrameSize);
      Check(Lib, Lib.av_frame_make_writable(EncoderFrame.get()), "audio frame buffer");
      EncoderFrame->nb_samples = FrameSize;
      Lib.av_audio_fifo_read(Fifo.get(), reinterpret_cast<void**>(EncoderFrame->extended_data), Count);
      const bool Short =
          FCodec->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      if (Count < FrameSize) {
        if (Short)
          EncoderFrame->nb_samples = Count;
        else
          Lib.av_samples_set_silence(EncoderFrame->extended_data, Count, FrameSize - Count, Channels,
                                     FCodec->sample_fmt);
      }
      EncoderFrame->pts = NextPts;
      NextPts += EncoderFrame->nb_samples;
      Encode(EncoderFrame.get());
    }
  }

  const int Rate;
  const int Channels;
  const bool Planar;
  const int SampleBytes;
  const int FrameSize;
  TAVPtr<AVAudioFifo> Fifo;
  TAVPtr<AVFrame> EncoderFrame;
  TAVPtr<AVFrame> Converted;  // resampler output and silence
  int ConvertedCapacity = 0;
  TResampler Resampler;
  bool SourceStarts = false;
  bool Started = false;
  int64_t Position = 0;  // time line position of the next sample, in output samples
  int64_t StartSample = 0;
  int64_t EndSample = INT64_MAX;
  int64_t NextPts = -1;  // output time stamp of the FIFO's first sample; -1 before the first
};

}  // namespace

std::unique_ptr<TOutputStream> NewAudioStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                              AVStream* Stream, TPacketWriter& Writer,
                                              const TCutWindow& Window) {
  return std::make_unique<TAudioStream>(Lib, std::move(Codec), Stream, Writer, Window);
}

}  // namespace ZaZorivOD::Engine
