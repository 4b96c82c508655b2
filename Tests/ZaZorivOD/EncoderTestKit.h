// What the encoder tests share: an encoder with the system's libraries, its events and logger lines
// recorded, a temporary folder, and small readers of what a run wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ZaZorivOD/FFEncoder.h"
#include "Platform/ZaZorivOD/FFLock.h"
#include "Platform/ZaZorivOD/FFLogger.h"
#include "Platform/ZiVovarivo/Errors.h"
#include "Support/FileBytes.h"
#include "Support/TempFolder.h"
#include "Support/TestMedia.h"

namespace EncoderTestKit {

using namespace ZaZorivOD;

struct TLogLine {
  TLogLevel Level;
  std::string Text;
};

class TEncoderTest : public testing::Test {
 protected:
  void SetUp() override {
    FF_Logger()->OnLog = [this](Rtl::TObject*, uint32_t, TLogLevel Level, const AnsiString& Msg) {
      Log.push_back({Level, Msg});
    };
    ASSERT_TRUE(Encoder.LoadAVLib("")) << Encoder.LastErrMsg();
    Encoder.SyncEvents = false;
    Encoder.OnProgress = [this](Rtl::TObject* Sender, TProgressInfo& Info) {
      EXPECT_EQ(Sender, &Encoder);
      Progress.push_back(Info);
    };
    Encoder.OnTerminate = [this](Rtl::TObject* Sender, const TTerminateInfo& Info) {
      EXPECT_EQ(Sender, &Encoder);
      Ends.push_back(Info);
    };
  }
  void TearDown() override { FF_Logger()->OnLog = nullptr; }

  // A test file in the folder, made as Recipe says.
  std::string Media(const std::string& Name, const TestSupport::TMediaRecipe& Recipe) {
    const std::string Path = Folder / Name;
    TestSupport::MakeMedia(Path, Recipe);
    return Path;
  }

  // One task from Inputs (each with its options) to Output; false with the encoder's text when it was
  // refused. The task is left for Start.
  bool Build(const std::vector<std::pair<std::string, TInputOptions>>& Inputs, const std::string& Output,
             const TOutputOptions& Options) {
    const int32_t Task = Encoder.AddTask(Inputs.at(0).first, Inputs.at(0).second);
    if (Task < 0) return false;
    for (size_t I = 1; I < Inputs.size(); ++I)
      if (!Encoder.AddInputFile(Task, Inputs[I].first, Inputs[I].second)) return false;
    return Encoder.SetOutputFile(Task, Output, Options);
  }
  bool Build(const std::string& Input, const std::string& Output, const TOutputOptions& Options,
             const TInputOptions& InputOptions = TInputOptions()) {
    return Build({{Input, InputOptions}}, Output, Options);
  }

  // Builds and runs one task; the run must end without error.
  void Transcode(const std::string& Input, const std::string& Output, const TOutputOptions& Options,
                 const TInputOptions& InputOptions = TInputOptions()) {
    ASSERT_TRUE(Build(Input, Output, Options, InputOptions)) << Encoder.LastErrMsg();
    Encoder.Start(0);
    ASSERT_EQ(Ends.size(), 1u);
    ASSERT_FALSE(Ends[0].HasError) << Ends[0].ErrorText;
  }

  // Has the run raise "User Cancel", as a host's handler cancels, from the first progress event at frame
  // AtFrame or later; EachEvent, when set, runs first in every event. Cancelled and EventsAfterCancel
  // say what came of it.
  void CancelAtFrame(int64_t AtFrame, std::function<void()> EachEvent = nullptr) {
    Encoder.OnProgress = [this, AtFrame, EachEvent](Rtl::TObject*, TProgressInfo& Info) {
      if (Cancelled) ++EventsAfterCancel;
      if (EachEvent) EachEvent();
      if (Info.FrameNumber >= AtFrame && !Cancelled) {
        Cancelled = true;
        ZiVovarivo::RaiseError("User Cancel");
      }
    };
  }
  // Starts the task built; the run must leave by the exception "User Cancel", raised once, with no event
  // after it.
  void StartCancelled() {
    try {
      Encoder.Start(0);
      ADD_FAILURE() << "Start returned normally";
    } catch (const Rtl::Exception& E) {
      EXPECT_STREQ(E.what(), "User Cancel");
    }
    EXPECT_TRUE(Cancelled);
    EXPECT_EQ(EventsAfterCancel, 0u);
  }

  bool Logged(TLogLevel Level, const std::string& Part) const {
    for (const TLogLine& L : Log)
      if (L.Level == Level && L.Text.find(Part) != std::string::npos) return true;
    return false;
  }

  TTempFolder Folder;
  TFFEncoder Encoder;
  std::vector<TProgressInfo> Progress;
  std::vector<TTerminateInfo> Ends;
  std::vector<TLogLine> Log;
  bool Cancelled = false;
  size_t EventsAfterCancel = 0;
};

// Fast settings for the tests that choose the video preset.
inline TOutputOptions FastOutput(const std::string& VideoCodec = "libx264",
                                 const std::string& AudioCodec = "aac") {
  TOutputOptions O;
  InitOutputOptions(O);
  O.VideoCodec = VideoCodec;
  if (VideoCodec == "libx264") O.VideoPreset = "ultrafast";
  O.AudioCodec = AudioCodec;
  return O;
}

using TestSupport::Mp4Boxes;
using TestSupport::ReadFile;

}  // namespace EncoderTestKit
