// Message windows: queues that a host reads and that jobs post to, in place of window messages.
#pragma once

#include <cstdint>

namespace WinApi {

using HWND = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;

struct TMessage {
  HWND Handle;
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};

// A new, empty queue. Its handle is never 0, and a freed handle comes back only after the 32-bit counter
// has wrapped.
HWND AllocateMessageWindow();
// Drops the queue and every message still in it; a reader waiting on it returns false.
void DeallocateMessageWindow(HWND Handle);
// Queues the message and returns at once; false (nothing queued) for 0 or an unknown handle.
bool PostMessageA(HWND Handle, UINT Msg, WPARAM WParam, LPARAM LParam);
// The oldest message of the queue, waiting up to TimeoutMs (0: no wait, negative: no limit);
// false when none came in time or the handle is unknown.
bool GetWindowMessage(HWND Handle, TMessage& Message, int TimeoutMs);

}  // namespace WinApi
