// Internal to the engine: one encoded stream of an output. It takes decoded frames on the task's time
// line (inputs joined one after another), cuts them to the output's StartTime and TimeLength, converts
// them to the encoder's format and hands the encoded packets to the muxer.
#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Rtl/Graphics.h"
#include "Platform/ZaZorivOD/EncoderInput.h"
#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/Loudness.h"

namespace ZaZorivOD::Engine {

class TOutputStream;

class TPacketWriter {
 public:
  virtual void WritePacket(TOutputStream& Stream, AVPacket* Packet) = 0;

 protected:
  ~TPacketWriter() = default;
};

// The part of the time line that goes into the output, microseconds.
struct TCutWindow {
  int64_t Start = 0;   // dropped before
  int64_t Length = 0;  // 0: no limit
};

class TOutputStream {
 public:
  TOutputStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec, AVStream* Stream, TPacketWriter& Writer,
                const TCutWindow& Window);
  virtual ~TOutputStream() = default;
  TOutputStream(const TOutputStream&) = delete;
  TOutputStream& operator=(const TOutputStream&) = delete;

  AVCodecContext* Codec() const { return FCodec.get(); }
  AVStream* Stream() const { return FStream; }
  AVMediaType Type() const { return FCodec->codec_type; }

  // A new input starts feeding this stream.
  virtual void BeginSource() {}
  // A decoded frame; Time is microseconds on the task's time line.
  virtual void Frame(AVFrame* Frame, int64_t Time) = 0;
  // A packet of a copied stream (time stamps in Packet->time_base on its input's time line), its input
  // starting at Offset microseconds of the task's time line. Only a copied stream takes packets.
  virtual void Packet(AVPacket* Packet, int64_t Offset);
  // The current input has no more frames for this stream.
  virtual void EndSource() {}
  // End of the run: encode what is pending and drain the encoder.
  virtual void Flush() = 0;

  // Whether the stream takes its source's packets as they are (Packet) instead of decoded frames.
  virtual bool Copies() const { return false; }
  // Whether the stream reads its source itself (a chunked video stream: its workers read their own
  // ranges), so that the run reads the input for the other streams only.
  virtual bool ReadsItsOwnSource() const { return false; }
  // Writes what the stream's workers have finished, in order. Whether the stream's output has caught
  // up with Time (output time the other streams have reached; INT64_MAX: the end): false after it
  // has waited a moment for its workers, so that the run can send its events before it asks again.
  virtual bool Pump(int64_t /*Time*/) { return true; }

  // The output's length has been reached; later frames are ignored.
  bool Finished() const { return FFinished; }
  // Output time produced so far, microseconds.
  virtual int64_t Reached() const = 0;
  // Time line consumed so far (where a joined input after this one starts), microseconds.
  virtual int64_t TimelineEnd() const = 0;
  // The loudness of what the stream has encoded (a sound stream; others have none).
  virtual TLoudness Loudness() const { return {}; }
  // Frames sent to the encoder(s) so far.
  virtual int64_t FramesEncoded() const { return FFramesEncoded; }

 protected:
  // Sends Frame (nullptr: end of stream) and writes every packet the encoder gives back.
  void Encode(const AVFrame* Frame);

  const TAVLib& FLib;
  TAVPtr<AVCodecContext> FCodec;
  AVStream* FStream;
  TPacketWriter& FWriter;
  TCutWindow FWindow;
  bool FFinished = false;

 private:
  TAVPtr<AVPacket> FPacket;
  int64_t FFramesEncoded = 0;
  bool FDrained = false;
};

// Called with every video frame before it is encoded, as a BGR24 bitmap of the output's size, its number
// and its output time (microseconds).
struct THookAnswer {
  bool Update = false;  // the bitmap was changed and is encoded in place of the frame
  bool Stop = false;    // no more calls for this run
};
using TVideoFrameHook = std::function<THookAnswer(Rtl::TBitmap& Bitmap, int64_t FrameNumber, int64_t Time)>;

// The frame slots (of the output's rate, from the output's start) that a video stream encodes; a chunk
// of the video is one such range, and the whole video is all slots.
struct TSlotRange {
  int64_t First = 0;
  int64_t End = INT64_MAX;  // past the last
  // Slots before First encoded beforehand so that the encoder's rate control has settled on the picture
  // when First comes, a forced key frame; their packets are the caller's to drop (pts < First).
  int64_t WarmUp = 0;
};

// ConstantRate: every frame slot of the output rate gets a frame (repeated or dropped as needed), for
// containers that store no time stamps of their own per frame. Frames before Slots.First (less its
// WarmUp) are not encoded, but the last of them is on screen at the first slot encoded when no frame
// falls on it. FramesEncoded counts the frames from Slots.First.
std::unique_ptr<TOutputStream> NewVideoStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                              AVStream* Stream, TPacketWriter& Writer,
                                              const TCutWindow& Window, bool ConstantRate,
                                              const TVideoFrameHook* Hook, TSlotRange Slots = {});

// How a video is encoded in chunks: where its pictures come from, how it is cut and how each chunk's
// encoder is made.
struct TChunkPlan {
  const TEncoderInput* Input = nullptr;  // the one input that feeds the video
  int Stream = -1;                       // its stream
  int64_t ChunkSlots = 0;        // frame slots of every chunk (the last one may be shorter); 0: planned
  int64_t MinSlots = 1;          // frame slots a planned chunk has at least
  int64_t MaxSlots = INT64_MAX;  // and at most
  int64_t Length = 0;            // microseconds of output the video will have
  int Workers = 1;               // workers at once at most (the budget may grant fewer)
  // A new encoder with the settings of the stream's own, on one thread, at RateScale times its bit rate.
  std::function<TAVPtr<AVCodecContext>(double RateScale)> NewEncoder;
  bool RatesMayDiffer = false;  // whether encoders of other bit rates write the same headers
  int64_t WarmUpSlots = 0;      // slots a chunk's encoder sees before its range (TSlotRange::WarmUp)
};

// One chunk of a video: its frame slots and its bit rate against the video's.
struct TPlannedChunk {
  TSlotRange Slots;
  double RateScale = 1;
};

// Chunks for Workers workers of a video of Slots frame slots of SlotTime microseconds, from its source's
// packets (Time on the output's time line): as many chunks as workers unless that makes them shorter
// than MinSlots (a key frame and a fresh rate control cost a chunk little only when it is long) or
// longer than MaxSlots (the finished chunks that wait for an earlier one are held as packets), each cut
// moved to the source's nearest key frame (a scene cut, most often) within a quarter chunk, and each
// chunk's rate following how many bits its stretch of the source takes against the whole, half and
// half with the average. The shares spend the video's bits exactly.
std::vector<TPlannedChunk> PlanChunks(const std::vector<TPacketMark>& Packets, int64_t Slots,
                                      int64_t SlotTime, int Workers, int64_t MinSlots, int64_t MaxSlots);
// Chunks of ChunkSlots slots each at the video's bit rate.
std::vector<TPlannedChunk> FixedChunks(int64_t Slots, int64_t ChunkSlots);

// A video stream encoded in key-frame-aligned chunks side by side, each by an encoder of its own on a
// worker drawn from the process's core budget; the packets are written in order, with continuous time
// stamps, under the headers already in Stream (each chunk's encoder must give the same). Codec holds the
// settings only (its time base): it need not be opened. Its workers read their ranges of the input
// themselves, each from a seek point a little before its range.
// Memory: at most Plan.Workers workers run at once, each holding its decoder's pictures (a one-thread
// decoder: about 8 of the source's) and its encoder's state (about 9 pictures for libtheora, 27 for
// VP8), about 24 MB and 48 MB a worker at 1280x720. Plan.Workers keeps the run within one and a half
// times what a serial encode holds (measured at 1280x720 on 15 cores, 5 Theora or 3 VP8 workers: peak
// resident memory 1.4x and 1.3x the serial run's at 30 s, the same at 10 min). A worker starts no
// further than twice the workers ahead of the chunk being written; finished chunks wait as packets
// (about 10 MB a planned chunk of 30 s at 720p). What the workers free goes back to the system as they
// end.
std::unique_ptr<TOutputStream> NewChunkedVideoStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                                     AVStream* Stream, TPacketWriter& Writer,
                                                     const TCutWindow& Window, bool ConstantRate,
                                                     TChunkPlan Plan);

// A stream copied packet for packet from its one source, cut where its decoding time reaches the
// output's length. Codec describes the stream (its type; its time base is the source stream's); it is
// not opened. Stream's parameters are the source's.
std::unique_ptr<TOutputStream> NewCopiedStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                               AVStream* Stream, TPacketWriter& Writer,
                                               const TCutWindow& Window);

// How a sound stream treats its samples besides encoding them (TOutputOptions' audio fields).
struct TSoundShaping {
  double Gain = 0;  // dB
  bool LimitPeaks = false;
  double PeakLimit = -1;  // dBTP
  int64_t Crossfade = 0;  // microseconds each new source overlaps the one before
};

// Measures the loudness of what it encodes.
std::unique_ptr<TOutputStream> NewAudioStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                              AVStream* Stream, TPacketWriter& Writer,
                                              const TCutWindow& Window, const TSoundShaping& Shaping);

}  // namespace ZaZorivOD::Engine
