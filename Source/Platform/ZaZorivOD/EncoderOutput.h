// Internal to the engine: the output of a task. Built (and so checked) when the task's output is set:
// container, stream plan, encoders opened; the file itself is written under a temporary name beside
// it during the run and put in place by Commit, so a failed run leaves an earlier file as it was.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/ZaZorivOD/EncoderInput.h"
#include "Platform/ZaZorivOD/EncoderSettings.h"
#include "Platform/ZaZorivOD/EncoderStreams.h"
#include "Platform/ZaZorivOD/FFOptions.h"
#include "Platform/ZiVovarivo/FileGuards.h"

namespace ZaZorivOD::Engine {

// Input stream Stream of input Input feeds output stream Output.
struct TStreamRoute {
  int Input = 0;
  int Stream = 0;
  int Output = 0;
};

// The shortest chunk a plan makes: a key frame and a fresh rate control are a small share of it (see the
// quality tables of Bench/Transcode_bench).
constexpr int64_t MinChunkLength = 10 * AV_TIME_BASE;
// The longest: the finished chunks that wait for an earlier one are held as packets (peak memory, see the
// memory tables of Bench/Transcode_bench).
constexpr int64_t MaxChunkLength = 30 * AV_TIME_BASE;
// What an encoder that can be asked for a key frame sees before its chunk (and drops), so that its rate
// control starts the chunk where a single encoder would be.
constexpr int64_t ChunkWarmUp = 2 * AV_TIME_BASE;

class TEncoderOutput final : public TPacketWriter {
 public:
  // Throws EEngineError with the reason when the file or its settings are refused.
  TEncoderOutput(const TAVLib& Lib, const std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
                 const std::string& FileName, const TOutputOptions& Options);
  ~TEncoderOutput();
  TEncoderOutput(const TEncoderOutput&) = delete;
  TEncoderOutput& operator=(const TEncoderOutput&) = delete;

  const std::vector<TStreamRoute>& Routes() const { return FRoutes; }
  const std::vector<std::unique_ptr<TOutputStream>>& Streams() const { return FStreams; }
  bool JoinInputs() const { return FOptions.JoinInputs; }
  bool HookEnabled() const { return FOptions.HookEnabled; }
  const TCutWindow& Window() const { return FWindow; }
  // The hook the video stream calls during the run (empty: none).
  void SetVideoHook(TVideoFrameHook Hook) { FHook = std::move(Hook); }

  // Creates the file and writes the header.
  void Open();
  // Encodes what is pending, drains the encoders, writes the trailer and closes the file. After an
  // error the output is closed as far as it goes; the first error is thrown.
  void Finish();
  // Puts the finished file in place of the target; until then the target is as it was. An output that
  // is destroyed without Commit removes what it wrote.
  void Commit();
  // The file a run that holds it finished (Commit left it under its temporary name); empty otherwise.
  std::unique_ptr<ZiVovarivo::TAtomicFile> TakeHeldFile();
  // Bytes written to the file so far.
  int64_t BytesWritten() const;

  void WritePacket(TOutputStream& Stream, AVPacket* Packet) override;
  // Writes what the streams' workers have finished; whether every stream has caught up with Time
  // (TOutputStream::Pump).
  bool Pump(int64_t Time);

 private:
  // Source: the one input that feeds the stream; nullptr when several do.
  void AddStream(AVMediaType Type, const TVideoSettings& Video, const TAudioSettings& Audio,
                 const TEncoderInput* Source, int SourceStream);
  // A stream copied packet for packet from Source's stream (TEncoderInput::CopySource).
  void AddCopiedStream(const TEncoderInput& Source, int SourceStream);
  // Reserves the file (its temporary, unless the muxer writes its own files) and sets up the muxer.
  void CreateContext(const AVOutputFormat* Format);
  TAVPtr<AVCodecContext> OpenEncoder(AVMediaType Type, const TVideoSettings& Video,
                                     const TAudioSettings& Audio, int Threads) const;
  TAVPtr<AVCodecContext> OpenChunkEncoder(const TVideoSettings& Video, double RateScale) const;
  // Whether the video of Codec from Source is encoded in chunks.
  bool ChunksPay(const AVCodec* Codec, const TEncoderInput& Source) const;
  bool SameHeaders(const AVCodecContext* First, const TVideoSettings& Video, double RateScale) const;
  // Microseconds of output that Source's video gives within the output's window; 0 when unknown.
  int64_t VideoLength(const TEncoderInput& Source) const;

  // The name the muxer writes to: the temporary, or the target of a muxer that writes its own files.
  const std::string& WrittenName() const;

  const TAVLib& FLib;
  std::string FFileName;  // the target, as error texts name it
  std::unique_ptr<ZiVovarivo::TAtomicFile> FFile;
  TOutputOptions FOptions;
  TCutWindow FWindow;
  int64_t FChunkLength = -1;  // microseconds of every chunk (chunk_length); 0: serial; -1: planned
  TOutputContextPtr FContext;
  TDictionary FMuxerOptions;
  std::vector<TStreamRoute> FRoutes;
  std::vector<std::unique_ptr<TOutputStream>> FStreams;
  TVideoFrameHook FHook;
  bool FHeaderWritten = false;
  int64_t FFinalSize = 0;  // once the file is closed
};

}  // namespace ZaZorivOD::Engine
