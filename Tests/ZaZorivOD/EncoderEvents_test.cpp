// The run's events: progress that never goes back and ends at the total, one end event per task,
// an exception from a handler that stops the run, leaves the output as it was and the encoder reusable,
// and two encoders at once on two threads, each with its own logger lines.
#include <chrono>
#include <fstream>
#include <thread>

#include "EncoderTestKit.h"
#include "Platform/ZaZorivOD/FFLogger.h"
#include "Platform/ZiVovarivo/Errors.h"

using namespace EncoderTestKit;
using namespace TestSupport;

namespace {

TMediaRecipe Clip(double Seconds) {
  TMediaRecipe Recipe;
  Recipe.Duration = Seconds;
  Recipe.Audio = true;
  return Recipe;
}

// Sleeping in the handler lets the run reach the next event interval before the next packet, so a
// short run still yields several events.
void SlowHandler() {
  std::this_thread::sleep_for(std::chrono::milliseconds(45));
}

using EncoderEvents = TEncoderTest;

TEST_F(EncoderEvents, ProgressNeverGoesBackAndEndsAtTheTotal) {
  const std::string Source = Media("source.mp4", Clip(2.0));
  Encoder.OnProgress = [this](Rtl::TObject*, TProgressInfo& Info) {
    Progress.push_back(Info);
    if (Progress.size() < 8) SlowHandler();
  };
  Transcode(Source, Folder / "out.mp4", FastOutput());
  ASSERT_GE(Progress.size(), 5u);
  for (size_t I = 0; I < Progress.size(); ++I) {
    EXPECT_EQ(Progress[I].TaskIndex, 0);
    EXPECT_EQ(Progress[I].TotalDuration, 2000000);
    EXPECT_LE(Progress[I].CurrentDuration, Progress[I].TotalDuration);
    if (I > 0) {
      EXPECT_GE(Progress[I].CurrentDuration, Progress[I - 1].CurrentDuration);
      EXPECT_GE(Progress[I].FrameNumber, Progress[I - 1].FrameNumber);
    }
  }
  EXPECT_EQ(Progress.back().CurrentDuration, 2000000);
  EXPECT_EQ(Progress.back().FrameNumber, 50);
  EXPECT_EQ(Progress.back().CurrentSize,
            static_cast<int64_t>(std::filesystem::file_size(Folder / "out.mp4")));
  EXPECT_TRUE(Ends[0].Finished);
}

TEST_F(EncoderEvents, EachTaskRunsInOrderWithOneEndEvent) {
  const std::string Source = Media("source.mp4", Clip(1.0));
  ASSERT_TRUE(Build(Source, Folder / "a.mp4", FastOutput()));
  TOutputOptions Short = FastOutput();
  Short.TimeLength = 400000;
  ASSERT_TRUE(Build(Source, Folder / "b.mp4", Short));
  EXPECT_EQ(Encoder.GetTasksCount(), 2);
  Encoder.Start(0);
  ASSERT_EQ(Ends.size(), 2u);
  EXPECT_EQ(Ends[0].TaskIndex, 0);
  EXPECT_EQ(Ends[1].TaskIndex, 1);
  EXPECT_TRUE(Ends[0].Finished && Ends[1].Finished);
  EXPECT_FALSE(Ends[0].HasError || Ends[1].HasError);
  EXPECT_EQ(Encoder.GetTasksCount(), 0);  // a run consumes its tasks
  EXPECT_EQ(ProbeMedia(Folder / "a.mp4").First("video")->FrameCount, 25);
  EXPECT_EQ(ProbeMedia(Folder / "b.mp4").First("video")->FrameCount, 10);
  // Each task's events carry its index, the second's total is its own length.
  EXPECT_EQ(Progress.back().TaskIndex, 1);
  EXPECT_EQ(Progress.back().TotalDuration, 400000);
}

TEST_F(EncoderEvents, StartWithoutTasksDoesNothing) {
  Encoder.Start(0);
  EXPECT_TRUE(Progress.empty());
  EXPECT_TRUE(Ends.empty());
}

TEST_F(EncoderEvents, UserCancelFromProgressStopsAtOnceAndLeavesTheEarlierFile) {
  TMediaRecipe Recipe;  // picture only: every packet read is one more frame
  Recipe.Duration = 3.0;
  const std::string Source = Media("source.mp4", Recipe);
  const std::string Output = Folder / "cancelled.mp4";
  std::ofstream(Output, std::ios::binary) << "the earlier file";
  CancelAtFrame(10, SlowHandler);
  ASSERT_TRUE(Build(Source, Output, FastOutput()));
  StartCancelled();
  EXPECT_TRUE(Ends.empty());  // the exception is the report
  EXPECT_EQ(Encoder.GetTasksCount(), 0);

  // The earlier file is untouched and nothing of the stopped run is left.
  EXPECT_EQ(ReadFile(Output), "the earlier file");
  EXPECT_EQ(Folder.Entries(), (std::vector<std::string>{"cancelled.mp4", "source.mp4"}));

  // The same encoder runs the next task completely.
  Encoder.OnProgress = nullptr;
  Transcode(Source, Folder / "again.mp4", FastOutput());
  EXPECT_EQ(ProbeMedia(Folder / "again.mp4").First("video")->FrameCount, 75);
}

TEST_F(EncoderEvents, ExceptionFromTheHookStopsTheRunAndLeavesNoFile) {
  const std::string Source = Media("source.mp4", Clip(2.0));
  TOutputOptions Options = FastOutput();
  Options.HookEnabled = true;
  int Hooked = 0;
  Encoder.OnVideoHook = [&](Rtl::TObject*, TVideoHookInfo&) {
    if (++Hooked == 20) throw std::runtime_error("hook gave up");
  };
  ASSERT_TRUE(Build(Source, Folder / "out.mp4", Options));
  EXPECT_THROW(
      {
        try {
          Encoder.Start(0);
        } catch (const std::runtime_error& E) {
          EXPECT_STREQ(E.what(), "hook gave up");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(Hooked, 20);
  EXPECT_TRUE(Ends.empty());
  EXPECT_EQ(Folder.Entries(), std::vector<std::string>{"source.mp4"});
}

// One encoder on its own thread, with its own logger: what it logged and whether its run succeeded.
struct TThreadRun {
  std::vector<std::string> Lines;
  bool Finished = false;
};

TThreadRun EncodeOnThisThread(const std::string& Source, const std::string& Output, const std::string& Crf) {
  TThreadRun Result;
  FF_Logger()->OnLog = [&](Rtl::TObject*, uint32_t, TLogLevel, const AnsiString& Msg) {
    Result.Lines.push_back(Msg);
  };
  TFFEncoder Encoder;
  if (!Encoder.LoadAVLib("")) return Result;
  Encoder.OnTerminate = [&](Rtl::TObject*, const TTerminateInfo& Info) { Result.Finished = !Info.HasError; };
  TOutputOptions Options = FastOutput();
  Options.ExtOptions = "crf=" + Crf;
  TInputOptions Input;
  const int32_t Task = Encoder.AddTask(Source, Input);
  if (Task >= 0 && Encoder.SetOutputFile(Task, Output, Options)) Encoder.Start(0);
  FF_Logger()->OnLog = nullptr;
  return Result;
}

bool AnyLineHas(const std::vector<std::string>& Lines, const std::string& Part) {
  for (const std::string& L : Lines)
    if (L.find(Part) != std::string::npos) return true;
  return false;
}

TEST_F(EncoderEvents, TwoEncodersOnTwoThreadsKeepTheirLinesAndOutputsApart) {
  const std::string Source = Media("source.mp4", Clip(2.0));
  Log.clear();  // the media maker's own lines
  TThreadRun A, B;
  std::thread First([&] { A = EncodeOnThisThread(Source, Folder / "a.mp4", "17"); });
  std::thread Second([&] { B = EncodeOnThisThread(Source, Folder / "b.mp4", "41"); });
  First.join();
  Second.join();
  EXPECT_TRUE(A.Finished);
  EXPECT_TRUE(B.Finished);
  // x264 logs its settings, crf included, from the encoder of each job.
  EXPECT_TRUE(AnyLineHas(A.Lines, "crf=17.0"));
  EXPECT_FALSE(AnyLineHas(A.Lines, "crf=41.0"));
  EXPECT_TRUE(AnyLineHas(B.Lines, "crf=41.0"));
  EXPECT_FALSE(AnyLineHas(B.Lines, "crf=17.0"));
  for (const TLogLine& L : Log) ADD_FAILURE() << "the test thread's logger got: " << L.Text;
  for (const char* Name : {"a.mp4", "b.mp4"}) {
    const auto Frames = DecodeVideoFrames(Folder / Name);
    ASSERT_EQ(Frames.size(), 50u) << Name;
    EXPECT_EQ(Frames.back().Number, 49) << Name;
  }
  EXPECT_GT(std::filesystem::file_size(Folder / "a.mp4"), std::filesystem::file_size(Folder / "b.mp4"));
}

}  // namespace
