// The message numbers the job-frame, merge and mix tests post under, and the tests' message window.
#pragma once

#include "MessageWindow.h"
#include "Platform/WinApi/Messages.h"

namespace VaDirozEv {

constexpr WinApi::UINT kProgress = 101, kFinish = 102, kError = 103, kCancel = 104;

using TestSupport::TMessageWindow;
using TestSupport::TPostedMessage;

}  // namespace VaDirozEv
