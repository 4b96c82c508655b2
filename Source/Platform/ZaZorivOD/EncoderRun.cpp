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
      : FLib(Lib),
        FTaskIndex(TaskIndex),
        FInputs(Inputs),
        FOutput(Output),
        FProgress(Progress),
        FRoutes(Inputs.size()) {
    std::vector<std::vector<int>> Copied(Inputs.size());
    for (const TStreamRoute& R : Output.Routes()) {
      TOutputStream* Stream = Output.Streams()[R.Output].get();
      if (Stream->ReadsItsOwnSource()) {
        FSelfRead.push_back(R.Input);
        continue;
      }
      auto& Row = FRoutes[R.Input];
      if (Row.size() <= static_cast<size_t>(R.Stream)) Row.resize(R.Stream + 1, nullptr);
      Row[R.Stream] = Stream;
      if (Stream->Copies()) Copied[R.Input].push_back(R.Stream);
    }
    for (size_t I = 0; I < Inputs.size(); ++I) Inputs[I]->CopyStreams(std::move(Copied[I]));
    for (const auto& S : Output.Streams())
      if (S->Type() == AVMEDIA_TYPE_VIDEO && !FVideo) FVideo = S.get();
    for (const TStreamRoute& R : Output.Routes())
      if (Output.Streams()[R.Output].get() == FVideo && FVideoSource.empty())
        FVideoSource = Inputs[R.Input]->Name();
    FTotal = TotalLength();
  }

  void Run() {
    // A run that stops early leaves its temporary unfinished; the output removes it when the task goes.
    FOutput.Open();
    Emit(0);
    if (FOutput.JoinInputs())
      ReadJoined();
    else
      ReadSideBySide();
    while (!FOutput.Pump(INT64_MAX)) Tick();  // what the streams' workers still encode
    FOutput.Finish();
    // A video without a single picture is no success, however cleanly its container was closed.
    if (FVideo && FVideo->FramesEncoded() == 0)
      Fail("\"" + FVideoSource + "\" has no decodable video in the requested range");
    Emit(FTotal > 0 ? FTotal : Reached());
    FOutput.Commit();  // last: a handler that stops the run at its final event leaves no file either
  }

  void InputFrame(int Stream, AVFrame* Frame, int64_t Time) override {
    const auto& Row = FRoutes[FCurrent];
    if (Stream < static_cast<int>(Row.size()) && Row[Stream]) Row[Stream]->Frame(Frame, FOffset + Time);
  }

  void InputPacket(int Stream, AVPacket* Packet) override {
    const auto& Row = FRoutes[FCurrent];
    if (Stream < static_cast<int>(Row.size()) && Row[Stream]) Row[Stream]->Packet(Packet, FOffset);
  }

  void InputMessage(TLogLevel Level, const std::string& Text) override { FF_Logger()->Log(Level, Text); }

 private:
  std::vector<int> UsedStreams(size_t Input) const {
    std::vector<int> Used;
    for (size_t S = 0; S < FRoutes[Input].size(); ++S)
      if (FRoutes[Input][S]) Used.push_back(static_cast<int>(S));
    return Used;
  }

  // The streams fed by Input have all reached the output's length.
  bool Done(size_t Input) const {
    return std::all_of(FRoutes[Input].begin(), FRoutes[Input].end(),
                       [](const TOutputStream* S) { return !S || S->Finished(); });
  }
  bool AllDone() const {
    return std::all_of(FOutput.Streams().begin(), FOutput.Streams().end(),
                       [](const auto& S) { return S->Finished(); });
  }

  void ForStreamsOf(size_t Input, void (TOutputStream::*Call)()) {
    for (TOutputStream* S : FRoutes[Input])
      if (S) (S->*Call)();
  }

  void ReadJoined() {
    for (size_t I = 0; I < FInputs.size() && !AllDone(); ++I) {
      const std::vector<int> Used = UsedStreams(I);
      if (Used.empty()) continue;
      FOffset = 0;
      for (const auto& S : FOutput.Streams()) FOffset = std::max(FOffset, S->TimelineEnd());
      FCurrent = I;
      ForStreamsOf(I, &TOutputStream::BeginSource);
      std::unique_ptr<TInputReader> Reader = NewInputReader(FLib, *FInputs[I], Used, FTaskIndex);
      while (!AllDone()) {
        if (!FOutput.Pump(ReadReached())) {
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
    std::vector<std::unique_ptr<TInputReader>> Readers(FInputs.size());
    for (size_t I = 0; I < FInputs.size(); ++I) {
      const std::vector<int> Used = UsedStreams(I);
      if (Used.empty()) continue;
      ForStreamsOf(I, &TOutputStream::BeginSource);
      Readers[I] = NewInputReader(FLib, *FInputs[I], Used, FTaskIndex);
    }
    while (!AllDone()) {
      // The input that is furthest behind in time goes next, so the streams stay interleaved.
      int Next = -1;
      for (size_t I = 0; I < FInputs.size(); ++I)
        if (Readers[I] && !Done(I) && (Next < 0 || Readers[I]->Position() < Readers[Next]->Position()))
          Next = static_cast<int>(I);
      if (Next < 0) break;
      if (!FOutput.Pump(ReadReached())) {
        Tick();
        continue;
      }
      FCurrent = Next;
      if (!Readers[Next]->Step(*this)) {
        Readers[Next].reset();
        ForStreamsOf(Next, &TOutputStream::EndSource);
      }
      Tick();
    }
  }

  void Tick() {
    DeliverQueuedLogLines();
    if (TClock::now() - FLastEvent >= ProgressInterval) Emit(Reached());
  }

  int64_t Reached() const {
    int64_t Time = 0;
    for (const auto& S : FOutput.Streams()) Time = std::max(Time, S->Reached());
    return Time;
  }

  // Output time reached by the slowest stream that the run reads for and that is still going on;
  // INT64_MAX when there is none.
  int64_t ReadReached() const {
    int64_t Time = INT64_MAX;
    for (const auto& S : FOutput.Streams())
      if (!S->ReadsItsOwnSource() && !S->Finished()) Time = std::min(Time, S->Reached());
    return Time;
  }

  void Emit(int64_t Time) {
    FLastEvent = TClock::now();
    if (FTotal > 0) Time = std::min(Time, FTotal);
    FLastDuration = std::max(FLastDuration, Time);  // never going back
    TProgressInfo Info;
    Info.TaskIndex = FTaskIndex;
    Info.FrameNumber = FVideo ? FVideo->FramesEncoded() : 0;
    Info.CurrentDuration = FLastDuration;
    Info.TotalDuration = FTotal;
    Info.CurrentSize = FOutput.BytesWritten();
    if (FProgress) FProgress(Info);
  }

  // What the run will produce: the inputs' lengths (added up when joined), less the output's start,
  // within its length. 0 when unknown.
  int64_t TotalLength() const {
    int64_t Length = 0;
    bool Known = true;
    for (size_t I = 0; I < FInputs.size(); ++I) {
      if (UsedStreams(I).empty() && std::find(FSelfRead.begin(), FSelfRead.end(), I) == FSelfRead.end())
        continue;
      const int64_t L = FInputs[I]->Length();
      if (L <= 0) Known = false;
      Length = FOutput.JoinInputs() ? Length + L : std::max(Length, L);
    }
    const TCutWindow& Window = FOutput.Window();
    Length = Known ? std::max<int64_t>(Length - Window.Start, 0) : 0;
    if (Window.Length > 0) Length = Known ? std::min(Length, Window.Length) : Window.Length;
    return Length;
  }

  const TAVLib& FLib;
  const int FTaskIndex;
  std::vector<std::unique_ptr<TEncoderInput>>& FInputs;
  TEncoderOutput& FOutput;
  const TProgressSink& FProgress;
  std::vector<std::vector<TOutputStream*>> FRoutes;  // [input][stream] of the streams the run reads for
  std::vector<size_t> FSelfRead;                     // inputs of streams that read their own source
  TOutputStream* FVideo = nullptr;                   // the first video stream, fed by FVideoSource
  std::string FVideoSource;
  size_t FCurrent = 0;  // the input being read
  int64_t FOffset = 0;  // where the current input starts on the time line
  int64_t FTotal = 0;
  int64_t FLastDuration = 0;
  TClock::time_point FLastEvent{};
};

}  // namespace

void RunTask(const TAVLib& Lib, int TaskIndex, std::vector<std::unique_ptr<TEncoderInput>>& Inputs,
             TEncoderOutput& Output, const TProgressSink& Progress) {
  TTaskRun(Lib, TaskIndex, Inputs, Output, Progress).Run();
}

}  // namespace ZaZorivOD::Engine
