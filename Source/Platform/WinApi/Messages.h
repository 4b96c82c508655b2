// Message windows: queues that a host reads and that jobs post to, in place of window messages.
#pragma once

#include <cstdint>

#include "Platform/Export.h"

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
VADIROZEV_API HWND AllocateMessageWindow();
// Drops the queue and every message still in it; a reader waiting on it returns false.
VADIROZEV_API void DeallocateMessageWindow(HWND Handle);
// Queues the message and returns at once; false (nothing queued) for 0 or an unknown handle.
VADIROZEV_API bool PostMessageA(HWND Handle, UINT Msg, WPARAM WParam, LPARAM LParam);
// The oldest message of the queue, waiting up to TimeoutMs (0: no wait, negative: no limit);
// false when none came in time or the handle is unknown.
VADIROZEV_API bool GetWindowMessage(HWND Handle, TMessage& Message, int TimeoutMs);

}  // namespace WinApi
