// What the merge tests share: paths in a test's folder, a host that records messages and
// callbacks in the order it saw them, and the output settings a user would pick for a format.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Common/TestWindow.h"
#include "Modules/VideoEx/AVMergeClass.h"
#include "Platform/Rtl/SysUtils.h"
#include "TempFolder.h"
#include "TestMedia.h"

namespace VaDirozEv {

// Paths in a test's own folder as the job record takes them.
inline WideString WidePath(const TTempFolder& Temp, const std::string& Name) {
  return Rtl::Utf8ToWide(Temp / Name);
}
// The folder with its trailing separator, as a TempPath.
inline WideString WideDir(const TTempFolder& Temp) {
  return Rtl::Utf8ToWide(Temp.Path().string() + "/");
}
// Names of the files directly inside the folder, sorted.
inline std::vector<std::string> FilesIn(const TTempFolder& Temp) {
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Temp.Path())) {
    Names.push_back(Entry.path().filename().string());
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

// The picture of a merge's output is the 25 fps test video's: every frame, in order, as long as the
// video.
inline void ExpectVideosPicture(const std::string& Output, int Frames) {
  constexpr double Frame = 1.0 / 25;
  const auto Decoded = TestSupport::DecodeVideoFrames(Output);
  ASSERT_NEAR(static_cast<double>(Decoded.size()), Frames, 1);
  for (size_t I = 0; I < Decoded.size(); ++I) {
    EXPECT_EQ(Decoded[I].Number, static_cast<int>(I)) << "frame " << I;
    EXPECT_EQ(Decoded[I].Width, 160);
    EXPECT_EQ(Decoded[I].Height, 120);
  }
  EXPECT_NEAR(TestSupport::ProbeMedia(Output).First("video")->DecodedDuration, Frames * Frame, Frame);
}

// What a host saw, in order: messages as "P37", "F", "E:text", callbacks as "onP37", "onF", "onE:text".
// A callback first fetches the queued messages, so a callback that comes after its message is listed
// after it.
struct THostView {
  TMessageWindow Window{{kError}};
  std::vector<std::string> Events;
  std::vector<TPostedMessage> Queued;

  void Fetch() {
    for (const auto& Message : Window.Drain()) {
      Queued.push_back(Message);
      if (Message.Msg == kProgress) {
        EXPECT_EQ(Message.LParam, 0);
        Events.push_back("P" + std::to_string(Message.WParam));
      } else if (Message.Msg == kFinish) {
        EXPECT_EQ(Message.WParam, 0u);
        EXPECT_EQ(Message.LParam, 0);
        Events.push_back("F");
      } else if (Message.Msg == kError) {
        EXPECT_EQ(Message.LParam, 0);
        Events.push_back("E:" + Rtl::WideToUtf8(Message.Text));
      } else {
        ADD_FAILURE() << "unexpected message " << Message.Msg;
      }
    }
  }

  void Attach(TAVMergeOption& Option, bool WithWindow = true) {
    Option.MsgHandle = WithWindow ? Window.Handle : 0;
    Option.ProgressMsgID = kProgress;
    Option.FinishMsgID = kFinish;
    Option.ErrorMsgID = kError;
    Option.OnProgress = [this](uint8_t Percent) {
      Fetch();
      Events.push_back("onP" + std::to_string(Percent));
    };
    Option.OnError = [this](WideString Text) {
      Fetch();
      Events.push_back("onE:" + Rtl::WideToUtf8(Text));
    };
    Option.OnFinish = [this] {
      Fetch();
      Events.push_back("onF");
    };
  }

  std::vector<std::string> Take() {
    Fetch();
    return std::move(Events);
  }
};

using TEvents = std::vector<std::string>;

// The output settings a user would pick for Format at the given frame size.
inline TVideoOutputConfig UserConfig(ZaZorivOD::TVideoFormat Format, int32_t Width, int32_t Height) {
  ZaZorivOD::TVideoOutputInfo Info;
  Info.VideoFormat = Format;
  TVideoOutputConfig Config;
  Config.VideoFormat = Format;
  Config.Width = Width;
  Config.Height = Height;
  Config.VideoBitrate = Info.VBitrate(Width, Height, 25, ZaZorivOD::vqNormal);
  Config.VideoEncoder = Info.DefVideoEncoder();
  Config.AudioBitrate = Info.DefAudioBitrate();
  Config.SampleRate = Info.DefAudioSampleRate();
  Config.Channels = Info.DefChannelCount();
  Config.AudioEncoder = Info.DefAudioEncoder();
  return Config;
}

}  // namespace VaDirozEv
