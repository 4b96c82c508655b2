// A message window as a host test reads it.
#pragma once

#include <vector>

#include "Platform/WinApi/Messages.h"

namespace VaDirozEv {

constexpr WinApi::UINT kProgress = 101, kFinish = 102, kError = 103, kCancel = 104;

class TMessageWindow {
 public:
  TMessageWindow() : Handle(WinApi::AllocateMessageWindow()) {}
  ~TMessageWindow() { WinApi::DeallocateMessageWindow(Handle); }
  std::vector<WinApi::TMessage> Drain() {
    std::vector<WinApi::TMessage> Messages;
    WinApi::TMessage Message;
    while (WinApi::GetWindowMessage(Handle, Message, 0)) Messages.push_back(Message);
    return Messages;
  }
  const WinApi::HWND Handle;
};

}  // namespace VaDirozEv
