// The run of one task: reading order of the inputs, the time line across joined inputs, the end of the
// run, and the progress events.
#include "Platform/ZaZorivOD/EncoderRun.h"

#include <algorithm>
#include <chrono>

#include "Platform/ZaZorivOD/EncoderReader.h"
#include "Platform/ZaZorivOD/EngineObjects.h"
#include "Platform/ZaZorivOD/FFLogRouting.h"

namespace ZaZorivOD::Engine {

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto ProgressInterval = std::chrono::milliseconds(40);

class TTaskRun final : public TFrameSink {
 public:
  TTaskRun(const TAVLib& Lib, int TaskIndex, std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
           TEncoderOutput& Output, const TProgressSink& Progress)
      : Lib(Lib),
        TaskIndex(TaskIndex),
        Inputs(Inputs),
        Output(Output),
        Progress(Progress),
        Routes(Inputs.size()) {
    for (const TStreamRoute& R : Output.Routes()) {
      TOutputStream* Stream = Output.Streams()[R.Output].get();
      if (Stream->ReadsItsOwnSource()) {
        SelfRead.push_back(R.Input);
        continue;
      }
      auto& Row = Routes[R.Input];
      if (Row.size() <= static_cast<size_t>(R.Stream)) Row.resize(R.Stream + 1, nullptr);
      Row[R.Stream] = Stream;
    }
    for (const auto& S : Output.Streams())
      if (S->Type() == AVMEDIA_TYPE_VIDEO && !Video) Video = S.get();
    for (const TStreamRoute& R : Output.Routes())
      if (Output.Streams()[R.Output].get() == Video && VideoSource.empty())
        VideoSource = Inputs[R.Input]->Name();
    Total = TotalLength();
  }

  void Run() {
    // A run that stops early leaves its temporary unfinished; the output removes it when the task goes.
    Output.Open();
    Emit(0);
    if (Output.JoinInputs())
      ReadJoined();
    else
      ReadSideBySide();
    while (!Output.Pump(INT64_MAX)) Tick();  // what the streams' workers still encode
    Output.Finish();
    // A video without a single picture is no success, however cleanly its container was closed.
    if (Video && Video->FramesEncoded() == 0)
      Fail("\"" + VideoSource + "\" has no decodable video in the requested range");
    Emit(Total > 0 ? Total : Reached());
    Output.Commit();  // last: a handler that stops the run at its final event leaves no file either
  }

  void InputFrame(int Stream, AVFrame* Frame, int64_t Time) override {
    const auto& Row = Routes[Current];
    if (Stream < static_cast<int>(Row.size()) && Row[Stream]) Row[Stream]->Frame(Frame, Offset + Time);
  }

  void InputMessage(TLogLevel Level, const std::string& Text) override { FF_Logger()->Log(Level, Text); }

 private:
  std::vector<int> UsedStreams(size_t Input) const {
    std::vector<int> Used;
    for (size_t S = 0; S < Routes[Input].size(); ++S)
      if (Routes[Input][S]) Used.push_back(static_cast<int>(S));
    return Used;
  }

  // The streams fed by Input have all reached the output's length.
  bool Done(size_t Input) const {
    return std::all_of(Routes[Input].begin(), Routes[Input].end(),
                       [](const TOutputStream* S) { return !S || S->Finished(); });
  }
  bool AllDone() const {
    return std::all_of(Output.Streams().begin(), Output.Streams().end(),
                       [](const auto& S) { return S->Finished(); });
  }

  void ForStreamsOf(size_t Input, void (TOutputStream::*Call)()) {
    for (TOutputStream* S : Routes[Input])
      if (S) (S->*Call)();
  }

  void ReadJoined() {
    for (size_t I = 0; I < Inputs.size() && !AllDone(); ++I) {
      const std::vector<int> Used = UsedStreams(I);
      if (Used.empty()) continue;
      Offset = 0;
      for (const auto& S : Output.Streams()) Offset = std::max(Offset, S->TimelineEnd());
      Current = I;
      ForStreamsOf(I, &TOutputStream::BeginSource);
      std::unique_ptr<TInputReader> Reader = NewInputReader(Lib, *Inputs[I], Used, TaskIndex);
      while (!AllDone()) {
        if (!Output.Pump(ReadReached())) {
          Tick();
          continue;
        }
        if (!Reader->Step(*this)) break;
        Tick();
      }
      Reader.reset();
      ForStreamsOf(I, &TOutputStream::EndSource);
    }
  }

  void ReadSideBySide() {
    std::vector<std::unique_ptr<TInputReader>> Readers(Inputs.size());
    for (size_t I = 0; I < Inputs.size(); ++I) {
      const std::vector<int> Used = UsedStreams(I);
      if (Used.empty()) continue;
      ForStreamsOf(I, &TOutputStream::BeginSource);
      Readers[I] = NewInputReader(Lib, *Inputs[I], Used, TaskIndex);
    }
    while (!AllDone()) {
      // The input that is furthest behind in time goes next, so the streams stay interleaved.
      int Next = -1;
      for (size_t I = 0; I < Inputs.size(); ++I)
        if (Readers[I] && !Done(I) && (Next < 0 || Readers[I]->Position() < Readers[Next]->Position()))
          Next = static_cast<int>(I);
      if (Next < 0) break;
      if (!Output.Pump(ReadReached())) {
        Tick();
        continue;
      }
      Current = Next;
      if (!Readers[Next]->Step(*this)) {
        Readers[Next].reset();
        ForStreamsOf(Next, &TOutputStream::EndSource);
      }
      Tick();
    }
  }

  void Tick() {
    DeliverQueuedLogLines();
    if (TClock::now() - LastEvent >= ProgressInterval) Emit(Reached());
  }

  int64_t Reached() const {
    int64_t Time = 0;
    for (const auto& S : Output.Streams()) Time = std::max(Time, S->Reached());
    return Time;
  }

  // Output time reached by the slowest stream that the run reads for and that is still going on;
  // INT64_MAX when there is none.
  int64_t ReadReached() const {
    int64_t Time = INT64_MAX;
    for (const auto& S : Output.Streams())
      if (!S->ReadsItsOwnSource() && !S->Finished()) Time = std::min(Time, S->Reached());
    return Time;
  }

  void Emit(int64_t Time) {
    LastEvent = TClock::now();
    if (Total > 0) Time = std::min(Time, Total);
    LastDuration = std::max(LastDuration, Time);  // never going back
    TProgressInfo Info;
    Info.TaskIndex = TaskIndex;
    Info.FrameNumber = Video ? Video->FramesEncoded() : 0;
    Info.CurrentDuration = LastDuration;
    Info.TotalDuration = Total;
    Info.CurrentSize = Output.BytesWritten();
    if (Progress) Progress(Info);
  }

  // What the run will produce: the inputs' lengths (added up when joined), less the output's start,
  // within its length. 0 when unknown.
  int64_t TotalLength() const {
    int64_t Length = 0;
    bool Known = true;
    for (size_t I = 0; I < Inputs.size(); ++I) {
      if (UsedStreams(I).empty() && std::find(SelfRead.begin(), SelfRead.end(), I) == SelfRead.end())
        continue;
      const int64_t L = Inputs[I]->Length();
      if (L <= 0) Known = false;
      Length = Output.JoinInputs() ? Length + L : std::max(Length, L);
    }
    const TCutWindow& Window = Output.Window();
    Length = Known ? std::max<int64_t>(Length - Window.Start, 0) : 0;
    if (Window.Length > 0) Length = Known ? std::min(Length, Window.Length) : Window.Length;
    return Length;
  }

  const TAVLib& Lib;
  const int TaskIndex;
  std::vector<std::unique_ptr<TEncoderInput>>& Inputs;
  TEncoderOutput& Output;
  const TProgressSink& Progress;
  std::vector<std::vector<TOutputStream*>> Routes;  // [input][stream] of the streams the run reads for
  std::vector<size_t> SelfRead;                     // inputs of streams that read their own source
  TOutputStream* Video = nullptr;                   // the first video stream, fed by VideoSource
  std::string VideoSource;
  size_t Current = 0;  // the input being read
  int64_t Offset = 0;  // where the current input starts on the time line
  int64_t Total = 0;
  int64_t LastDuration = 0;
  TClock::time_point LastEvent{};
};

}  // namespace

void RunTask(const TAVLib& Lib, int TaskIndex, std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
             TEncoderOutput& Output, const TProgressSink& Progress) {
  TTaskRun(Lib, TaskIndex, Inputs, Output, Progress).Run();
}

}  // namespace ZaZorivOD::Engine
