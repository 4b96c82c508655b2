// The check every job makes before it writes: none of its outputs may be one of its inputs, whatever
// the names (links, hard links, relative paths), or the job would destroy what it reads.
#pragma once

#include <vector>

#include "Platform/Rtl/SysUtils.h"

namespace VaDirozEv {

using Rtl::WideString;

// The job's error text when one of Outputs is the same file as one of Inputs, naming both; "" when
// none is.
WideString OutputIsInputError(const std::vector<WideString>& Outputs, const std::vector<WideString>& Inputs);

}  // namespace VaDirozEv
