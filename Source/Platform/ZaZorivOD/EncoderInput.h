// Internal to the engine: one input of a task (a media file, or a wave-input adapter), opened and probed
// when the task is built, and read during the run as decoded frames on the input's own time line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ZaZorivOD/AVLib.h"
#include "Platform/ZaZorivOD/FFLogger.h"
#include "Platform/ZaZorivOD/FFOptions.h"
#include "Platform/ZaZorivOD/PictureFilter.h"

namespace ZaZorivOD::Engine {

// What the task builder needs to know of an input stream.
struct TSourceStream {
  int Index = -1;
  AVMediaType Type = AVMEDIA_TYPE_UNKNOWN;
  AVCodecID CodecId = AV_CODEC_ID_NONE;
  bool AttachedPicture = false;  // cover art, not a moving picture
  // video: the size and pixel shape of the picture as shown (its pictures arrive turned upright)
  int Width = 0;
  int Height = 0;
  AVPixelFormat PixelFormat = AV_PIX_FMT_NONE;
  AVRational FrameRate{0, 1};    // av_guess_frame_rate; 0/1 when unknown
  AVRational AverageRate{0, 1};  // frames over the stream's duration; 0/1 when unknown
  AVRational SampleAspect{0, 1};
  TPictureSteps Steps;  // what the input does to the pictures before it hands them on
  // audio
  int SampleRate = 0;
  int Channels = 0;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
};

// Receives the decoded frames of a run, pictures deinterlaced and upright (TPictureSteps). Time is
// microseconds on the input's time line: 0 is the input's StartTime; frames before it and after its
// TimeLength never arrive (audio frames are cut to the sample). The sink may take Frame's references
// (av_frame_move_ref). Reading may happen on a thread of its own, so the input reports through the sink
// what the job's logger is to hear.
class TFrameSink {
 public:
  virtual void InputFrame(int Stream, AVFrame* Frame, int64_t Time) = 0;
  // A packet of a copied stream (TEncoderInput::CopyStreams), as it was demuxed: its time stamps are in
  // Packet->time_base on the input's time line. The sink may take its references. A sink that takes
  // decoded frames only refuses it.
  virtual void InputPacket(int Stream, AVPacket* Packet);
  virtual void InputMessage(TLogLevel Level, const std::string& Text) = 0;

 protected:
  ~TFrameSink() = default;
};

// A packet of a stream as read without decoding it: where it shows (microseconds on the input's time
// line), its bytes, and whether a key frame starts with it.
struct TPacketMark {
  int64_t Time = 0;
  int64_t Bytes = 0;
  bool Key = false;
};

class TEncoderInput {
 public:
  TEncoderInput(const TAVLib& Lib, std::string Name, const TInputOptions& Options);
  virtual ~TEncoderInput() = default;
  TEncoderInput(const TEncoderInput&) = delete;
  TEncoderInput& operator=(const TEncoderInput&) = delete;

  const std::string& Name() const { return FName; }
  const std::vector<TSourceStream>& Streams() const { return FStreams; }
  // The stream a default selection takes of a kind; -1 when none (or ignored by the input's options).
  int DefaultStream(AVMediaType Type) const;
  // Whether the input's options ignore its streams of a kind ("vn=1", "an=1").
  bool Ignores(AVMediaType Type) const;
  // Whether Step may run on a thread other than the job's (a wave input calls the job's handler).
  virtual bool CanReadAhead() const = 0;
  // Whether a decoder exists for the stream; false with the reason in ErrMsg.
  virtual bool CanDecode(int Stream, std::string& ErrMsg) const = 0;
  // The demuxer's stream, for a stream that is copied packet for packet; nullptr when the input has no
  // packets to copy (a wave input) or is cut at its start (a copy begins at its source's beginning).
  virtual const AVStream* CopySource(int /*Stream*/) const { return nullptr; }
  // The streams of the next run that go on as packets, undecoded (InputPacket), instead of frames.
  void CopyStreams(std::vector<int> Streams) { FCopied = std::move(Streams); }
  // Microseconds this input gives after its own StartTime / TimeLength; 0 when unknown.
  int64_t Length() const;

  // The run: decode these streams (seeking to StartTime first), task index for the wave-input record.
  // Begin and End run on the job's thread.
  virtual void Begin(const std::vector<int>& Streams, int TaskIndex) = 0;
  // Reads and decodes the next piece and hands its frames to Sink; false once the input has ended
  // (its decoders drained). Throws EEngineError when the input cannot be read on.
  virtual bool Step(TFrameSink& Sink) = 0;
  // Input time line position reached by reading, for interleaving parallel inputs.
  int64_t Position() const { return FPosition; }
  // Frees the decoders after the run.
  virtual void End() = 0;
  // The same input opened again and read from Time (microseconds on this input's time line) on, its
  // pictures decoded on one thread: for a worker that reads a range of its own. Throws EEngineError.
  virtual std::unique_ptr<TEncoderInput> OpenAgainFrom(int64_t Time) const;
  // The packets of a stream within the input's StartTime and TimeLength, in file order, read from a
  // fresh opening without decoding (where the key frames are and how the bits spread over time); empty
  // when the input has no packets of its own. Throws EEngineError.
  virtual std::vector<TPacketMark> PacketMarks(int /*Stream*/) const { return {}; }

 protected:
  // Cuts a decoded frame to the input's StartTime and TimeLength and hands it on. Time is microseconds
  // from the input file's start. False when the stream has passed its TimeLength.
  bool Deliver(TFrameSink& Sink, int Stream, AVFrame* Frame, int64_t Time);

  const TAVLib& FLib;
  std::string FName;
  TInputOptions FOptions;
  std::vector<TSourceStream> FStreams;
  int64_t FDuration = 0;  // of the whole input, microseconds; 0 when unknown
  bool FIgnoreVideo = false;
  bool FIgnoreAudio = false;
  int64_t FPosition = INT64_MIN;
  std::vector<int> FCopied;  // streams whose packets are copied
};

// Opens FileName as Options say (a file, or with FileFormat "waveinput" a wave-input adapter). Throws
// EEngineError with the reason.
std::unique_ptr<TEncoderInput> OpenEncoderInput(const TAVLib& Lib, const std::string& FileName,
                                                const TInputOptions& Options);

// The wave-input kind of input (WaveInputSource.cpp).
std::unique_ptr<TEncoderInput> OpenWaveInput(const TAVLib& Lib, const std::string& Name,
                                             const TInputOptions& Options);

}  // namespace ZaZorivOD::Engine
