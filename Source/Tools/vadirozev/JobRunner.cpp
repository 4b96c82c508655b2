#include "JobRunner.h"

#include "Interrupt.h"
#include "NewFiles.h"
#include "Paths.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace Host {

namespace {

// The text whose address a message carries, copied at once: it lives only in the sender.
std::string MessageText(WPARAM Param) {
  const auto* Text = reinterpret_cast<const char16_t*>(Param);
  return Text ? WideToUtf8(Text) : std::string();
}

std::string LogLineText(const TLogLine& Line) {
  const std::time_t Seconds = std::chrono::system_clock::to_time_t(Line.Time);
  const auto Millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(Line.Time.time_since_epoch()).count() % 1000;
  std::tm Local = {};
  localtime_r(&Seconds, &Local);
  char Stamp[32];
  std::snprintf(Stamp, sizeof Stamp, "%02d:%02d:%02d.%03d ", Local.tm_hour, Local.tm_min, Local.tm_sec,
                static_cast<int>(Millis));
  return Stamp + WideToUtf8(Line.Text);
}

constexpr int PollMs = 50;

}  // namespace

std::vector<std::string> PublicationFiles(const THtml5Config& Config) {
  std::vector<std::string> Files;
  for (const WideString& File : Html5OutputFiles(Config)) Files.push_back(WideToUtf8(File));
  // The ladder's folder as a whole: a failed run removes its segments too.
  const std::string Ladder = WideToUtf8(Html5HlsFolder(Config));
  if (!Ladder.empty()) Files.push_back(Ladder.substr(0, Ladder.size() - 1));
  return Files;
}

std::vector<std::string> PublicationWrites(const THtml5Config& Config) {
  std::vector<std::string> Files = PublicationFiles(Config);
  std::string Folder = WideToUtf8(Html5MediaFolder(Config));
  Folder.pop_back();  // the folder itself, not a name inside it
  Files.push_back(Folder);
  return Files;
}

std::vector<std::string> PublicationReads(const THtml5Config& Config) {
  std::vector<std::string> Files;
  for (const WideString& Input : Html5InputFiles(Config)) Files.push_back(WideToUtf8(Input));
  return Files;
}

bool AlreadyDone(const std::string& Label, const std::vector<std::string>& Outputs, TReporter& Reporter) {
  for (const std::string& Output : Outputs)
    if (!Rtl::FileExists(Output)) return false;
  Reporter.Skipped(Label, Outputs);
  return true;
}

TJobRunner::TJobRunner(TReporter& JobReporter, const std::string& LogFile)
    : FReporter(JobReporter), FWindow(AllocateMessageWindow()) {
  try {
    FLog = LogFile.empty() ? std::make_unique<TLog>() : std::make_unique<TLog>(LogFile);
  } catch (const std::exception& Error) {
    DeallocateMessageWindow(FWindow);
    throw TInputError("--log: cannot write \"" + LogFile + "\": " + Error.what());
  }
}

TJobRunner::~TJobRunner() {
  DeallocateMessageWindow(FWindow);
}

void TJobRunner::ShowNewLogLines() {
  if (!FReporter.Tracing()) return;
  const std::vector<TLogLine> Lines = FLog->Entries();
  for (; FShownLogLines < Lines.size(); ++FShownLogLines) FReporter.Trace(LogLineText(Lines[FShownLogLines]));
}

// One Run: its items, what their messages have said so far, and what their jobs made new.
struct TJobRunner::TRun {
  // What is there before the jobs start is never touched; what they make new is known from here on.
  TRun(const std::vector<TJobItem>& RunItems, bool IsBatch, int RowPosition, int RowCount)
      : Items(RunItems),
        Batched(IsBatch),
        Position(RowPosition),
        Count(RowCount),
        Done(RunItems.size(), false) {
    for (const TJobItem& Item : Items) {
      Created.emplace_back(Item.Outputs);
      MakeFoldersOf(Item.Outputs);
    }
  }

  // The position of the item a message's LParam names (0 for a thread of one job).
  size_t IndexOf(LPARAM Param) const {
    return Batched && Param >= 0 && static_cast<size_t>(Param) < Items.size() ? Param : 0;
  }
  const TJobItem& ItemOf(LPARAM Param) const { return Items[IndexOf(Param)]; }
  std::string LabelOf(LPARAM Param) const {
    if (!Batched) return ItemOf(Param).Label;
    return "[" + std::to_string(Param + 1) + "/" + std::to_string(Items.size()) + "] " + ItemOf(Param).Label;
  }

  const std::vector<TJobItem>& Items;
  const bool Batched;
  const int Position, Count;       // of a thread of one job among Count run in a row (Count 0: alone)
  std::vector<TNewFiles> Created;  // per item
  std::vector<bool> Done;          // per item: its finish message came
  size_t Finished = 0;
  bool Failed = false;
  bool Cancelled = false;
  bool StopAsked = false;
  bool StillStoppingShown = false;
  LPARAM Current = -1;  // the item the reporter shows
  int Percent = 0;      // the last whole-job percentage of the current item
};

TExitStatus TJobRunner::Run(Rtl::TThread& Thread, const std::vector<TJobItem>& Items, bool Batched,
                            int Position, int Count) {
  if (InterruptRequested()) {  // stopped while the job was being prepared: it is not started
    FReporter.Error("cancelled", ExitCancelled);
    return ExitCancelled;
  }
  TRun State(Items, Batched, Position, Count);
  Enter(State, 0);  // the log lines before the first message are the first job's
  Thread.Start();
  Pump(Thread, State);
  Thread.WaitFor();
  ShowNewLogLines();
  FReporter.EndLine();
  return Conclude(State);
}

void TJobRunner::Pump(Rtl::TThread& Thread, TRun& State) {
  for (;;) {
    TMessage Message;
    const bool Ended = Thread.Finished();  // read before the queue: what it posted is queued by then
    const bool Got = GetWindowMessage(FWindow, Message, Ended ? 0 : PollMs);
    ShowNewLogLines();
    if (Got) {
      Show(Message, Thread, State);
    } else if (Ended) {
      return;
    }
    Stop(Thread, State);
  }
}

void TJobRunner::Enter(TRun& State, LPARAM Item) {
  if (Item == State.Current) return;
  if (State.Batched)
    FReporter.Begin(State.ItemOf(Item), static_cast<int>(State.IndexOf(Item)),
                    static_cast<int>(State.Items.size()));
  else
    FReporter.Begin(State.ItemOf(Item), State.Position, State.Count);
  State.Current = Item;
}

void TJobRunner::Show(const TMessage& Message, const Rtl::TThread& Thread, TRun& State) {
  const LPARAM Item = State.Batched ? Message.LParam : 0;
  switch (Message.Msg) {
    case ProgressMsg:
      Enter(State, Item);
      State.Percent = static_cast<int>(Message.WParam);
      FReporter.Progress(State.Percent);
      break;
    case FinishMsg:
      Enter(State, Item);
      ++State.Finished;
      State.Done[State.IndexOf(Item)] = true;
      FReporter.Finished(FLog->Entries());
      break;
    case ErrorMsg: {
      std::string Text = MessageText(Message.WParam);
      if (State.ItemOf(Item).ExplainError) Text = State.ItemOf(Item).ExplainError(Text, Thread);
      State.Failed = true;
      FReporter.Error((State.Batched ? State.LabelOf(Item) + ": " : std::string()) +
                          "error: " + (Text.empty() ? "the job failed without an error text" : Text),
                      ExitFailure);
      break;
    }
    case CancelMsg:  // its text is "User Cancel"
      State.Cancelled = true;
      break;
    default:
      break;
  }
}

void TJobRunner::Stop(Rtl::TThread& Thread, TRun& State) {
  if (InterruptRequested() && !State.StopAsked) {
    State.StopAsked = true;
    const TJobItem& Item = State.ItemOf(State.Current < 0 ? 0 : State.Current);
    const std::string Note = Item.StopNote ? Item.StopNote(State.Percent) : std::string();
    FReporter.Notice(std::string("stopping (") + InterruptName() + ")" +
                     (Note.empty() ? "..." : ": " + Note));
    Thread.Terminate();
  } else if (State.StopAsked && !State.StillStoppingShown && InterruptCount() > 1) {
    // Ending now would leave the job's temporary and partial files behind.
    State.StillStoppingShown = true;
    FReporter.Notice("still stopping: the job's files are being cleaned up first");
  }
}

TExitStatus TJobRunner::Conclude(const TRun& State) {
  for (size_t I = 0; I < State.Items.size(); ++I)
    if (!State.Done[I]) State.Created[I].Remove();

  if (State.Cancelled || (State.StopAsked && State.Finished < State.Items.size())) {
    FReporter.Error("cancelled", ExitCancelled);
    return ExitCancelled;
  }
  if (State.Failed) return ExitFailure;
  if (State.Finished < State.Items.size()) {
    FReporter.Error("the job ended without reporting its outcome", ExitFailure);
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace Host
