// Stop signals sent to the real host during a merge: each cancels the job cleanly, the joined temporary
// audio and the output are gone, and the exit status tells which signal it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "HostChecks.h"
#include "HostProcess.h"
#include "TempFolder.h"
#include "TestMedia.h"

using namespace HostTest;
namespace fs = std::filesystem;

namespace {

// A 40 s video and two short tones: the merge first joins the tones, repeated, into a temporary MP3 in
// tmp/, then muxes, so a stop at the first progress line lands while the temporary is being written.
void MakeMergeInputs(const TTempFolder& Folder) {
  TestSupport::TMediaRecipe Video;
  Video.Duration = 40.0;
  TestSupport::MakeMedia(Folder / "video.mp4", Video);
  TestSupport::MakeAudio(Folder / "a.wav", 1.0, 44100, 2, {TestSupport::TTone{440}});
  TestSupport::MakeAudio(Folder / "b.wav", 1.0, 44100, 2, {TestSupport::TTone{880}});
  fs::create_directories(Folder / "tmp");
}

const std::vector<std::string> MergeArgs = {"merge", "video.mp4", "a.wav",  "b.wav", "--loop-audio",
                                            "-o",    "out.mp4",   "--temp", "tmp"};

bool Empty(const fs::path& Folder) {
  return fs::is_empty(Folder);
}

struct TSignalCase {
  const char* Name;
  std::vector<int> Signals;  // sent one after another, each after the host has answered the one before
  int ExitStatus;
};

class HostSignals : public testing::TestWithParam<TSignalCase> {};

}  // namespace

TEST_P(HostSignals, CancelTheJobAndLeaveNothingBehind) {
  const TSignalCase& Case = GetParam();
  TTempFolder Folder;
  MakeMergeInputs(Folder);
  THostProcess Process(MergeArgs, Folder.Path().string());
  ASSERT_TRUE(Process.WaitForErr("out.mp4 \u2014 ")) << "the job ended before its first progress line";
  for (size_t I = 0; I < Case.Signals.size(); ++I) {
    Process.Signal(Case.Signals[I]);
    if (I + 1 < Case.Signals.size()) {
      ASSERT_TRUE(Process.WaitForErr("vadirozev: stopping")) << "the host did not answer the first signal";
    }
  }
  const THostResult Result = Process.Finish();
  ASSERT_TRUE(Result.Exited) << "ended by signal " << Result.Status << "\n" << Result.Err;
  EXPECT_EQ(Result.Status, Case.ExitStatus) << Result.Err;
  EXPECT_NE(Result.Err.find("vadirozev: cancelled"), std::string::npos) << Result.Err;
  EXPECT_TRUE(Result.Out.empty()) << Result.Out;  // no finish line
  EXPECT_TRUE(Empty(Folder.Path() / "tmp")) << "the joined temporary audio is left";
  EXPECT_FALSE(fs::exists(Folder / "out.mp4"));
}

INSTANTIATE_TEST_SUITE_P(
    EachStopSignal, HostSignals,
    testing::Values(TSignalCase{"CtrlC", {SIGINT}, 130}, TSignalCase{"Term", {SIGTERM}, 143},
                    TSignalCase{"Hangup", {SIGHUP}, 129}, TSignalCase{"CtrlCTwice", {SIGINT, SIGINT}, 130},
                    TSignalCase{"TermThenCtrlC", {SIGTERM, SIGINT}, 143}),
    [](const testing::TestParamInfo<TSignalCase>& Info) { return std::string(Info.param.Name); });

TEST(HostSignalsIgnored, ASignalIgnoredAtTheStartStaysIgnored) {
  TTempFolder Folder;
  MakeMergeInputs(Folder);
  THostProcess Process(MergeArgs, Folder.Path().string(), {SIGHUP});
  ASSERT_TRUE(Process.WaitForErr("out.mp4 \u2014 ")) << "the job ended before its first progress line";
  Process.Signal(SIGHUP);
  const THostResult Result = Process.Finish();
  ExpectSuccess(Result, {"Merged: " + (Folder / "out.mp4")});
  EXPECT_EQ(Result.Err.find("stopping"), std::string::npos) << Result.Err;
  EXPECT_NEAR(StreamOf(Folder / "out.mp4", "video").DecodedDuration, 40.0, 0.2);
  EXPECT_TRUE(Empty(Folder.Path() / "tmp"));
}

// A clip that starts past three minutes into its file is cut in one piece that cannot be interrupted:
// the host says so, the job stops once the cut is done, and neither the cut nor the mix is left.
TEST(HostSignalsQuickCut, CtrlCDuringTheQuickCutFinishesTheCutThenLeavesNothing) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "long.wav", 260.0, 8000, 1);
  fs::create_directories(Folder / "tmp");
  THostProcess Process({"mix", "-o", "mix.mp3", "--length", "2", "--temp", "tmp", "long.wav@0+190:60"},
                       Folder.Path().string());
  ASSERT_TRUE(Process.WaitForErr("mix.mp3 \u2014 ")) << "the job ended before its first progress line";
  Process.Signal(SIGINT);
  const THostResult Result = Process.Finish();
  ASSERT_TRUE(Result.Exited) << "ended by signal " << Result.Status;
  EXPECT_EQ(Result.Status, 130) << Result.Err;
  EXPECT_NE(Result.Err.find("vadirozev: stopping (Ctrl-C): finishing the cut of \"" + (Folder / "long.wav") +
                            "\" from 03:10 first"),
            std::string::npos)
      << Result.Err;
  EXPECT_NE(Result.Err.find("vadirozev: cancelled"), std::string::npos) << Result.Err;
  EXPECT_TRUE(Empty(Folder.Path() / "tmp")) << "the cut is left";
  EXPECT_FALSE(fs::exists(Folder / "mix.mp3"));
}
