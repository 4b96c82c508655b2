// The encoded sound of an output. Samples are counted, not timed: each input's first frame fixes where
// its samples start on the time line (a gap before it is filled with silence), and from there every
// sample follows the one before, through the resampler into a FIFO that cuts them into encoder frames.
// So joined inputs meet without gap or drift, and the output holds exactly the samples of its inputs
// (converted to the output's rate) within the output's StartTime and TimeLength. What is encoded is
// measured for its loudness on the way into the encoder, by a meter on a thread of its own (its true
// peak's oversampling costs about as much as an MP3 encoder), which Flush waits for. A gain and a
// true-peak limiter, when asked for, work on the samples as they enter the FIFO (the limiter's
// look-ahead delays them a few milliseconds and gives the held ones back at the end, so that the count
// of samples stays). A joined source that crossfades starts that much before the end of the one before:
// the last samples of each source are held back until the next one begins and are faded out under its
// start at equal power.
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "Platform/ZaZorivOD/CodecParts.h"
#include "Platform/ZaZorivOD/EncoderStreams.h"
#include "Platform/ZaZorivOD/MeterThread.h"
#include "Platform/ZaZorivOD/SoundSamples.h"

namespace ZaZorivOD::Engine {

namespace {

class TAudioStream final : public TOutputStream {
 public:
  TAudioStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec, AVStream* Stream, TPacketWriter& Writer,
               const TCutWindow& Window, const TSoundShaping& Shaping)
      : TOutputStream(Lib, std::move(Codec), Stream, Writer, Window),
        FRate(FCodec->sample_rate),
        FChannels(FCodec->ch_layout.nb_channels),
        FPlanar(Lib.av_sample_fmt_is_planar(FCodec->sample_fmt)),
        FSampleBytes(Lib.av_get_bytes_per_sample(FCodec->sample_fmt)),
        FFrameSize(FCodec->frame_size > 0 ? FCodec->frame_size : 1024),
        FFifo(Own(Lib, Lib.av_audio_fifo_alloc(FCodec->sample_fmt, FChannels, 2 * FFrameSize))),
        FEncoderFrame(NewFrame(Lib)),
        FConverted(NewFrame(Lib)),
        FResampler(Lib, FCodec->ch_layout, FCodec->sample_fmt, FRate),
        FMeter(FChannels, FRate, ChannelRoles(FCodec->ch_layout)) {
    if (!FFifo) throw std::bad_alloc();
    if (Shaping.Gain != 0 || Shaping.LimitPeaks)
      FLimiter.emplace(FChannels, FRate, Shaping.Gain, Shaping.LimitPeaks ? Shaping.PeakLimit : HUGE_VAL);
    FCrossfade = Lib.av_rescale(Shaping.Crossfade, FRate, AV_TIME_BASE);
    FStartSample = Lib.av_rescale(Window.Start, FRate, AV_TIME_BASE);
    FEndSample =
        Window.Length > 0 ? FStartSample + Lib.av_rescale(Window.Length, FRate, AV_TIME_BASE) : INT64_MAX;
    FEncoderFrame->format = FCodec->sample_fmt;
    FEncoderFrame->sample_rate = FRate;
    Check(Lib, Lib.av_channel_layout_copy(&FEncoderFrame->ch_layout, &FCodec->ch_layout), "channel layout");
    FEncoderFrame->nb_samples = FFrameSize;
    Check(Lib, Lib.av_frame_get_buffer(FEncoderFrame.get(), 0), "audio frame buffer");
  }

  void BeginSource() override { FSourceStarts = true; }

  void Frame(AVFrame* In, int64_t Time) override {
    if (FFinished) return;
    if (FSourceStarts) {
      FSourceStarts = false;
      const int64_t At = FLib.av_rescale(Time, FRate, AV_TIME_BASE);
      if (!FStarted) {
        FPosition = At;
        FStarted = true;
      } else if (FCrossfade > 0) {
        // The held end of the source before fades out under this one's start.
        FFadeOut.swap(FTail);
        FTail.clear();
        FFadeAt = 0;
        FPosition -= static_cast<int64_t>(FFadeOut.size()) / FChannels;
      } else if (At > FPosition) {
        PushSilence(At - FPosition);
      }
    }
    if (!FResampler.Fits(*In)) {
      DrainResampler();
      Check(FLib, FResampler.Prepare(*In), "resampler");
    }
    if (!FResampler.Get()) {
      Push(In->extended_data, In->nb_samples);
    } else {
      const int Capacity = FLib.swr_get_out_samples(FResampler.Get(), In->nb_samples);
      Reserve(Capacity);
      const int Count = FLib.swr_convert(FResampler.Get(), FConverted->extended_data, Capacity,
                                         const_cast<const uint8_t**>(In->extended_data), In->nb_samples);
      Check(FLib, Count, "resampling");
      Push(FConverted->extended_data, Count);
    }
    EncodeFull(false);
  }

  void EndSource() override {
    DrainResampler();
    FResampler.Reset();
  }

  void Flush() override {
    EndSource();
    Shape(FTail.data(), static_cast<int64_t>(FTail.size()) / FChannels);
    FTail.clear();
    if (FLimiter) {
      FShaped.clear();
      FLimiter->Finish(FShaped);
      WriteFloats(FShaped.data(), static_cast<int64_t>(FShaped.size()) / FChannels);
    }
    EncodeFull(true);
    Encode(nullptr);
    FLoudness = FMeter.Finish();
  }

  int64_t Reached() const override {
    return FNextPts > 0 ? FLib.av_rescale(FNextPts, AV_TIME_BASE, FRate) : 0;
  }
  int64_t TimelineEnd() const override { return FLib.av_rescale(FPosition, AV_TIME_BASE, FRate); }
  TLoudness Loudness() const override { return FLoudness; }

 private:
  // What the resampler still holds goes on to the FIFO.
  void DrainResampler() {
    if (!FResampler.Get()) return;
    for (;;) {
      const int Capacity = std::max(FLib.swr_get_out_samples(FResampler.Get(), 0), 0) + 32;
      Reserve(Capacity);
      const int Count = FLib.swr_convert(FResampler.Get(), FConverted->extended_data, Capacity, nullptr, 0);
      Check(FLib, Count, "resampling");
      if (Count == 0) break;
      Push(FConverted->extended_data, Count);
    }
  }

  void Reserve(int Samples) {
    if (Samples <= FConvertedCapacity) return;
    FLib.av_frame_unref(FConverted.get());
    FConverted->format = FCodec->sample_fmt;
    FConverted->sample_rate = FRate;
    Check(FLib, FLib.av_channel_layout_copy(&FConverted->ch_layout, &FCodec->ch_layout), "channel layout");
    FConverted->nb_samples = Samples;
    Check(FLib, FLib.av_frame_get_buffer(FConverted.get(), 0), "audio buffer");
    FConvertedCapacity = Samples;
  }

  // Count samples in the encoder's format continue the time line at FPosition; what lies within the
  // output's window goes into the FIFO.
  void Push(uint8_t* const* Data, int64_t Count) {
    const int64_t First = std::max(FPosition, FStartSample);
    const int64_t Last = std::min(FPosition + Count, FEndSample);
    if (Last > First) {
      if (FNextPts < 0) FNextPts = First - FStartSample;
      const int64_t Skip = First - FPosition;
      std::vector<void*> Planes(FPlanar ? FChannels : 1);
      for (size_t P = 0; P < Planes.size(); ++P)
        Planes[P] = Data[P] + Skip * FSampleBytes * (FPlanar ? 1 : FChannels);
      Write(reinterpret_cast<uint8_t* const*>(Planes.data()), Last - First);
    }
    FPosition += Count;
    if (FPosition >= FEndSample) FFinished = true;
  }

  // Samples within the output's window go into the FIFO, through the crossfade and the limiter when
  // there are.
  void Write(uint8_t* const* Data, int64_t Count) {
    if (!FLimiter && FCrossfade == 0) {
      auto** Planes = reinterpret_cast<void**>(const_cast<uint8_t**>(Data));
      if (FLib.av_audio_fifo_write(FFifo.get(), Planes, static_cast<int>(Count)) < Count)
        throw std::bad_alloc();
      return;
    }
    FFloats.resize(static_cast<size_t>(Count * FChannels));
    ConvertSamples(FCodec->sample_fmt, FPlanar, Data, FChannels, Count, FFloats.data(), true);
    if (FCrossfade == 0) {
      Shape(FFloats.data(), Count);
      return;
    }
    // The start of a source blends with the end of the one before: out at cos, in at sin.
    const int64_t FadeFrames = static_cast<int64_t>(FFadeOut.size()) / FChannels;
    for (int64_t I = 0; I < Count && FFadeAt < FadeFrames; ++I, ++FFadeAt) {
      const double Angle = M_PI / 2 * (static_cast<double>(FFadeAt) + 0.5) / static_cast<double>(FadeFrames);
      const auto Out = static_cast<float>(std::cos(Angle)), In = static_cast<float>(std::sin(Angle));
      for (int C = 0; C < FChannels; ++C) {
        float& Sample = FFloats[static_cast<size_t>(I * FChannels + C)];
        Sample = FFadeOut[static_cast<size_t>(FFadeAt * FChannels + C)] * Out + Sample * In;
      }
    }
    // The last FCrossfade frames wait for the next source (or the end).
    FTail.insert(FTail.end(), FFloats.begin(), FFloats.end());
    const int64_t Ready = static_cast<int64_t>(FTail.size()) / FChannels - FCrossfade;
    if (Ready <= 0) return;
    Shape(FTail.data(), Ready);
    FTail.erase(FTail.begin(), FTail.begin() + Ready * FChannels);
  }

  // Frames on their way into the FIFO, through the limiter when there is one.
  void Shape(const float* Samples, int64_t Frames) {
    if (!FLimiter) return WriteFloats(Samples, Frames);
    FShaped.clear();
    FLimiter->Process(Samples, Frames, FShaped);
    WriteFloats(FShaped.data(), static_cast<int64_t>(FShaped.size()) / FChannels);
  }

  // Float frames through the scratch frame into the FIFO.
  void WriteFloats(const float* Samples, int64_t Count) {
    for (int64_t Done = 0; Done < Count;) {
      const int Piece = static_cast<int>(std::min<int64_t>(Count - Done, 4096));
      Reserve(Piece);
      ConvertSamples(FCodec->sample_fmt, FPlanar, FConverted->extended_data, FChannels, Piece,
                     const_cast<float*>(Samples) + Done * FChannels, false);
      auto** Planes = reinterpret_cast<void**>(FConverted->extended_data);
      if (FLib.av_audio_fifo_write(FFifo.get(), Planes, Piece) < Piece) throw std::bad_alloc();
      Done += Piece;
    }
  }

  void PushSilence(int64_t Count) {
    while (Count > 0 && !FFinished) {
      const int Piece = static_cast<int>(std::min<int64_t>(Count, 4096));
      Reserve(Piece);
      FLib.av_samples_set_silence(FConverted->extended_data, 0, Piece, FChannels, FCodec->sample_fmt);
      Push(FConverted->extended_data, Piece);
      Count -= Piece;
    }
  }

  // Encodes whole frames from the FIFO; at the end also the rest (padded with silence for encoders
  // that take whole frames only).
  void EncodeFull(bool Final) {
    for (;;) {
      const int Available = FLib.av_audio_fifo_size(FFifo.get());
      if (Available == 0 || (Available < FFrameSize && !Final)) return;
      const int Count = std::min(Available, FFrameSize);
      Check(FLib, FLib.av_frame_make_writable(FEncoderFrame.get()), "audio frame buffer");
      FEncoderFrame->nb_samples = FFrameSize;
      FLib.av_audio_fifo_read(FFifo.get(), reinterpret_cast<void**>(FEncoderFrame->extended_data), Count);
      const bool Short =
          FCodec->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      if (Count < FFrameSize) {
        if (Short)
          FEncoderFrame->nb_samples = Count;
        else
          FLib.av_samples_set_silence(FEncoderFrame->extended_data, Count, FFrameSize - Count, FChannels,
                                      FCodec->sample_fmt);
      }
      FFloats.resize(static_cast<size_t>(Count * FChannels));
      ConvertSamples(FCodec->sample_fmt, FPlanar, FEncoderFrame->extended_data, FChannels, Count,
                     FFloats.data(), true);
      FMeter.Add(FFloats.data(), Count);
      FEncoderFrame->pts = FNextPts;
      FNextPts += FEncoderFrame->nb_samples;
      Encode(FEncoderFrame.get());
    }
  }

  const int FRate;
  const int FChannels;
  const bool FPlanar;
  const int FSampleBytes;
  const int FFrameSize;
  TAVPtr<AVAudioFifo> FFifo;
  TAVPtr<AVFrame> FEncoderFrame;
  TAVPtr<AVFrame> FConverted;  // resampler output and silence
  int FConvertedCapacity = 0;
  TResampler FResampler;
  bool FSourceStarts = false;
  bool FStarted = false;
  int64_t FPosition = 0;  // time line position of the next sample, in output samples
  int64_t FStartSample = 0;
  int64_t FEndSample = INT64_MAX;
  int64_t FNextPts = -1;  // output time stamp of the FIFO's first sample; -1 before the first
  TMeterThread FMeter;
  TLoudness FLoudness;  // once flushed
  std::optional<TPeakLimiter> FLimiter;
  std::vector<float> FFloats;   // samples on their way to the meter or the limiter
  std::vector<float> FShaped;   // what left the limiter
  int64_t FCrossfade = 0;       // frames each joined source overlaps the one before
  std::vector<float> FTail;     // the source's last frames, held for the next one's crossfade
  std::vector<float> FFadeOut;  // the source before's end, fading out under this one's start
  int64_t FFadeAt = 0;          // frames of FFadeOut blended so far
};

}  // namespace

std::unique_ptr<TOutputStream> NewAudioStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                              AVStream* Stream, TPacketWriter& Writer,
                                              const TCutWindow& Window, const TSoundShaping& Shaping) {
  return std::make_unique<TAudioStream>(Lib, std::move(Codec), Stream, Writer, Window, Shaping);
}

}  // namespace ZaZorivOD::Engine
