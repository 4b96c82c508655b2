// How a job reaches its host: posted window messages and the cancellation text every layer knows.
#pragma once

#include <cstdint>
#include <deque>

#include "Platform/Export.h"
#include "Platform/Rtl/SysUtils.h"
#include "Platform/WinApi/Messages.h"

namespace VaDirozEv {

using Rtl::AnsiString;
using Rtl::WideString;

// The text by which every layer recognises a cancellation (exact, case-sensitive).
inline constexpr char UserCancelText[] = "User Cancel";

// The error a job raises when its thread is asked to stop: its what() is UserCancelText, so that code
// that sees only the text (DoThreadError, a host reading the posted text) still knows it as one.
class VADIROZEV_API EUserCancel : public Rtl::Exception {
 public:
  EUserCancel() : Rtl::Exception(UserCancelText) {}
};
VADIROZEV_API bool IsUserCancel(const WideString& Text);
VADIROZEV_API bool IsUserCancel(const AnsiString& Text);

// Queues a message for the host window; nothing when MsgHandle is 0.
VADIROZEV_API void PostToHost(WinApi::HWND MsgHandle, WinApi::UINT Msg, WinApi::WPARAM WParam,
                              WinApi::LPARAM LParam);
// The same for records whose message numbers are signed: a number of 0 or less is not posted.
VADIROZEV_API void PostNumberedToHost(WinApi::HWND MsgHandle, int32_t Msg, WinApi::WPARAM WParam,
                                      WinApi::LPARAM LParam);

// The texts a sender has posted. An error or cancel message carries in WParam the address of a
// zero-terminated UTF-16 text; each posted text is a copy of its own that stays valid and unchanged
// until this store (the thread object, or the worker a host drives directly) is destroyed, so a later
// error or the next item of a batch never touches a text the host is still reading. A host reads the
// texts of its messages before it destroys the sender. Used by the sending thread only.
class TPostedTexts {
 public:
  // The WParam for Text: the address of a kept copy.
  WinApi::WPARAM Keep(const WideString& Text);

 private:
  std::deque<WideString> FTexts;  // a deque never moves its elements when it grows at the end
};

}  // namespace VaDirozEv
