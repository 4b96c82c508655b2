// Threads and ownership: the owner's thread (the one that builds the object) fills a block of frames and
// queues it; the measuring thread takes the queued blocks in order, runs them through the meter and
// gives them back empty. A fixed set of blocks goes round, so the owner waits when all are queued and
// memory does not grow with the sound. The meter is the measuring thread's until Finish has joined it.
#include "Platform/ZaZorivOD/MeterThread.h"

#include <algorithm>

namespace ZaZorivOD {

namespace {

constexpr size_t BlockFrames = 4096;
constexpr size_t BlockCount = 16;  // the one being filled among them

}  // namespace

TMeterThread::TMeterThread(int Channels, int Rate, const std::vector<int>& Roles)
    : FMeter(Channels, Rate, Roles), FChannels(Channels) {
  const size_t Samples = BlockFrames * static_cast<size_t>(Channels);
  FFilling.reserve(Samples);
  for (size_t I = 1; I < BlockCount; ++I) {
    FFree.emplace_back();
    FFree.back().reserve(Samples);
  }
  FWorker = std::thread([this] { Measure(); });
}

TMeterThread::~TMeterThread() {
  if (!FWorker.joinable()) return;
  {
    std::lock_guard<std::mutex> Lock(FMutex);
    FDropping = true;
  }
  FChanged.notify_all();
  FWorker.join();
}

void TMeterThread::Add(const float* Samples, int64_t Frames) {
  const size_t Block = BlockFrames * static_cast<size_t>(FChannels);
  for (size_t Left = static_cast<size_t>(std::max<int64_t>(Frames, 0)) * static_cast<size_t>(FChannels);
       Left > 0;) {
    const size_t Piece = std::min(Left, Block - FFilling.size());
    FFilling.insert(FFilling.end(), Samples, Samples + Piece);
    Samples += Piece;
    Left -= Piece;
    if (FFilling.size() == Block) Queue();
  }
}

TLoudness TMeterThread::Finish() {
  if (FWorker.joinable()) {
    if (!FFilling.empty()) Queue();
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FClosing = true;
    }
    FChanged.notify_all();
    FWorker.join();
  }
  return FMeter.Result();
}

void TMeterThread::Queue() {
  {
    std::unique_lock<std::mutex> Lock(FMutex);
    FChanged.wait(Lock, [this] { return !FFree.empty(); });
    FQueued.push_back(std::move(FFilling));
    FFilling = std::move(FFree.front());
    FFree.pop_front();
  }
  FChanged.notify_all();
}

void TMeterThread::Measure() {
  std::unique_lock<std::mutex> Lock(FMutex);
  for (;;) {
    FChanged.wait(Lock, [this] { return FDropping || FClosing || !FQueued.empty(); });
    if (FDropping || FQueued.empty()) return;
    std::vector<float> Block = std::move(FQueued.front());
    FQueued.pop_front();
    Lock.unlock();
    FMeter.Add(Block.data(), static_cast<int64_t>(Block.size()) / FChannels);
    Block.clear();
    Lock.lock();
    FFree.push_back(std::move(Block));
    FChanged.notify_all();
  }
}

}  // namespace ZaZorivOD
