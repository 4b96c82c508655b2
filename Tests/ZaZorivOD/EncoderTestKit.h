// What the encoder tests share: an encoder with the system's libraries, its events and logger lines
// recorded, a temporary folder, and small readers of what a run wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ZaZorivOD/FFEncoder.h"
#include "Platform/ZaZorivOD/FFLock.h"
#include "Platform/ZaZorivOD/FFLogger.h"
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

inline std::string ReadAll(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The top-level boxes of an MP4 file, in file order.
inline std::vector<std::string> TopLevelBoxes(const std::string& Path) {
  const std::string Data = ReadAll(Path);
  std::vector<std::string> Boxes;
  size_t At = 0;
  while (At + 8 <= Data.size()) {
    uint64_t Size = (uint64_t(uint8_t(Data[At])) << 24) | (uint64_t(uint8_t(Data[At + 1])) << 16) |
                    (uint64_t(uint8_t(Data[At + 2])) << 8) | uint64_t(uint8_t(Data[At + 3]));
    Boxes.push_back(Data.substr(At + 4, 4));
    if (Size == 1 && At + 16 <= Data.size()) {
      Size = 0;
      for (int I = 0; I < 8; ++I) Size = (Size << 8) | uint8_t(Data[At + 8 + I]);
    }
    if (Size < 8) break;
    At += Size;
  }
  return Boxes;
}

}  // namespace EncoderTestKit
