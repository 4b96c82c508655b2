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
  return Files;
}

std::vector<std::string> PublicationWrites(const THtml5Config& Config) {
  std::vector<std::string> Files = PublicationFiles(Config);
  std::string Folder = WideToUtf8(Html5MediaFolder(Config));
  Folder.pop_back();  // the folder itself, not a name inside it
  Files.push_back(Folder);
  return Files;
}

bool AlreadyDone(const std::string& Label, const std::vector<std::string>& Outputs, TReporter& Reporter) {
  for (const std::string& Output : Outputs)
    if (!Rtl::FileExists(Output)) return false;
  Reporter.Skipped(Label, Outputs);
  return true;
}

TJobRunner::TJobRunner(TReporter& JobReporter, const std::string& LogFile)
    : Reporter(JobReporter), FWindow(AllocateMessageWindow()) {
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
  if (!Reporter.Tracing()) return;
  const std::vector<TLogLine> Lines = FLog->Entries();
  for (; ShownLogLines < Lines.size(); ++ShownLogLines) Reporter.Trace(LogLineText(Lines[ShownLogLines]));
}

TExitStatus TJobRunner::Run(Rtl::TThread& Thread, const std::vector<TJobItem>& Items, bool Batched,
                            int Position, int Count) {
  if (InterruptRequested()) {  // stopped while the job was being prepared: it is not started
    Reporter.Error("cancelled", ExitCancelled);
    return ExitCancelled;
  }
  auto IndexOf = [&](LPARAM Param) -> size_t {
    return Batched && Param >= 0 && static_cast<size_t>(Param) < Items.size() ? Param : 0;
  };
  auto ItemOf = [&](LPARAM Param) -> const TJobItem& { return Items[IndexOf(Param)]; };
  auto LabelOf = [&](LPARAM Param) {
    if (!Batched) return ItemOf(Param).Label;
    return "[" + std::to_string(Param + 1) + "/" + std::to_string(Items.size()) + "] " + ItemOf(Param).Label;
  };
  size_t Finished = 0;
  bool Failed = false;
  bool Cancelled = false;
  bool StopAsked = false;
  bool StillStoppingShown = false;
  LPARAM Current = -1;  // the item the reporter shows
  int Percent = 0;      // the last whole-job percentage of the current item
  auto Enter = [&](LPARAM Item) {
    if (Item == Current) return;
    if (Batched)
      Reporter.Begin(ItemOf(Item), static_cast<int>(IndexOf(Item)), static_cast<int>(Items.size()));
    else
      Reporter.Begin(ItemOf(Item), Position, Count);
    Current = Item;
  };

  // What is there before the jobs start is never touched; what they make new is known from here on.
  std::vector<TNewFiles> Created;
  for (const TJobItem& Item : Items) {
    Created.emplace_back(Item.Outputs);
    MakeFoldersOf(Item.Outputs);
  }
  std::vector<bool> Done(Items.size(), false);

  Enter(0);  // the log lines before the first message are the first job's
  Thread.Start();
  for (;;) {
    TMessage Message;
    const bool Ended = Thread.Finished();  // read before the queue: what it posted is queued by then
    const bool Got = GetWindowMessage(FWindow, Message, Ended ? 0 : PollMs);
    ShowNewLogLines();
    if (Got) {
      const LPARAM Item = Batched ? Message.LParam : 0;
      switch (Message.Msg) {
        case ProgressMsg:
          Enter(Item);
          Percent = static_cast<int>(Message.WParam);
          Reporter.Progress(Percent);
          break;
        case FinishMsg:
          Enter(Item);
          ++Finished;
          Done[IndexOf(Item)] = true;
          Reporter.Finished();
          break;
        case ErrorMsg: {
          std::string Text = MessageText(Message.WParam);
          if (ItemOf(Item).ExplainError) Text = ItemOf(Item).ExplainError(Text, Thread);
          Failed = true;
          Reporter.Error((Batched ? LabelOf(Item) + ": " : std::string()) +
                             "error: " + (Text.empty() ? "the job failed without an error text" : Text),
                         ExitFailure);
          break;
        }
        case CancelMsg:  // its text is "User Cancel"
          Cancelled = true;
          break;
        default:
          break;
      }
    } else if (Ended) {
      break;
    }
    if (InterruptRequested() && !StopAsked) {
      StopAsked = true;
      const TJobItem& Item = ItemOf(Current < 0 ? 0 : Current);
      const std::string Note = Item.StopNote ? Item.StopNote(Percent) : std::string();
      Reporter.Notice(std::string("stopping (") + InterruptName() + ")" +
                      (Note.empty() ? "..." : ": " + Note));
      Thread.Terminate();
    } else if (StopAsked && !StillStoppingShown && InterruptCount() > 1) {
      // Ending now would leave the job's temporary and partial files behind.
      StillStoppingShown = true;
      Reporter.Notice("still stopping: the job's files are being cleaned up first");
    }
  }
  Thread.WaitFor();
  ShowNewLogLines();
  Reporter.EndLine();
  for (size_t I = 0; I < Items.size(); ++I)
    if (!Done[I]) Created[I].Remove();

  if (Cancelled || (StopAsked && Finished < Items.size())) {
    Reporter.Error("cancelled", ExitCancelled);
    return ExitCancelled;
  }
  if (Failed) return ExitFailure;
  if (Finished < Items.size()) {
    Reporter.Error("the job ended without reporting its outcome", ExitFailure);
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace Host
