// The publication's streaming ladder as a step of the job: progress from 0 up through the MP4 and the
// ladder to the finish, the media folder holding exactly the files the record names (and the ladder's
// segments in its folder), and a stop during the ladder leaving no ladder and no temporary behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "Html5/Html5Host.h"
#include "Modules/VideoEx/Html5Hls.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
namespace fs = std::filesystem;

const auto Progress = static_cast<WinApi::UINT>(kProgress);

std::set<std::string> FilesBelow(const std::string& Dir) {
  std::set<std::string> Names;
  for (const auto& Entry : fs::recursive_directory_iterator(Dir))
    if (!Entry.is_directory()) Names.insert(Entry.path().string());
  return Names;
}

TEST(Html5Hls, TheLadderIsOneStepOfTheJobAndLandsWhereTheRecordSays) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder, "source.mov", 854, 480, 2.0), Window.Handle);
  Config.MP4 = Config.Hls = Config.Controls = true;
  THtml5ConvertThread Thread;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  ASSERT_TRUE(Thread.ErrMsg.empty()) << Rtl::WideToUtf8(Thread.ErrMsg);

  const std::vector<THostMessage> Messages = Window.Messages();
  ASSERT_GE(Messages.size(), 3u);
  WinApi::WPARAM Last = 0;
  bool PastHalf = false;
  for (size_t I = 0; I + 1 < Messages.size(); ++I) {
    ASSERT_EQ(Messages[I].Msg, Progress);
    EXPECT_GE(Messages[I].WParam, Last);
    Last = Messages[I].WParam;
    PastHalf = PastHalf || (Last > 50 && Last < 100);  // the ladder, the second of two steps, reported
  }
  EXPECT_TRUE(PastHalf);
  EXPECT_EQ(Messages.back().Msg, static_cast<WinApi::UINT>(kFinish));

  const std::string Ladder = Rtl::WideToUtf8(Html5HlsFolder(Config));
  EXPECT_EQ(Ladder, MediaFolder(Folder) + "clip.hls/");
  std::set<std::string> Named;
  for (const WideString& File : Html5OutputFiles(Config)) Named.insert(Rtl::WideToUtf8(File));
  Named.erase(Folder / "intro.html");
  std::set<std::string> Found = FilesBelow(MediaFolder(Folder));
  std::set<std::string> Segments;
  for (const std::string& File : Found)
    if (File.rfind(Ladder, 0) == 0 && File != Ladder + "master.m3u8") Segments.insert(File);
  for (const std::string& File : Segments) Found.erase(File);
  EXPECT_EQ(Found, Named);
  const std::set<std::string> Renditions = {Ladder + "480p.m3u8",     Ladder + "480p_init.mp4",
                                            Ladder + "480p_000.m4s",  Ladder + "360p.m3u8",
                                            Ladder + "360p_init.mp4", Ladder + "360p_000.m4s"};
  EXPECT_EQ(Segments, Renditions);
}

TEST(Html5Hls, AStopDuringTheLadderLeavesNoLadderNorTemporary) {
  TTempFolder Folder;
  THtml5ConvertThread Thread;
  THostWindow Window(ReadOnItsThread, [&Thread](const THostMessage& Message) {
    if (Message.Msg == Progress && Message.WParam > 55) Thread.Terminate();
  });
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder, "source.mov", 640, 360, 20.0), Window.Handle);
  Config.MP4 = Config.Hls = true;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  const std::vector<THostMessage> Messages = Window.Messages();
  ASSERT_FALSE(Messages.empty());
  EXPECT_EQ(Messages.back().Msg, static_cast<WinApi::UINT>(kCancel));
  EXPECT_EQ(Messages.back().Text, u"User Cancel");
  EXPECT_FALSE(fs::exists(Folder / "intro.html"));
  for (const auto& Entry : fs::directory_iterator(MediaFolder(Folder)))
    EXPECT_EQ(Entry.path().string().find(".hls"), std::string::npos) << Entry.path();
}

}  // namespace
}  // namespace VaDirozEv
