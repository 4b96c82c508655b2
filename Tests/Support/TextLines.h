// Lines of text as the tests compare them: a log's lines, and whether some lines come in an order.
#pragma once

#include <string>
#include <vector>

#include "Platform/ZiVovarivo/Log.h"

namespace TestSupport {

// The log's lines as narrow text.
std::vector<std::string> LogLines(const ZiVovarivo::TLog& Log);

// True when Wanted occur in Lines in this order (other lines may come between).
bool InOrder(const std::vector<std::string>& Lines, const std::vector<std::string>& Wanted);

}  // namespace TestSupport
