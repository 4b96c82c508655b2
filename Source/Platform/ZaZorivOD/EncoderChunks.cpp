// The chunked picture of an output: the video's frame slots cut into chunks, each encoded by a worker
// with an encoder of its own while the job's thread reads and encodes the sound; the job's thread
// writes the chunks' packets in order as they come.
//
// Threads: the job's thread owns the stream and the chunk list, starts a worker for each core the
// budget grants, writes and joins. A worker owns its input, decoder and encoder; it shares with the
// job's thread only its chunk's result (packets, error, done), under FMutex, and its progress
// counters, which are atomic.
//
// Each worker reads its own range: it opens the input again and seeks to a little before its first
// slot. Decoding once on the job's thread and handing the pictures out would hold every picture of
// every chunk that waits for a core (hundreds of megabytes at 720p), where a worker that seeks holds
// a few; the price is decoding from the key frame before each chunk, small against the encoding
// (a 720p H.264 decoder on one core runs more than ten times as fast as Theora).
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/ZaZorivOD/CoreBudget.h"
#include "Platform/ZaZorivOD/EncoderStreams.h"
#include "Platform/ZaZorivOD/FFLogger.h"

namespace ZaZorivOD::Engine {

namespace {

// How far before its range a worker starts reading, so that the picture on screen at its first slot
// is the serial path's.
constexpr int64_t ReadLead = 1000000;

// Gives the pages that a worker's decoder and encoder freed back to the system. The workers' threads
// come and go with the chunks and reuse the C library's heaps, where the packets that the job's thread
// frees later sit between the freed pictures; without this the heaps grow with the length of the run
// (measured: a third more at 4 workers after 150 s of 720p). Only where that library's allocator is
// the process's: under another one (a sanitizer's, a host's own) its heaps are not in use, and asking
// it to trim them would set them up from a worker thread.
void ReleaseFreedMemory() {
#ifdef __GLIBC__
  // Which allocator the process uses is settled before any worker runs: ask once.
  static const bool CLibraryAllocates = [] {
    void* CLibrary = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!CLibrary) return false;
    const bool Allocates = dlsym(CLibrary, "malloc") == dlsym(RTLD_DEFAULT, "malloc");
    dlclose(CLibrary);
    return Allocates;
  }();
  if (CLibraryAllocates) malloc_trim(0);
#endif
}

struct TChunk {
  TSlotRange Slots;
  double RateScale = 1;
  std::thread Worker;
  // Under the stream's FMutex:
  std::vector<TAVPtr<AVPacket>> Packets;
  bool Done = false;
  // Progress, read by the job's thread at any time.
  std::atomic<int64_t> Frames{0};
  std::atomic<int64_t> Covered{0};  // microseconds of output encoded
};

class TChunkedVideoStream final : public TOutputStream {
 public:
  TChunkedVideoStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec, AVStream* Stream,
                      TPacketWriter& Writer, const TCutWindow& Window, bool ConstantRate, TChunkPlan Plan)
      : TOutputStream(Lib, std::move(Codec), Stream, Writer, Window),
        FConstantRate(ConstantRate),
        FPlan(std::move(Plan)) {}

  ~TChunkedVideoStream() override { Stop(); }

  bool ReadsItsOwnSource() const override { return true; }
  void Frame(AVFrame*, int64_t) override {}

  // Time: where the other streams are. The pictures are written no further than that, so that the
  // container's pages stay in time order (Ogg's muxer writes a page of one stream before it knows
  // where the other's page in progress will end); the other streams are read no further ahead of the
  // chunks finished than a chunk's length.
  bool Pump(int64_t Time) override {
    if (FChunks.empty()) MakeChunks();
    JoinEnded();
    StartWorkers();
    WriteReady(Time);
    if (CaughtUp(Time)) return true;
    {
      // A moment for the workers; the run sends its events meanwhile.
      std::unique_lock<std::mutex> Lock(FMutex);
      const size_t Seen = FDoneCount;
      FChunkDone.wait_for(Lock, std::chrono::milliseconds(20),
                          [&] { return FDoneCount != Seen || !FFirstError.empty(); });
    }
    JoinEnded();
    StartWorkers();
    WriteReady(Time);
    return CaughtUp(Time);
  }

  // Called only once a run is complete, when every chunk is written. A run that fails or is stopped
  // never finishes its output: the destructor stops the workers, and the output's temporary goes.
  void Flush() override { Stop(); }

  int64_t Reached() const override {
    int64_t Time = 0;
    for (const auto& C : FChunks) Time += C->Covered.load();
    return std::min(Time, FPlan.Length);
  }
  int64_t TimelineEnd() const override { return FWindow.Start + Reached(); }
  int64_t FramesEncoded() const override {
    int64_t Frames = 0;
    for (const auto& C : FChunks) Frames += C->Frames.load();
    return Frames;
  }

 private:
  // Packets of a worker's encoder, kept for the job's thread.
  class TChunkWriter final : public TPacketWriter {
   public:
    // First: the chunk's first slot; the packets of its warm-up, before it, are dropped.
    TChunkWriter(const TAVLib& Lib, int64_t First) : FLib(Lib), FFirst(First) {}
    void WritePacket(TOutputStream&, AVPacket* Packet) override {
      if (Packet->pts != AV_NOPTS_VALUE && Packet->pts < FFirst) return;
      TAVPtr<AVPacket> Copy = NewPacket(FLib);
      FLib.av_packet_move_ref(Copy.get(), Packet);
      Packets.push_back(std::move(Copy));
    }
    std::vector<TAVPtr<AVPacket>> Packets;

   private:
    const TAVLib& FLib;
    const int64_t FFirst;
  };

  // Feeds a worker's pictures to its chunk's stream, on the task's time line.
  class TChunkSink final : public TFrameSink {
   public:
    TChunkSink(TOutputStream& Stream, TChunk& Chunk, int64_t Offset, int64_t FirstTime,
               const std::atomic<bool>& Stopping)
        : FStream(Stream), FChunk(Chunk), FOffset(Offset), FFirstTime(FirstTime), FStopping(Stopping) {}
    void InputFrame(int, AVFrame* Frame, int64_t Time) override {
      if (FStopping) throw TStopped();
      FStream.Frame(Frame, FOffset + Time);
      // Never less than counted before: a chunk encoded again counts its frames again.
      FChunk.Frames = std::max(FChunk.Frames.load(), FStream.FramesEncoded());
      FChunk.Covered = std::max<int64_t>(FStream.Reached() - FFirstTime, 0);
    }
    void InputMessage(TLogLevel Level, const std::string& Text) override { FF_Logger()->Log(Level, Text); }
    struct TStopped {};

   private:
    TOutputStream& FStream;
    TChunk& FChunk;
    const int64_t FOffset;
    const int64_t FFirstTime;
    const std::atomic<bool>& FStopping;
  };

  // The chunks, planned from the source's packets unless their length is fixed; read at the start of the
  // run, on the job's thread (a read without decoding: a few hundred milliseconds for ten minutes of
  // 720p), so that building the task stays quick.
  void MakeChunks() {
    const int64_t Slots = std::max<int64_t>(
        FLib.av_rescale_q_rnd(FPlan.Length, MicrosecondBase, FCodec->time_base, AV_ROUND_UP), 1);
    std::vector<TPlannedChunk> Planned;
    if (FPlan.ChunkSlots > 0) {
      Planned = FixedChunks(Slots, FPlan.ChunkSlots);
    } else {
      std::vector<TPacketMark> Marks = FPlan.Input->PacketMarks(FPlan.Stream);
      for (TPacketMark& M : Marks) M.Time -= FWindow.Start;
      std::erase_if(Marks, [](const TPacketMark& M) { return M.Time < 0; });
      const int Workers = std::max(std::min(FPlan.Workers, CoreBudget()), 1);
      Planned = PlanChunks(Marks, Slots, FLib.av_rescale_q(1, FCodec->time_base, MicrosecondBase), Workers,
                           FPlan.MinSlots, FPlan.MaxSlots);
    }
    for (const TPlannedChunk& P : Planned) {
      auto C = std::make_unique<TChunk>();
      C->Slots = P.Slots;
      C->Slots.WarmUp = std::min(FPlan.WarmUpSlots, P.Slots.First);
      C->RateScale = FPlan.RatesMayDiffer ? P.RateScale : 1;
      FLead = std::max(FLead, std::min(P.Slots.End, Slots) - P.Slots.First);
      FChunks.push_back(std::move(C));
    }
  }

  // Workers for the next chunks, as many as the plan allows and the budget grants; the chunks started
  // reach no further than twice that ahead of the one being written, so that one slow chunk leaves
  // no core idle while the finished ones after it wait as packets.
  void StartWorkers() {
    const int Workers = std::max(std::min(FPlan.Workers, CoreBudget()), 1);
    const size_t Last = std::min(FChunks.size(), FNextToTake + 2 * static_cast<size_t>(Workers));
    const int Wanted =
        std::min(Workers, FRunning + static_cast<int>(Last > FNextToStart ? Last - FNextToStart : 0));
    for (int Granted = FClaim.Take(Wanted); Granted > 0; --Granted) {
      if (FNextToStart >= Last) {
        FClaim.Give();
        continue;
      }
      TChunk& C = *FChunks[FNextToStart++];
      ++FRunning;
      C.Worker = std::thread([this, &C, Job = FF_Logger()] { Encode(C, Job); });
    }
  }

  void Encode(TChunk& C, TFFLogger* Job) {
    TJobHelperScope Helper(Job);
    std::string Error;
    std::vector<TAVPtr<AVPacket>> Packets;
    try {
      // A warm-up that did not end on a key frame (an encoder that chose its own key frame within it,
      // so that its cadence no longer meets the chunk) is done again without one.
      if (!EncodeRange(C, C.Slots, Packets) && !FStopping) {
        TSlotRange Plain = C.Slots;
        Plain.WarmUp = 0;
        EncodeRange(C, Plain, Packets);
      }
    } catch (const std::exception& E) {
      Error = E.what();
    }
    ReleaseFreedMemory();
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      C.Packets = std::move(Packets);
      C.Done = true;
      ++FDoneCount;
      if (!Error.empty() && FFirstError.empty() && !FStopping) FFirstError = Error;
    }
    FChunkDone.notify_all();
  }

  // Encodes Slots of chunk C into Packets; false when the chunk's first packet is no key frame.
  bool EncodeRange(TChunk& C, const TSlotRange& Slots, std::vector<TAVPtr<AVPacket>>& Packets) {
    TChunkWriter Writer(FLib, Slots.First);
    const int64_t FirstTime = FLib.av_rescale_q(Slots.First, FCodec->time_base, MicrosecondBase);
    const int64_t WarmUpTime =
        FLib.av_rescale_q(Slots.First - Slots.WarmUp, FCodec->time_base, MicrosecondBase);
    const int64_t From = std::max<int64_t>(FWindow.Start + WarmUpTime - ReadLead, 0);
    std::unique_ptr<TEncoderInput> Input = FPlan.Input->OpenAgainFrom(From);
    TAVPtr<AVCodecContext> Encoder = FPlan.NewEncoder(C.RateScale);
    const AVCodecParameters* Header = FStream->codecpar;
    if (Encoder->extradata_size != Header->extradata_size ||
        (Header->extradata_size > 0 &&
         std::memcmp(Encoder->extradata, Header->extradata, Header->extradata_size) != 0))
      Fail(std::string("the encoders of the chunks of ") + Encoder->codec->name + " write different headers");
    std::unique_ptr<TOutputStream> Stream =
        NewVideoStream(FLib, std::move(Encoder), FStream, Writer, FWindow, FConstantRate, nullptr, Slots);
    Input->Begin({FPlan.Stream}, 0);
    TChunkSink Sink(*Stream, C, From, FirstTime, FStopping);
    try {
      while (!Stream->Finished() && Input->Step(Sink)) {
      }
    } catch (const TChunkSink::TStopped&) {
    }
    if (!FStopping) Stream->Flush();
    Input->End();
    C.Covered = std::max<int64_t>(Stream->Reached() - FirstTime, 0);
    Packets = std::move(Writer.Packets);
    return Packets.empty() || (Packets.front()->flags & AV_PKT_FLAG_KEY);
  }

  // Joins the workers that have ended and gives their cores back: a core is free once its thread is
  // gone, so the process never runs more workers than the budget has cores.
  void JoinEnded() {
    for (size_t I = 0; I < FNextToStart; ++I) {
      TChunk& C = *FChunks[I];
      if (!C.Worker.joinable()) continue;
      {
        std::lock_guard<std::mutex> Lock(FMutex);
        if (!C.Done) continue;
      }
      C.Worker.join();
      FClaim.Give();
      --FRunning;
    }
  }

  // Writes the packets of the chunks finished, in order, up to output time Limit; fails with the
  // first failing chunk's text.
  void WriteReady(int64_t Limit) {
    for (;;) {
      if (FPending.empty()) {
        {
          std::lock_guard<std::mutex> Lock(FMutex);
          if (!FFirstError.empty()) Fail(FFirstError);
          if (FNextToTake >= FChunks.size() || !FChunks[FNextToTake]->Done) return;
          FPending.assign(std::make_move_iterator(FChunks[FNextToTake]->Packets.begin()),
                          std::make_move_iterator(FChunks[FNextToTake]->Packets.end()));
          FChunks[FNextToTake]->Packets.clear();
        }
        TChunk& C = *FChunks[FNextToTake++];
        FAvailable = C.Slots.End == INT64_MAX
                         ? INT64_MAX
                         : FLib.av_rescale_q(C.Slots.End, FCodec->time_base, MicrosecondBase);
      }
      while (!FPending.empty()) {
        AVPacket* P = FPending.front().get();
        const int64_t Ts = P->dts != AV_NOPTS_VALUE ? P->dts : P->pts;
        if (Ts != AV_NOPTS_VALUE && FLib.av_rescale_q(Ts, FCodec->time_base, MicrosecondBase) > Limit) return;
        FWriter.WritePacket(*this, P);
        FPending.pop_front();
      }
      if (FNextToTake == FChunks.size()) {
        FFinished = true;
        return;
      }
    }
  }

  bool CaughtUp(int64_t Time) const {
    if (FFinished) return true;
    if (Time == INT64_MAX) return false;
    const int64_t Lead = FLib.av_rescale_q(FLead, FCodec->time_base, MicrosecondBase);
    return FAvailable >= Time - Lead;
  }

  void Stop() {
    FStopping = true;
    for (auto& C : FChunks)
      if (C->Worker.joinable()) {
        C->Worker.join();
        FClaim.Give();
      }
    FRunning = 0;
  }

  const bool FConstantRate;
  const TChunkPlan FPlan;
  std::vector<std::unique_ptr<TChunk>> FChunks;  // made by the first Pump
  int64_t FLead = 0;                             // frame slots of the longest chunk
  TCoreClaim FClaim;
  size_t FNextToStart = 0;
  size_t FNextToTake = 0;                 // the next chunk whose packets are taken for writing
  std::deque<TAVPtr<AVPacket>> FPending;  // packets taken and not yet written
  int FRunning = 0;                       // workers started and not joined
  int64_t FAvailable = 0;                 // output time of the chunks taken, microseconds
  std::atomic<bool> FStopping{false};
  std::mutex FMutex;
  std::condition_variable FChunkDone;
  std::string FFirstError;  // under FMutex
  size_t FDoneCount = 0;    // chunks ended, under FMutex
};

}  // namespace

std::unique_ptr<TOutputStream> NewChunkedVideoStream(const TAVLib& Lib, TAVPtr<AVCodecContext> Codec,
                                                     AVStream* Stream, TPacketWriter& Writer,
                                                     const TCutWindow& Window, bool ConstantRate,
                                                     TChunkPlan Plan) {
  return std::make_unique<TChunkedVideoStream>(Lib, std::move(Codec), Stream, Writer, Window, ConstantRate,
                                               std::move(Plan));
}

}  // namespace ZaZorivOD::Engine
