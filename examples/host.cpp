// A minimal host of VaDirozEv: publishes one video as a web page (MP4 and WebM, a poster, a player with
// controls) and prints every message the job posts to its message window.
//
//   host SOURCE PAGE RESOURCE_FOLDER
#include <cstdio>
#include <string>

#include <VaDirozEv.h>

namespace {

enum : UINT { FinishMsg = 0x8001, ProgressMsg, ErrorMsg, CancelMsg };

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: host SOURCE PAGE RESOURCE_FOLDER\n");
    return 2;
  }
  std::string Resources = argv[3];
  if (Resources.empty() || Resources.back() != '/') Resources += '/';

  const HWND Window = AllocateMessageWindow();
  TLog Log;
  THtml5ConvertThread Thread;
  THtml5Config& Config = Thread.Config;
  Config.InputFile = Utf8ToWide(argv[1]);
  Config.HtmlFile = Utf8ToWide(argv[2]);
  Config.ResPath = Utf8ToWide(Resources);
  Config.MP4 = true;
  Config.WebM = true;
  Config.Controls = true;
  Config.Title = u"Example";
  Config.MediaName = u"clip";
  Config.MsgHandle = Window;
  Config.FinishMsgID = FinishMsg;
  Config.ProgressMsgID = ProgressMsg;
  Config.ErrorMsgID = ErrorMsg;
  Config.CancelMsgID = CancelMsg;
  Config.Log = &Log;
  Thread.Start();

  // A job ends with one finish, error or cancel message; the thread may end without one when stopped.
  int Status = 1;
  bool Closed = false;
  while (!Closed) {
    TMessage Message;
    const bool Ended = Thread.Finished();
    if (!GetWindowMessage(Window, Message, Ended ? 0 : 100)) {
      if (Ended) break;
      continue;
    }
    switch (Message.Msg) {
      case ProgressMsg:
        std::printf("progress %u%% (item %ld)\n", static_cast<unsigned>(Message.WParam),
                    static_cast<long>(Message.LParam));
        break;
      case FinishMsg:
        std::printf("finish (count %u, item %ld)\n", static_cast<unsigned>(Message.WParam),
                    static_cast<long>(Message.LParam));
        Status = 0;
        Closed = true;
        break;
      case ErrorMsg:
      case CancelMsg:
        // The text lives in the thread: copy it while handling the message.
        std::printf("%s: %s\n", Message.Msg == ErrorMsg ? "error" : "cancel",
                    WideToUtf8(reinterpret_cast<const char16_t*>(Message.WParam)).c_str());
        Closed = true;
        break;
    }
  }
  Thread.WaitFor();
  std::printf("log lines: %zu\n", Log.Lines().size());
  DeallocateMessageWindow(Window);
  return Status;
}
