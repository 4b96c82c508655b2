// Encoder names: the display names of the format table and of hosts ("H.264", "VP8", "AAC", ...) as
// FFmpeg encoder names.
#pragma once

#include "Platform/Export.h"
#include "Platform/Rtl/SysUtils.h"

namespace ZaZorivOD {

using Rtl::AnsiString;

// A display name ("H.264", "VP8", "AAC", "MP3", ...) as the FFmpeg encoder name; an encoder name
// passes through unchanged.
VADIROZEV_API AnsiString VideoEncoderCode(const AnsiString& Name);
VADIROZEV_API AnsiString AudioEncoderCode(const AnsiString& Name);

}  // namespace ZaZorivOD
