#include "MessageWindow.h"

#include <algorithm>

namespace TestSupport {

TMessageWindow::TMessageWindow(std::vector<WinApi::UINT> TextMessages)
    : Handle(WinApi::AllocateMessageWindow()), FTextMessages(std::move(TextMessages)) {}

TMessageWindow::~TMessageWindow() {
  StopReading();
  WinApi::DeallocateMessageWindow(Handle);
}

bool TMessageWindow::Read(TPostedMessage& Message, int TimeoutMs) {
  WinApi::TMessage Queued;
  if (!WinApi::GetWindowMessage(Handle, Queued, TimeoutMs)) return false;
  Message = TPostedMessage{Queued.Msg, Queued.WParam, Queued.LParam, {}};
  const bool HasText =
      std::find(FTextMessages.begin(), FTextMessages.end(), Queued.Msg) != FTextMessages.end();
  if (HasText && Queued.WParam != 0) Message.Text = reinterpret_cast<const char16_t*>(Queued.WParam);
  return true;
}

std::vector<TPostedMessage> TMessageWindow::Drain() {
  std::vector<TPostedMessage> All;
  TPostedMessage Message;
  while (Read(Message, 0)) All.push_back(Message);
  return All;
}

void TMessageWindow::ReadOnThread(std::function<void(const TPostedMessage&)> OnMessage) {
  StopReading();
  FOnMessage = std::move(OnMessage);
  FStop = false;
  FReader = std::thread([this] {
    TPostedMessage Message;
    while (!FStop) {
      if (!Read(Message, 20)) continue;
      if (FOnMessage) FOnMessage(Message);
      const std::lock_guard<std::mutex> Guard(FLock);
      FReceived.push_back(std::move(Message));
    }
  });
}

std::vector<TPostedMessage> TMessageWindow::Messages() {
  StopReading();
  std::vector<TPostedMessage> All;
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    All = FReceived;
  }
  for (TPostedMessage& Rest : Drain()) {
    if (FOnMessage) FOnMessage(Rest);
    All.push_back(std::move(Rest));
  }
  return All;
}

void TMessageWindow::StopReading() {
  FStop = true;
  if (FReader.joinable()) FReader.join();
}

}  // namespace TestSupport
