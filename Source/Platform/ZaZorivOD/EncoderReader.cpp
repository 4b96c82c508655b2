// Reading an input for the run: directly, or ahead on a thread of its own.
#include "Platform/ZaZorivOD/EncoderReader.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/ZaZorivOD/EngineObjects.h"

namespace ZaZorivOD::Engine {

namespace {

class TDirectReader final : public TInputReader {
 public:
  TDirectReader(TEncoderInput& Input, const std::vector<int>& Streams, int TaskIndex) : FInput(Input) {
    Input.Begin(Streams, TaskIndex);
  }
  ~TDirectReader() override { FInput.End(); }

  bool Step(TFrameSink& Sink) override { return FInput.Step(Sink); }
  int64_t Position() const override { return FInput.Position(); }

 private:
  TEncoderInput& FInput;
};

// Frames (and messages) decoded ahead; the job's thread takes them in order.
class TReadAhead final : public TInputReader, private TFrameSink {
 public:
  TReadAhead(const TAVLib& Lib, TEncoderInput& Input, const std::vector<int>& Streams, int TaskIndex)
      : FLib(Lib), FInput(Input) {
    Input.Begin(Streams, TaskIndex);
    FWorker = std::thread([this] { Read(); });
  }

  ~TReadAhead() override {
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FStopping = true;
    }
    FCanPut.notify_all();
    FWorker.join();
    FInput.End();
  }

  bool Step(TFrameSink& Sink) override {
    TItem Item;
    {
      std::unique_lock<std::mutex> Lock(FMutex);
      FCanTake.wait(Lock, [this] { return !FQueue.empty() || FEnded; });
      if (FQueue.empty()) {
        if (FError) std::rethrow_exception(FError);
        return false;
      }
      Item = std::move(FQueue.front());
      FQueue.pop_front();
    }
    FCanPut.notify_one();
    if (Item.Frame) {
      FPosition = Item.Time;
      Sink.InputFrame(Item.Stream, Item.Frame.get(), Item.Time);
    } else if (Item.Packet) {
      FPosition = Item.Time;
      Sink.InputPacket(Item.Stream, Item.Packet.get());
    } else {
      Sink.InputMessage(Item.Level, Item.Text);
    }
    return true;
  }

  int64_t Position() const override { return FPosition; }

 private:
  struct TItem {
    int Stream = 0;
    TAVPtr<AVFrame> Frame;    // a decoded frame,
    TAVPtr<AVPacket> Packet;  // or a copied packet; neither for a message
    int64_t Time = 0;
    TLogLevel Level = llInfo;
    std::string Text;
  };
  // Unwinds the reading thread when the run no longer wants its frames.
  struct TStopped {};

  static constexpr size_t QueueLength = 16;

  void Read() {
    try {
      while (FInput.Step(*this)) {
      }
    } catch (const TStopped&) {
    } catch (...) {
      std::lock_guard<std::mutex> Lock(FMutex);
      FError = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> Lock(FMutex);
      FEnded = true;
    }
    FCanTake.notify_all();
  }

  void Put(TItem Item) {
    {
      std::unique_lock<std::mutex> Lock(FMutex);
      FCanPut.wait(Lock, [this] { return FQueue.size() < QueueLength || FStopping; });
      if (FStopping) throw TStopped();
      FQueue.push_back(std::move(Item));
    }
    FCanTake.notify_one();
  }

  void InputFrame(int Stream, AVFrame* Frame, int64_t Time) override {
    TItem Item;
    Item.Stream = Stream;
    Item.Frame = NewFrame(FLib);
    FLib.av_frame_move_ref(Item.Frame.get(), Frame);
    Item.Time = Time;
    Put(std::move(Item));
  }

  void InputPacket(int Stream, AVPacket* Packet) override {
    TItem Item;
    Item.Stream = Stream;
    Item.Packet = NewPacket(FLib);
    FLib.av_packet_move_ref(Item.Packet.get(), Packet);
    Item.Time = FInput.Position();
    Put(std::move(Item));
  }

  void InputMessage(TLogLevel Level, const std::string& Text) override {
    TItem Item;
    Item.Level = Level;
    Item.Text = Text;
    Put(std::move(Item));
  }

  const TAVLib& FLib;
  TEncoderInput& FInput;
  std::mutex FMutex;
  std::condition_variable FCanPut, FCanTake;
  std::deque<TItem> FQueue;
  bool FEnded = false;
  bool FStopping = false;
  std::exception_ptr FError;
  int64_t FPosition = INT64_MIN;
  std::thread FWorker;  // last: it starts once everything else is in place
};

}  // namespace

std::unique_ptr<TInputReader> NewInputReader(const TAVLib& Lib, TEncoderInput& Input,
                                             const std::vector<int>& Streams, int TaskIndex) {
  if (Input.CanReadAhead()) return std::make_unique<TReadAhead>(Lib, Input, Streams, TaskIndex);
  return std::make_unique<TDirectReader>(Input, Streams, TaskIndex);
}

}  // namespace ZaZorivOD::Engine
