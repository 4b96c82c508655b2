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
  TDirectReader(TEncoderInput& Input, const std::vector<int>& Streams, int TaskIndex) : Input(Input) {
    Input.Begin(Streams, TaskIndex);
  }
  ~TDirectReader() override { Input.End(); }

  bool Step(TFrameSink& Sink) override { return Input.Step(Sink); }
  int64_t Position() const override { return Input.Position(); }

 private:
  TEncoderInput& Input;
};

// Frames (and messages) decoded ahead; the job's thread takes them in order.
class TReadAhead final : public TInputReader, private TFrameSink {
 public:
  TReadAhead(const TAVLib& Lib, TEncoderInput& Input, const std::vector<int>& Streams, int TaskIndex)
      : Lib(Lib), Input(Input) {
    Input.Begin(Streams, TaskIndex);
    Worker = std::thread([this] { Read(); });
  }

  ~TReadAhead() override {
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      Stopping = true;
    }
    CanPut.notify_all();
    Worker.join();
    Input.End();
  }

  bool Step(TFrameSink& Sink) override {
    TItem Item;
    {
      std::unique_lock<std::mutex> Lock(Mutex);
      CanTake.wait(Lock, [this] { return !Queue.empty() || Ended; });
      if (Queue.empty()) {
        if (Error) std::rethrow_exception(Error);
        return false;
      }
      Item = std::move(Queue.front());
      Queue.pop_front();
    }
    CanPut.notify_one();
    if (Item.Frame) {
      FPosition = Item.Time;
      Sink.InputFrame(Item.Stream, Item.Frame.get(), Item.Time);
    } else {
      Sink.InputMessage(Item.Level, Item.Text);
    }
    return true;
  }

  int64_t Position() const override { return FPosition; }

 private:
  struct TItem {
    int Stream = 0;
    TAVPtr<AVFrame> Frame;  // empty for a message
    int64_t Time = 0;
    TLogLevel Level = llInfo;
    std::string Text;
  };
  // Unwinds the reading thread when the run no longer wants its frames.
  struct TStopped {};

  static constexpr size_t QueueLength = 16;

  void Read() {
    try {
      while (Input.Step(*this)) {
      }
    } catch (const TStopped&) {
    } catch (...) {
      std::lock_guard<std::mutex> Lock(Mutex);
      Error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> Lock(Mutex);
      Ended = true;
    }
    CanTake.notify_all();
  }

  void Put(TItem Item) {
    {
      std::unique_lock<std::mutex> Lock(Mutex);
      CanPut.wait(Lock, [this] { return Queue.size() < QueueLength || Stopping; });
      if (Stopping) throw TStopped();
      Queue.push_back(std::move(Item));
    }
    CanTake.notify_one();
  }

  void InputFrame(int Stream, AVFrame* Frame, int64_t Time) override {
    TItem Item;
    Item.Stream = Stream;
    Item.Frame = NewFrame(Lib);
    Lib.av_frame_move_ref(Item.Frame.get(), Frame);
    Item.Time = Time;
    Put(std::move(Item));
  }

  void InputMessage(TLogLevel Level, const std::string& Text) override {
    TItem Item;
    Item.Level = Level;
    Item.Text = Text;
    Put(std::move(Item));
  }

  const TAVLib& Lib;
  TEncoderInput& Input;
  std::mutex Mutex;
  std::condition_variable CanPut, CanTake;
  std::deque<TItem> Queue;
  bool Ended = false;
  bool Stopping = false;
  std::exception_ptr Error;
  int64_t FPosition = INT64_MIN;
  std::thread Worker;  // last: it starts once everything else is in place
};

}  // namespace

std::unique_ptr<TInputReader> NewInputReader(const TAVLib& Lib, TEncoderInput& Input,
                                             const std::vector<int>& Streams, int TaskIndex) {
  if (Input.CanReadAhead()) return std::make_unique<TReadAhead>(Lib, Input, Streams, TaskIndex);
  return std::make_unique<TDirectReader>(Input, Streams, TaskIndex);
}

}  // namespace ZaZorivOD::Engine
