#include "Platform/ZaZorivOD/OptionLines.h"

namespace ZaZorivOD {

namespace {

std::string Trimmed(const std::string& S) {
  const auto First = S.find_first_not_of(" \t\r");
  if (First == std::string::npos) return {};
  return S.substr(First, S.find_last_not_of(" \t\r") - First + 1);
}

}  // namespace

bool ParseOptionLines(const std::string& Text, TOptionLines& Lines, std::string& ErrMsg) {
  Lines.clear();
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    const std::string Line = Trimmed(Text.substr(Start, End - Start));
    if (!Line.empty()) {
      const size_t Eq = Line.find('=');
      if (Eq == std::string::npos || Trimmed(Line.substr(0, Eq)).empty()) {
        ErrMsg = "option line \"" + Line + "\" is not name=value";
        return false;
      }
      Lines.emplace_back(Trimmed(Line.substr(0, Eq)), Trimmed(Line.substr(Eq + 1)));
    }
    Start = End + 1;
  }
  return true;
}

}  // namespace ZaZorivOD
