// Threads and ownership: the owner's thread (the one that builds the object) fills blocks of frames in
// a fixed ring and hands each over once full. Parts measure every block in order, each on a thread of
// its own: one part the loudness (integrated, range) of all channels, and one part per channel its true
// peak (the oversampling costs several times the loudness, and a channel's true peak depends on that
// channel alone). A block is filled again only when every part has measured it, so the owner waits when
// the slowest part is a ring behind, and memory does not grow with the sound. Each part's meter and
// count of blocks measured are its thread's (the count read by others under the mutex); the meters are
// the owner's again once Finish has joined the threads.
#include "Platform/ZaZorivOD/MeterThread.h"

#include <algorithm>
#include <thread>

namespace ZaZorivOD {

namespace {

constexpr size_t BlockFrames = 4096;
constexpr size_t BlockCount = 16;

}  // namespace

struct TMeterThread::TPart {
  TPart(int Channels, int Rate, const std::vector<int>& Roles, TMeterParts What, int AChannel)
      : Meter(Channels, Rate, Roles, What), Channel(AChannel) {}

  TLoudnessMeter Meter;
  const int Channel;         // the channel of a true peak's part; -1: all of them
  std::vector<float> Alone;  // that channel's samples of a block
  size_t Measured = 0;       // blocks (guarded)
  std::thread Thread;
};

TMeterThread::TMeterThread(int Channels, int Rate, const std::vector<int>& Roles)
    : FChannels(Channels), FBlocks(BlockCount) {
  for (std::vector<float>& Block : FBlocks) Block.reserve(BlockFrames * static_cast<size_t>(Channels));
  FParts.push_back(std::make_unique<TPart>(Channels, Rate, Roles, TMeterParts::Loudness, -1));
  for (int C = 0; C < Channels; ++C)
    FParts.push_back(std::make_unique<TPart>(1, Rate, std::vector<int>{}, TMeterParts::TruePeak, C));
  try {
    for (const auto& Part : FParts) Part->Thread = std::thread([this, &P = *Part] { Measure(P); });
  } catch (...) {
    Stop(true);
    throw;
  }
}

TMeterThread::~TMeterThread() {
  Stop(true);
}

void TMeterThread::Add(const float* Samples, int64_t Frames) {
  const size_t Full = BlockFrames * static_cast<size_t>(FChannels);
  for (size_t Left = static_cast<size_t>(std::max<int64_t>(Frames, 0)) * static_cast<size_t>(FChannels);
       Left > 0;) {
    // The block at FPublished is free: every part measured it before it was published again.
    std::vector<float>& Block = FBlocks[FPublished % BlockCount];
    const size_t Piece = std::min(Left, Full - Block.size());
    Block.insert(Block.end(), Samples, Samples + Piece);
    Samples += Piece;
    Left -= Piece;
    if (Block.size() == Full) Publish();
  }
}

TLoudness TMeterThread::Finish() {
  if (!FJoined) {
    if (!FBlocks[FPublished % BlockCount].empty()) Publish();
    Stop(false);
  }
  TLoudness Result = FParts.front()->Meter.Result();
  for (size_t P = 1; P < FParts.size(); ++P)
    Result.TruePeak = std::max(Result.TruePeak, FParts[P]->Meter.Result().TruePeak);
  return Result;
}

void TMeterThread::Publish() {
  {
    std::unique_lock<std::mutex> Lock(FMutex);
    ++FPublished;
    FChanged.notify_all();
    FChanged.wait(Lock, [this] { return FPublished - Slowest() < BlockCount; });
  }
  FBlocks[FPublished % BlockCount].clear();
}

void TMeterThread::Stop(bool Drop) {
  if (FJoined) return;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    (Drop ? FDropping : FClosing) = true;
  }
  FChanged.notify_all();
  for (const auto& Part : FParts)
    if (Part->Thread.joinable()) Part->Thread.join();
  FJoined = true;
}

size_t TMeterThread::Slowest() const {
  size_t Fewest = FPublished;
  for (const auto& Part : FParts) Fewest = std::min(Fewest, Part->Measured);
  return Fewest;
}

void TMeterThread::Measure(TPart& Part) {
  std::unique_lock<std::mutex> Lock(FMutex);
  for (;;) {
    FChanged.wait(Lock, [&] { return FDropping || FClosing || Part.Measured < FPublished; });
    if (FDropping || Part.Measured == FPublished) return;
    const std::vector<float>& Block = FBlocks[Part.Measured % BlockCount];
    Lock.unlock();
    const auto Frames = static_cast<int64_t>(Block.size()) / FChannels;
    if (Part.Channel < 0) {
      Part.Meter.Add(Block.data(), Frames);
    } else {
      Part.Alone.resize(static_cast<size_t>(Frames));
      for (int64_t F = 0; F < Frames; ++F)
        Part.Alone[static_cast<size_t>(F)] = Block[static_cast<size_t>(F * FChannels + Part.Channel)];
      Part.Meter.Add(Part.Alone.data(), Frames);
    }
    Lock.lock();
    ++Part.Measured;
    FChanged.notify_all();
  }
}

}  // namespace ZaZorivOD
