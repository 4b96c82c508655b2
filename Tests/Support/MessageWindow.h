// The one message window of the tests, read as a host reads its window: the text of an error or cancel
// message is copied out of WParam as the message is read (it lives in the sender). A test reads it where
// it likes (Read, Drain) or has it read on a thread of its own while the job runs (ReadOnThread), as a
// host's message loop would. THostWindow is that window under the message numbers every test posts under.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Rtl/SysUtils.h"
#include "Platform/WinApi/Messages.h"

namespace TestSupport {

struct TPostedMessage {
  WinApi::UINT Msg = 0;
  WinApi::WPARAM WParam = 0;
  WinApi::LPARAM LParam = 0;
  Rtl::WideString Text;  // for the message numbers given as text messages: the text WParam pointed at
};

class TMessageWindow {
 public:
  // TextMessages: the numbers of the messages whose WParam carries the address of a text.
  explicit TMessageWindow(std::vector<WinApi::UINT> TextMessages = {});
  // Ends the reading thread, then frees the window.
  ~TMessageWindow();
  TMessageWindow(const TMessageWindow&) = delete;
  TMessageWindow& operator=(const TMessageWindow&) = delete;

  const WinApi::HWND Handle;

  // One message if one comes within TimeoutMs (0: only one already queued).
  bool Read(TPostedMessage& Message, int TimeoutMs);
  // Every message queued so far, oldest first.
  std::vector<TPostedMessage> Drain();

  // From now on the window is read on a thread of its own; OnMessage, when set, runs there for each
  // message as it arrives.
  void ReadOnThread(std::function<void(const TPostedMessage&)> OnMessage = nullptr);
  // Ends the reading thread: the messages it read, then those still queued, in arrival order.
  std::vector<TPostedMessage> Messages();

 private:
  void StopReading();

  const std::vector<WinApi::UINT> FTextMessages;
  std::function<void(const TPostedMessage&)> FOnMessage;
  std::mutex FLock;  // guards FReceived
  std::vector<TPostedMessage> FReceived;
  std::atomic<bool> FStop{false};
  std::thread FReader;
};

// The message numbers the tests give their jobs.
constexpr WinApi::UINT kProgress = 0x0401, kFinish = 0x0402, kError = 0x0403, kCancel = 0x0404;

// Asks THostWindow to be read on a thread of its own from its creation.
struct TReadOnItsThread {};
inline constexpr TReadOnItsThread ReadOnItsThread;

// A host's window under the numbers above, the texts of error and cancel messages copied as they are
// read. Read by the test (Read, Drain), or with ReadOnItsThread on a thread of its own from its creation,
// as a host's message loop reads it; OnMessage, when set, runs there per message.
class THostWindow : public TMessageWindow {
 public:
  THostWindow() : TMessageWindow({kError, kCancel}) {}
  explicit THostWindow(TReadOnItsThread, std::function<void(const TPostedMessage&)> OnMessage = nullptr)
      : THostWindow() {
    ReadOnThread(std::move(OnMessage));
  }
};

}  // namespace TestSupport
