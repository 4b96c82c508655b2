#include "Modules/VideoEx/Common/HostNotify.h"

namespace VaDirozEv {

bool IsUserCancel(const WideString& Text) {
  return Text == Rtl::Utf8ToWide(UserCancelText);
}
bool IsUserCancel(const AnsiString& Text) {
  return Text == UserCancelText;
}

void PostToHost(WinApi::HWND MsgHandle, WinApi::UINT Msg, WinApi::WPARAM WParam, WinApi::LPARAM LParam) {
  if (MsgHandle != 0) WinApi::PostMessageA(MsgHandle, Msg, WParam, LParam);
}

void PostNumberedToHost(WinApi::HWND MsgHandle, int32_t Msg, WinApi::WPARAM WParam, WinApi::LPARAM LParam) {
  if (Msg > 0) PostToHost(MsgHandle, static_cast<WinApi::UINT>(Msg), WParam, LParam);
}

WinApi::WPARAM TPostedTexts::Keep(const WideString& Text) {
  return reinterpret_cast<WinApi::WPARAM>(FTexts.emplace_back(Text).c_str());
}

}  // namespace VaDirozEv
