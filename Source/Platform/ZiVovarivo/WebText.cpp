#include "Platform/ZiVovarivo/WebText.h"

#include <cctype>

namespace ZiVovarivo {

AnsiString HtmlEscape(const AnsiString& Text) {
  AnsiString Result;
  Result.reserve(Text.size());
  for (char C : Text) {
    switch (C) {
      case '&':
        Result += "&amp;";
        break;
      case '<':
        Result += "&lt;";
        break;
      case '>':
        Result += "&gt;";
        break;
      case '"':
        Result += "&quot;";
        break;
      case '\'':
        Result += "&#39;";
        break;
      default:
        Result += C;
    }
  }
  return Result;
}

AnsiString UrlPathEncode(const AnsiString& Path) {
  static const char Hex[] = "0123456789ABCDEF";
  const AnsiString Breaking = " \"'<>&#?%:\\";
  AnsiString Result;
  Result.reserve(Path.size());
  for (char C : Path) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte < 0x20 || Byte == 0x7f || Breaking.find(C) != AnsiString::npos) {
      Result += '%';
      Result += Hex[Byte >> 4];
      Result += Hex[Byte & 0x0f];
    } else {
      Result += C;
    }
  }
  return Result;
}

AnsiString UrlScheme(const AnsiString& Url) {
  // A browser drops blanks and controls at both ends, and tabs and line breaks anywhere.
  size_t First = 0, Last = Url.size();
  while (First < Last && static_cast<unsigned char>(Url[First]) <= 0x20) ++First;
  while (Last > First && static_cast<unsigned char>(Url[Last - 1]) <= 0x20) --Last;
  AnsiString Scheme;
  for (size_t I = First; I < Last; ++I) {
    const char C = Url[I];
    if (C == '\t' || C == '\n' || C == '\r') continue;
    if (C == ':') return Scheme.empty() ? AnsiString() : Scheme;
    // A scheme is an ASCII letter followed by letters, digits, + - and .; anything else before the
    // colon makes the URL relative.
    const bool Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
    const bool Other = (C >= '0' && C <= '9') || C == '+' || C == '-' || C == '.';
    if (!Letter && (Scheme.empty() || !Other)) return AnsiString();
    Scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
  }
  return AnsiString();
}

}  // namespace ZiVovarivo
