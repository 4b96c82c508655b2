#pragma once

#include "Platform/Rtl/SysUtils.h"

namespace ZiVovarivo {

// Throws Rtl::Exception whose what() is exactly Msg.
[[noreturn]] void RaiseError(const Rtl::AnsiString& Msg);

}  // namespace ZiVovarivo
