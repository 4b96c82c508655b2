// How a job reaches its host: posted window messages and the cancellation text every layer knows.
#pragma once

#include <cstdint>

#include "Platform/Rtl/SysUtils.h"
#include "Platform/WinApi/Messages.h"

namespace VaDirozEv {

using Rtl::AnsiString;
using Rtl::WideString;

// The text by which every layer recognises a cancellation (exact, case-sensitive).
inline constexpr char UserCancelText[] = "User Cancel";
bool IsUserCancel(const WideString& Text);
bool IsUserCancel(const AnsiString& Text);

// Queues a message for the host window; nothing when MsgHandle is 0.
void PostToHost(WinApi::HWND MsgHandle, WinApi::UINT Msg, WinApi::WPARAM WParam, WinApi::LPARAM LParam);
// The same for records whose message numbers are signed: a number of 0 or less is not posted.
void PostNumberedToHost(WinApi::HWND MsgHandle, int32_t Msg, WinApi::WPARAM WParam, WinApi::LPARAM LParam);

// WParam carrying the address of an error text (zero-terminated UTF-16), valid while Text is unchanged.
inline WinApi::WPARAM TextParam(const WideString& Text) {
  return reinterpret_cast<WinApi::WPARAM>(Text.c_str());
}

}  // namespace VaDirozEv
