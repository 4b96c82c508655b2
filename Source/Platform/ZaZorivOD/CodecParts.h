// Internal to the pack: the per-stream FFmpeg parts that the decoder (TFFDecoder) and the engine both
// set up: a demuxer and a stream's decoder opened with their log lines bound to the job's logger, a
// resampler and a scaler kept while their input stays the same, and a channel layout that frees itself.
// Failures come back as FFmpeg error codes (or nullptr), so that each caller words them for its file.
#pragma once

#include <string>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/AVPtr.h"

namespace ZaZorivOD {

// An AVChannelLayout that owns what it holds (a layout of custom order owns memory).
class TChannelLayout {
 public:
  explicit TChannelLayout(const TAVLib& Lib) : FLib(&Lib) {}
  TChannelLayout(const TChannelLayout& Other);
  TChannelLayout& operator=(const TChannelLayout& Other);
  ~TChannelLayout() { FLib->av_channel_layout_uninit(&FLayout); }

  // A copy of From: an FFmpeg error code, >= 0 on success.
  int Assign(const AVChannelLayout& From);
  // From, except that a layout of unknown order (or none) becomes the usual one of its count.
  int AssignUsual(const AVChannelLayout& From);
  // The usual layout of Channels channels.
  void AssignDefault(int Channels);

  const AVChannelLayout& operator*() const { return FLayout; }
  const AVChannelLayout* Get() const { return &FLayout; }
  bool operator==(const AVChannelLayout& Other) const {
    return FLib->av_channel_layout_compare(&FLayout, &Other) == 0;
  }

 private:
  const TAVLib* FLib;
  AVChannelLayout FLayout{};
};

// Opens FileName with the demuxer Format (nullptr: probed) and the options in Options (those taken
// are removed). The context is bound to the calling job's logger before opening, so that what the
// demuxer says while it probes reaches that job. Interrupt, when given, is in place from the start:
// its callback can stop every read, the probing included. Strict, when given: damage the demuxer would
// read past is reported as an error, and what it logs at error level is noted in Strict, from the
// start. An FFmpeg error code, >= 0 on success.
int OpenDemuxer(const TAVLib& Lib, const std::string& FileName, const AVInputFormat* Format,
                AVDictionary** Options, TAVInputPtr& Demuxer, const AVIOInterruptCB* Interrupt = nullptr,
                TLogErrorWatch* Strict = nullptr);

// Threads of a picture decoder opened with PictureThreads 0: as many as the core budget gives.
int BudgetPictureThreads();

// An open decoder for Stream, bound to the calling job's logger; a picture decoder runs on
// PictureThreads threads (0: BudgetPictureThreads()). Strict, when given: damage the decoder
// would conceal is reported as an error instead, and what it logs at error level is noted in Strict.
// AVERROR_DECODER_NOT_FOUND when FFmpeg has none; else an FFmpeg error code, >= 0 on success.
int OpenStreamDecoder(const TAVLib& Lib, const AVStream* Stream, int PictureThreads,
                      TAVPtr<AVCodecContext>& Decoder, TLogErrorWatch* Strict = nullptr);

// Converts audio frames to one format (layout, sample format, rate), set up again when the frames'
// own format changes. The decoder (integer samples) and the engine (float samples) change channel counts
// alike: a mono source becomes stereo at full level on both front channels, so that it sounds as loud
// converted as alone (swresample's default spreads it at -3 dB); more channels come down to stereo with
// the usual coefficients at full level (centre and surrounds at -3 dB, LFE left out), never scaled down
// (swresample's default scales them down by about 7.7 dB for integer samples only, so a 5.1 file
// sounded quieter in a mix than in a merge).
class TResampler {
 public:
  TResampler(const TAVLib& Lib, const AVChannelLayout& Layout, AVSampleFormat Format, int Rate);

  // Whether Prepare was last called for frames of In's format.
  bool Fits(const AVFrame& In) const;
  // Sets up the conversion of frames shaped like In (drain Get() first: what it holds is dropped).
  // An FFmpeg error code, >= 0 on success.
  int Prepare(const AVFrame& In);
  // The conversion; nullptr when the frames already have the output's format (or before Prepare).
  SwrContext* Get() const { return FContext.get(); }
  // Forgets the input's format: the next frames need Prepare.
  void Reset();

 private:
  const TAVLib& FLib;
  TChannelLayout FOutLayout;
  const AVSampleFormat FOutFormat;
  const int FOutRate;
  TAVPtr<SwrContext> FContext;
  // The input Prepare was called for.
  int FInFormat = -1;
  int FInRate = 0;
  TChannelLayout FInLayout;
};

// A scaler kept while its source and destination stay the same, bound to the calling job's logger.
class TScaler {
 public:
  TScaler(const TAVLib& Lib, int Flags) : FLib(Lib), FFlags(Flags) {}

  // nullptr when swscale cannot convert between the two.
  SwsContext* Get(int SrcW, int SrcH, AVPixelFormat SrcFormat, int DstW, int DstH, AVPixelFormat DstFormat);

 private:
  const TAVLib& FLib;
  const int FFlags;
  TAVPtr<SwsContext> FContext;
  int FKey[6] = {};
};

}  // namespace ZaZorivOD
