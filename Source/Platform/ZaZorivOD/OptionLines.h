// Internal to the pack: the "name=value" option lines that inputs, outputs and the decoder take.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ZaZorivOD {

using TOptionLines = std::vector<std::pair<std::string, std::string>>;

// Lines separated by LF or CR LF; blanks around names and values are ignored, empty lines skipped.
// A line without a name before its "=" is refused: false, with ErrMsg naming the line, and Lines
// holding the lines before it.
bool ParseOptionLines(const std::string& Text, TOptionLines& Lines, std::string& ErrMsg);

}  // namespace ZaZorivOD
