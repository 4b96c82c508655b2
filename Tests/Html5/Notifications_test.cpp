// The notification protocol of the HTML5 job as a host sees it through its message windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Html5/Html5Host.h"
#include "Support/TestMedia.h"

namespace VaDirozEv {
namespace {

using namespace Html5Test;
namespace fs = std::filesystem;

const auto Progress = static_cast<WinApi::UINT>(kProgress);
const auto Finish = static_cast<WinApi::UINT>(kFinish);
const auto Error = static_cast<WinApi::UINT>(kError);
const auto Cancel = static_cast<WinApi::UINT>(kCancel);

// A folder where the MP4 file cannot be written: a folder of that name is in the way.
void BlockMp4(const TTempFolder& Folder) {
  fs::create_directories(MediaFolder(Folder) + "clip.mp4");
}

// Progress messages from 0 up, none past 100, all with LParam Index; then the closing message.
void ExpectProgressThen(const std::vector<THostMessage>& Messages, WinApi::LPARAM Index,
                        WinApi::UINT Closing) {
  ASSERT_GE(Messages.size(), 2u);
  EXPECT_EQ(Messages.front().Msg, Progress);
  EXPECT_EQ(Messages.front().WParam, 0u);
  WinApi::WPARAM Last = 0;
  for (size_t I = 0; I + 1 < Messages.size(); ++I) {
    EXPECT_EQ(Messages[I].Msg, Progress) << "message " << I;
    EXPECT_EQ(Messages[I].LParam, Index) << "message " << I;
    EXPECT_GE(Messages[I].WParam, Last) << "message " << I;
    EXPECT_LE(Messages[I].WParam, 100u) << "message " << I;
    Last = Messages[I].WParam;
  }
  EXPECT_EQ(Messages.back().Msg, Closing);
}

TEST(Html5Notify, ASingleJobPostsProgressFromZeroUpThenFinish) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder), Window.Handle);
  Config.MP4 = Config.WebM = true;
  THtml5ConvertThread Thread;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  const std::vector<THostMessage> Messages = Window.Messages();
  ExpectProgressThen(Messages, 0, Finish);
  EXPECT_GT(Messages.size(), 3u);  // the runs reported on their way
  EXPECT_EQ(Messages.back().WParam, 0u);
  EXPECT_EQ(Messages.back().LParam, 0);
  EXPECT_EQ(Thread.Count, 0);
  EXPECT_EQ(Thread.Index, 0);
  EXPECT_TRUE(Thread.ErrMsg.empty());
}

TEST(Html5Notify, ABatchOfThreeFinishesEachItemAfterItsProgress) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  const std::string Source = MakeSource(Folder);
  THtml5ConvertThread Thread;
  for (int I = 0; I < 3; ++I) {
    fs::create_directories(Folder.Path() / std::to_string(I));
    THtml5Config Config = JobConfig(Folder, Source, Window.Handle);
    Config.HtmlFile = Rtl::Utf8ToWide(Folder / (std::to_string(I) + "/intro.html"));
    Config.MP4 = true;
    Thread.AddConfig(Config);
  }
  EXPECT_TRUE(Thread.BatchMode());
  Thread.Start();
  Thread.WaitFor();
  const std::vector<THostMessage> Messages = Window.Messages();
  size_t At = 0;
  for (WinApi::LPARAM Item = 0; Item < 3; ++Item) {
    SCOPED_TRACE("item " + std::to_string(Item));
    std::vector<THostMessage> Own;
    while (At < Messages.size()) {
      Own.push_back(Messages[At++]);
      if (Own.back().Msg != Progress) break;
    }
    ExpectProgressThen(Own, Item, Finish);
    EXPECT_EQ(Own.back().WParam, 3u);
    EXPECT_EQ(Own.back().LParam, Item);
    EXPECT_TRUE(fs::exists(Folder / (std::to_string(Item) + "/intro.files/clip.mp4")));
  }
  EXPECT_EQ(At, Messages.size());
  EXPECT_EQ(Thread.Count, 3);
  EXPECT_FALSE(Thread.BatchMode());  // the list is freed when the thread ends
}

// The middle item's MP4 cannot be written: no Ogg or WebM is tried, no page, the source stays; the error
// goes to that item's window with its index, and the batch goes on. Each item names a window and
// message numbers of its own.
TEST(Html5Notify, AFailingItemOfABatchIsReportedAndTheNextRuns) {
  std::vector<std::unique_ptr<TTempFolder>> Items;
  std::vector<std::unique_ptr<THostWindow>> Windows;
  THtml5ConvertThread Thread;
  for (int I = 0; I < 3; ++I) {
    Items.push_back(std::make_unique<TTempFolder>());
    Windows.push_back(std::make_unique<THostWindow>(ReadOnItsThread));
    THtml5Config Config = JobConfig(*Items.back(), MakeSource(*Items.back()), Windows.back()->Handle);
    Config.MP4 = Config.OGV = Config.WebM = true;
    Config.DeleteInput = true;
    if (I == 1) BlockMp4(*Items.back());
    Thread.AddConfig(Config);
  }
  Thread.Start();
  Thread.WaitFor();
  for (int I = 0; I < 3; ++I) {
    SCOPED_TRACE("item " + std::to_string(I));
    const std::vector<THostMessage> Messages = Windows[I]->Messages();
    ExpectProgressThen(Messages, I, I == 1 ? Error : Finish);
    EXPECT_EQ(Messages.back().LParam, I);
    if (I != 1) {
      EXPECT_EQ(Messages.back().WParam, 3u);
      EXPECT_TRUE(fs::exists(*Items[I] / "intro.html"));
      EXPECT_FALSE(fs::exists(*Items[I] / "source.mov"));
    }
  }
  const THostMessage Failure = Windows[1]->Messages().back();
  EXPECT_EQ(Rtl::WideToUtf8(Failure.Text).rfind("SetOutputFile error: ", 0), 0u)
      << Rtl::WideToUtf8(Failure.Text);
  EXPECT_GT(Failure.Text.size(), std::u16string(u"SetOutputFile error: ").size());
  EXPECT_EQ(FileNames(MediaFolder(*Items[1])), (std::vector<std::string>{"clip.jpg", "clip.mp4"}));
  EXPECT_FALSE(fs::exists(*Items[1] / "intro.html"));
  EXPECT_TRUE(fs::exists(*Items[1] / "source.mov"));
}

// A host that reads an item's error text only once a message of a later item has come in, and the last
// item's text once the thread has ended (before the thread object goes), reads each text as it was
// posted: a later item's outcome never reaches a text already posted.
TEST(Html5Notify, EachItemsErrorTextStaysAsPostedWhileLaterItemsRun) {
  TTempFolder Folder;
  TestSupport::MakeAudio(Folder / "sound.m4a", 1.0);
  const std::string Video = MakeSource(Folder);
  std::mutex Lock;
  std::map<WinApi::LPARAM, WinApi::WPARAM> Unread;  // error messages whose text is not read yet
  std::map<WinApi::LPARAM, WideString> Texts;
  auto ReadBefore = [&](WinApi::LPARAM Item) {
    for (auto At = Unread.begin(); At != Unread.end() && At->first < Item; At = Unread.erase(At))
      Texts[At->first] = reinterpret_cast<const char16_t*>(At->second);
  };
  THostWindow Window(ReadOnItsThread, [&](const THostMessage& Message) {
    const std::lock_guard<std::mutex> Guard(Lock);
    ReadBefore(Message.LParam);
    if (Message.Msg == Error) Unread[Message.LParam] = Message.WParam;
  });
  // No video, an MP4 file that cannot be written, no video again, then an item that finishes.
  std::vector<std::unique_ptr<TTempFolder>> Pages;
  ZiVovarivo::TLog BlockedLog;
  THtml5ConvertThread Thread;
  for (int I = 0; I < 4; ++I) {
    Pages.push_back(std::make_unique<TTempFolder>());
    THtml5Config Config =
        JobConfig(*Pages.back(), I % 2 == 0 && I < 3 ? Folder / "sound.m4a" : Video, Window.Handle);
    Config.MP4 = true;
    if (I == 1) {
      BlockMp4(*Pages.back());
      Config.Log = &BlockedLog;
    }
    Thread.AddConfig(Config);
  }
  Thread.Start();
  Thread.WaitFor();
  const std::vector<THostMessage> Messages = Window.Messages();
  {
    const std::lock_guard<std::mutex> Guard(Lock);
    ReadBefore(static_cast<WinApi::LPARAM>(Pages.size()));
  }
  ASSERT_EQ(OfKind(Messages, kFinish).size(), 1u);
  EXPECT_EQ(OfKind(Messages, kFinish)[0].LParam, 3);
  const std::vector<std::string> Lines = LogLines(BlockedLog);
  const auto Blocked = std::find_if(Lines.begin(), Lines.end(), [](const std::string& Line) {
    return Line.starts_with("SetOutputFile error: ");
  });
  ASSERT_NE(Blocked, Lines.end());
  EXPECT_GT(Blocked->size(), std::string("SetOutputFile error: ").size());
  EXPECT_EQ(Texts, (std::map<WinApi::LPARAM, WideString>{
                       {0, u"No video stream"}, {1, Rtl::Utf8ToWide(*Blocked)}, {2, u"No video stream"}}));
}

TEST(Html5Notify, CancellingDuringItemOneOfThree) {
  TTempFolder Folder;
  const std::string Source = MakeSource(Folder, "source.mov", 320, 240, 3.0);
  THtml5ConvertThread Thread;
  std::vector<std::unique_ptr<THostWindow>> Windows;
  for (int I = 0; I < 3; ++I) {
    // The host asks the thread to stop when item 1 reports its start.
    Windows.push_back(
        std::make_unique<THostWindow>(ReadOnItsThread, [&Thread, I](const THostMessage& Message) {
          if (I == 1 && Message.Msg == Progress) Thread.Terminate();
        }));
    fs::create_directories(Folder.Path() / std::to_string(I));
    THtml5Config Config = JobConfig(Folder, Source, Windows.back()->Handle);
    Config.HtmlFile = Rtl::Utf8ToWide(Folder / (std::to_string(I) + "/intro.html"));
    Config.MP4 = Config.OGV = Config.WebM = true;
    Thread.AddConfig(Config);
  }
  Thread.Start();
  Thread.WaitFor();
  ExpectProgressThen(Windows[0]->Messages(), 0, Finish);
  const std::vector<THostMessage> Cancelled = Windows[1]->Messages();
  ExpectProgressThen(Cancelled, 1, Cancel);
  EXPECT_EQ(Cancelled.back().Text, u"User Cancel");
  EXPECT_EQ(Cancelled.back().LParam, 1);
  EXPECT_TRUE(OfKind(Cancelled, kError).empty());
  EXPECT_TRUE(Windows[2]->Messages().empty());  // item 2 never started
  EXPECT_FALSE(fs::exists(Folder / "1/intro.html"));
  EXPECT_FALSE(fs::exists(Folder / "2/intro.files"));
}

TEST(Html5Notify, ErrorsThatEndAJobAtOnce) {
  struct TCase {
    std::string Name;
    std::function<void(const TTempFolder&, THtml5Config&)> Setup;
    std::string Text;  // the text, or its beginning when it ends with the engine's own words
    bool Exact;
  };
  const std::vector<TCase> Cases = {
      {"a source without video",
       [](const TTempFolder& Folder, THtml5Config& Config) {
         TestSupport::MakeAudio(Folder / "sound.m4a", 1.0);
         Config.InputFile = Rtl::Utf8ToWide(Folder / "sound.m4a");
       },
       "No video stream", true},
      {"a library folder that cannot be loaded",
       [](const TTempFolder& Folder, THtml5Config& Config) {
         Config.LibPath = Rtl::Utf8ToWide(Folder / "nowhere");
       },
       "Error:", false},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTempFolder Folder;
    THostWindow Window(ReadOnItsThread);
    ZiVovarivo::TLog Log;
    THtml5Config Config = JobConfig(Folder, MakeSource(Folder), Window.Handle);
    Config.MP4 = true;
    Config.Log = &Log;
    Case.Setup(Folder, Config);
    {
      THtml5ConvertThread Thread;
      Thread.Config = Config;
      Thread.Start();
      Thread.WaitFor();
      const std::vector<THostMessage> Messages = Window.Messages();
      ASSERT_EQ(Messages.size(), 1u);  // no progress: the job ended before its first one
      EXPECT_EQ(Messages[0].Msg, Error);
      EXPECT_EQ(Messages[0].LParam, 0);
      const std::string Text = Rtl::WideToUtf8(Messages[0].Text);
      if (Case.Exact) {
        EXPECT_EQ(Text, Case.Text);
      } else {
        EXPECT_EQ(Text.rfind(Case.Text, 0), 0u) << Text;
        EXPECT_GT(Text.size(), Case.Text.size()) << "the engine's own text follows";
      }
      EXPECT_EQ(Rtl::WideToUtf8(Thread.ErrMsg), Text);
      const std::vector<std::string> Lines = LogLines(Log);
      EXPECT_NE(std::find(Lines.begin(), Lines.end(), Text), Lines.end());
    }
    // The media folder was made, and nothing is in it.
    EXPECT_TRUE(fs::is_directory(MediaFolder(Folder)));
    EXPECT_TRUE(FileNames(MediaFolder(Folder)).empty());
    EXPECT_FALSE(fs::exists(Folder / "intro.html"));
  }
}

// A template that does not fit its arguments: the error leaves the job and the thread reports it with the
// item's index; the rest of the batch is not converted.
TEST(Html5Notify, AnErrorEscapingAJobStopsTheBatch) {
  TTempFolder Folder;
  const std::string Source = MakeSource(Folder);
  const std::string ResDir = Folder / "res/";
  fs::create_directories(ResDir);
  for (const char* Name : {".htaccess", "video.txt", "flash.txt", "html-guide.txt"}) {
    fs::copy_file(VADIROZEV_SOURCE_DIR "/Resources/Html5/" + std::string(Name), ResDir + Name);
  }
  WriteFile(ResDir + "html.txt", "<title>%d</title>");
  THostWindow Window(ReadOnItsThread);
  ZiVovarivo::TLog Log;
  THtml5ConvertThread Thread;
  for (int I = 0; I < 2; ++I) {
    fs::create_directories(Folder.Path() / std::to_string(I));
    THtml5Config Config = JobConfig(Folder, Source, Window.Handle);
    Config.HtmlFile = Rtl::Utf8ToWide(Folder / (std::to_string(I) + "/intro.html"));
    Config.ResPath = Rtl::Utf8ToWide(ResDir);
    Config.Log = &Log;
    Thread.AddConfig(Config);
  }
  Thread.Start();
  Thread.WaitFor();
  const std::vector<THostMessage> Messages = Window.Messages();
  ExpectProgressThen(Messages, 0, Error);
  const std::string Text = Rtl::WideToUtf8(Messages.back().Text);
  EXPECT_FALSE(Text.empty());
  EXPECT_EQ(Messages.back().LParam, 0);
  EXPECT_FALSE(fs::exists(Folder / "0/intro.html"));
  EXPECT_FALSE(fs::exists(Folder / "1/intro.files"));  // item 1 never started
  const std::vector<std::string> Lines = LogLines(Log);
  EXPECT_TRUE(InOrder(Lines, {"Make Html File", "GetFileText html.txt", "THtml5Converter.Destroy",
                              "THtml5Converter.Destroy end", "THtml5ConvertThread get error:" + Text}));
  EXPECT_EQ(std::find(Lines.begin(), Lines.end(), "THtml5ConvertThread.SafeExecute...end"), Lines.end());
}

TEST(Html5Notify, AFinishNumberOfZeroPostsNoFinish) {
  TTempFolder Folder;
  THostWindow Window(ReadOnItsThread);
  THtml5Config Config = JobConfig(Folder, MakeSource(Folder), Window.Handle);
  Config.FinishMsgID = 0;
  THtml5ConvertThread Thread;
  Thread.Config = Config;
  Thread.Start();
  Thread.WaitFor();
  const std::vector<THostMessage> Messages = Window.Messages();
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Msg, Progress);
  EXPECT_TRUE(fs::exists(Folder / "intro.html"));
}

// A host that drives the worker itself gets the closing messages from the worker, with LParam 0.
TEST(Html5Notify, AWorkerWithoutAThreadPostsItsOwnClosingMessages) {
  TTempFolder Folder;
  const std::string Source = MakeSource(Folder);
  {
    THostWindow Window(ReadOnItsThread);
    THtml5Converter Worker;
    Worker.Config = JobConfig(Folder, Source, Window.Handle);
    Worker.Config.WebM = true;
    Worker.StartConvert();
    ExpectProgressThen(Window.Messages(), 0, Finish);
    EXPECT_EQ(Worker.StepCount, 1);
    EXPECT_EQ(Worker.CurrentStep, 1);
  }
  {
    // A failing format is posted by the error log at once and again at the end of the job.
    TTempFolder Other;
    BlockMp4(Other);
    THostWindow Window(ReadOnItsThread);
    THtml5Converter Worker;
    Worker.Config = JobConfig(Other, Source, Window.Handle);
    Worker.Config.MP4 = Worker.Config.WebM = true;
    Worker.StartConvert();
    const std::vector<THostMessage> Messages = Window.Messages();
    const std::vector<THostMessage> Errors = OfKind(Messages, kError);
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[0].Text, Worker.ErrMsg);
    EXPECT_EQ(Errors[1].Text, Worker.ErrMsg);
    EXPECT_EQ(Errors[0].LParam, 0);
    EXPECT_EQ(Messages.back().Msg, Error);
    EXPECT_TRUE(OfKind(Messages, kFinish).empty());
    EXPECT_EQ(Worker.StepCount, 2);
    EXPECT_EQ(Worker.CurrentStep, 1);  // the failed MP4 step counted, WebM never tried
  }
}

}  // namespace
}  // namespace VaDirozEv
