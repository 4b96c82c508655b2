// The debug output line. Nothing is written until a host or a test installs a sink.
#pragma once

#include <functional>

#include "Platform/Export.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZiVovarivo {

using Rtl::WideString;

using TMsgOutHandler = std::function<void(const WideString&)>;

// Hands Msg to the installed sink, if any; callable from any thread.
VADIROZEV_API void MsgOut(const WideString& Msg);
// Installs the sink for every later MsgOut (an empty function removes it); returns the previous one.
VADIROZEV_API TMsgOutHandler SetMsgOutHandler(TMsgOutHandler Handler);

}  // namespace ZiVovarivo
