#include "Support/TextLines.h"

#include <algorithm>

namespace TestSupport {

std::vector<std::string> LogLines(const ZiVovarivo::TLog& Log) {
  std::vector<std::string> Lines;
  for (const Rtl::WideString& Line : Log.Lines()) Lines.push_back(Rtl::WideToUtf8(Line));
  return Lines;
}

bool InOrder(const std::vector<std::string>& Lines, const std::vector<std::string>& Wanted) {
  auto At = Lines.begin();
  for (const std::string& Line : Wanted) {
    At = std::find(At, Lines.end(), Line);
    if (At == Lines.end()) return false;
    ++At;
  }
  return true;
}

}  // namespace TestSupport
