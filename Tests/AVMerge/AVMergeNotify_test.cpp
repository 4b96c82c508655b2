// The merge job's notifications as a host sees them: posted messages and callbacks, with and without a
// thread, and the refusal of a job without audio.
#include <gtest/gtest.h>

#include <vector>

#include "AVMerge/MergeTestKit.h"

namespace VaDirozEv {
namespace {

TEST(MergeWorkerNotify, WithoutAThreadTheWorkerReportsEverythingItself) {
  THostView Host;
  TAudioVideoMerge Worker;
  Host.Attach(Worker.Option);

  Worker.Progress = 37;
  Worker.PostProgressMsg();
  EXPECT_EQ(Host.Take(), (TEvents{"P37", "onP37"}));

  Worker.PostFinishMsg();  // below 100: the last 100 first
  EXPECT_EQ(Host.Take(), (TEvents{"P100", "onP100", "F", "onF"}));
  EXPECT_EQ(Worker.Progress, 100);
  Worker.PostFinishMsg();
  EXPECT_EQ(Host.Take(), (TEvents{"F", "onF"}));

  ZiVovarivo::TLog Log;
  Worker.Option.Log = &Log;
  Worker.LogError(u"No video stream");
  EXPECT_EQ(Worker.ErrMsg, u"No video stream");
  EXPECT_EQ(Host.Take(), (TEvents{"E:No video stream", "onE:No video stream"}));
  EXPECT_EQ(Log.Lines(), (std::vector<WideString>{u"No video stream"}));
  // The posted text is a copy of its own: a later error leaves it as it was.
  ASSERT_EQ(Host.Queued.back().Msg, kError);
  const WinApi::WPARAM Posted = Host.Queued.back().WParam;
  Worker.LogError(u"Audio file open error: gone");
  EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(Posted)), u"No video stream");
  EXPECT_EQ(Host.Take(), (TEvents{"E:Audio file open error: gone", "onE:Audio file open error: gone"}));
  Worker.Option.Log = nullptr;
}

TEST(MergeWorkerNotify, WithAThreadTheWorkerOnlyPostsProgress) {
  THostView Host;
  TAudioVideoMergeThread Thread;  // never started: it only stands for the worker's owner
  TAudioVideoMerge Worker;
  Worker.Thread = &Thread;
  Host.Attach(Worker.Option);

  Worker.Progress = 12;
  Worker.PostProgressMsg();
  Worker.PostFinishMsg();
  Worker.LogError(u"Audio file open error: gone");
  Worker.PostErrorMsg();
  EXPECT_EQ(Host.Take(), (TEvents{"P12", "onP12", "P100", "onP100"}));
  EXPECT_EQ(Worker.ErrMsg, u"Audio file open error: gone");
}

TEST(MergeWorkerNotify, WithoutAWindowOnlyTheCallbacksAreCalled) {
  THostView Host;
  TAudioVideoMerge Worker;
  Host.Attach(Worker.Option, false);
  Worker.PostProgressMsg();  // an unchanged 0 is posted too when asked
  Worker.PostFinishMsg();
  Worker.LogError(u"boom");
  EXPECT_EQ(Host.Take(), (TEvents{"onP0", "onP100", "onF", "onE:boom"}));
  EXPECT_TRUE(Host.Queued.empty());
}

TEST(MergeThreadNotify, TheThreadAlwaysPostsThenCalls) {
  THostView Host;
  TAudioVideoMergeThread Thread;
  Host.Attach(Thread.Option);
  Thread.ErrMsg = u"SetOutputFile error: refused";
  Thread.PostErrorMsg();
  Thread.PostFinishMsg();
  EXPECT_EQ(Host.Take(),
            (TEvents{"E:SetOutputFile error: refused", "onE:SetOutputFile error: refused", "F", "onF"}));
  Thread.ErrMsg = u"changed after posting";
  EXPECT_EQ(WideString(reinterpret_cast<const char16_t*>(Host.Queued.front().WParam)),
            u"SetOutputFile error: refused");

  Thread.Option.MsgHandle = 0;
  Thread.PostFinishMsg();
  EXPECT_EQ(Host.Take(), (TEvents{"onF"}));
}

// A job with no audio file is refused before anything is opened or written.
TEST(MergeWithoutAudio, IsRefusedAtOnceWithAThread) {
  THostView Host;
  ZiVovarivo::TLog Log;
  {
    TAudioVideoMergeThread Thread;
    Host.Attach(Thread.Option);
    Thread.Option.Log = &Log;
    Thread.Option.VideoFile = u"/nonexistent/video.mp4";
    Thread.Option.OutputFile = u"/nonexistent/out.mp4";
    Thread.Start();
    Thread.WaitFor();
    EXPECT_EQ(Thread.ErrMsg, u"No audio file to merge");
    EXPECT_EQ(Host.Take(), (TEvents{"E:No audio file to merge", "onE:No audio file to merge"}));
  }
  EXPECT_EQ(Log.Lines(), (std::vector<WideString>{
                             u"TAudioVideoMergeThread.SafeExecute...", u"TAudioVideoMergeThread.StartMerge",
                             u"No audio file to merge", u"TAudioVideoMerge.Destroy",
                             u"TAudioVideoMerge.Destroy end", u"TAudioVideoMergeThread.SafeExecute...end"}));
}

TEST(MergeWithoutAudio, IsRefusedOnceWithoutAThread) {
  THostView Host;
  TAudioVideoMerge Worker;
  Host.Attach(Worker.Option);
  Worker.StartMerge();
  EXPECT_EQ(Worker.ErrMsg, u"No audio file to merge");
  EXPECT_EQ(Host.Take(), (TEvents{"E:No audio file to merge", "onE:No audio file to merge"}));
  EXPECT_EQ(Worker.Encoder, nullptr);
}

}  // namespace
}  // namespace VaDirozEv
