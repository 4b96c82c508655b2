#include "Platform/Rtl/SysUtils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace Rtl {

namespace {

constexpr char32_t ReplacementChar = 0xFFFD;

// Decodes one code point starting at Text[Pos], moving Pos past it; malformed input yields U+FFFD.
char32_t NextCodePoint(std::string_view Text, size_t& Pos) {
  const auto Byte = [&](size_t I) { return static_cast<unsigned char>(Text[I]); };
  const unsigned char Lead = Byte(Pos++);
  if (Lead < 0x80) return Lead;
  int Count;
  char32_t Code;
  char32_t Min;
  if ((Lead & 0xE0) == 0xC0) {
    Count = 1, Code = Lead & 0x1F, Min = 0x80;
  } else if ((Lead & 0xF0) == 0xE0) {
    Count = 2, Code = Lead & 0x0F, Min = 0x800;
  } else if ((Lead & 0xF8) == 0xF0) {
    Count = 3, Code = Lead & 0x07, Min = 0x10000;
  } else {
    return ReplacementChar;
  }
  for (int I = 0; I < Count; ++I) {
    if (Pos >= Text.size() || (Byte(Pos) & 0xC0) != 0x80) return ReplacementChar;
    Code = (Code << 6) | (Byte(Pos++) & 0x3F);
  }
  if (Code < Min || Code > 0x10FFFF || (Code >= 0xD800 && Code <= 0xDFFF)) return ReplacementChar;
  return Code;
}

void AppendUtf8(AnsiString& Out, char32_t Code) {
  if (Code < 0x80) {
    Out += static_cast<char>(Code);
  } else if (Code < 0x800) {
    Out += static_cast<char>(0xC0 | (Code >> 6));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else if (Code < 0x10000) {
    Out += static_cast<char>(0xE0 | (Code >> 12));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  } else {
    Out += static_cast<char>(0xF0 | (Code >> 18));
    Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
    Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (Code & 0x3F));
  }
}

size_t LastDelim(const AnsiString& FileName) {
  return FileName.rfind(PathDelim);
}

size_t ExtensionStart(const AnsiString& FileName) {
  const size_t Dot = FileName.rfind('.');
  const size_t Delim = LastDelim(FileName);
  if (Dot == AnsiString::npos || (Delim != AnsiString::npos && Dot < Delim)) return AnsiString::npos;
  return Dot;
}

bool IsKind(const AnsiString& Path, mode_t Kind) {
  struct stat Info;
  return ::stat(Path.c_str(), &Info) == 0 && (Info.st_mode & S_IFMT) == Kind;
}

}  // namespace

WideString Utf8ToWide(std::string_view Text) {
  WideString Out;
  Out.reserve(Text.size());
  for (size_t Pos = 0; Pos < Text.size();) {
    const char32_t Code = NextCodePoint(Text, Pos);
    if (Code < 0x10000) {
      Out += static_cast<char16_t>(Code);
    } else {
      Out += static_cast<char16_t>(0xD800 + ((Code - 0x10000) >> 10));
      Out += static_cast<char16_t>(0xDC00 + ((Code - 0x10000) & 0x3FF));
    }
  }
  return Out;
}

AnsiString WideToUtf8(std::u16string_view Text) {
  AnsiString Out;
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size(); ++I) {
    const char16_t Unit = Text[I];
    char32_t Code = Unit;
    if (Unit >= 0xD800 && Unit <= 0xDBFF && I + 1 < Text.size() && Text[I + 1] >= 0xDC00 &&
        Text[I + 1] <= 0xDFFF) {
      Code = 0x10000 + ((static_cast<char32_t>(Unit) - 0xD800) << 10) + (Text[++I] - 0xDC00);
    } else if (Unit >= 0xD800 && Unit <= 0xDFFF) {
      Code = ReplacementChar;
    }
    AppendUtf8(Out, Code);
  }
  return Out;
}

AnsiString ExtractFilePath(const AnsiString& FileName) {
  const size_t Delim = LastDelim(FileName);
  return Delim == AnsiString::npos ? AnsiString() : FileName.substr(0, Delim + 1);
}

AnsiString ExtractFileName(const AnsiString& FileName) {
  const size_t Delim = LastDelim(FileName);
  return Delim == AnsiString::npos ? FileName : FileName.substr(Delim + 1);
}

AnsiString ExtractFileExt(const AnsiString& FileName) {
  const size_t Dot = ExtensionStart(FileName);
  return Dot == AnsiString::npos ? AnsiString() : FileName.substr(Dot);
}

AnsiString ChangeFileExt(const AnsiString& FileName, const AnsiString& Extension) {
  const size_t Dot = ExtensionStart(FileName);
  return (Dot == AnsiString::npos ? FileName : FileName.substr(0, Dot)) + Extension;
}

bool ForceDirectories(const AnsiString& Dir) {
  if (Dir.empty()) return false;
  if (DirectoryExists(Dir)) return true;
  AnsiString Parent = Dir;
  while (Parent.size() > 1 && Parent.back() == PathDelim) Parent.pop_back();
  Parent = ExtractFilePath(Parent);
  if (!Parent.empty() && Parent != Dir && !ForceDirectories(Parent)) return false;
  return ::mkdir(Dir.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(Dir));
}

bool DeleteFile(const AnsiString& FileName) {
  return ::unlink(FileName.c_str()) == 0;
}

bool FileExists(const AnsiString& FileName) {
  return IsKind(FileName, S_IFREG);
}

bool DirectoryExists(const AnsiString& Dir) {
  return IsKind(Dir, S_IFDIR);
}

AnsiString Trim(const AnsiString& Text) {
  const auto Blank = [](char C) { return static_cast<unsigned char>(C) <= 32; };
  size_t First = 0;
  size_t Last = Text.size();
  while (First < Last && Blank(Text[First])) ++First;
  while (Last > First && Blank(Text[Last - 1])) --Last;
  return Text.substr(First, Last - First);
}

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  const auto Lower = [](char C) { return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C; };
  for (size_t I = 0; I < A.size(); ++I) {
    if (Lower(A[I]) != Lower(B[I])) return false;
  }
  return true;
}

AnsiString BoolToStr(bool Value, bool UseBoolStrs) {
  if (UseBoolStrs) return Value ? "True" : "False";
  return Value ? "-1" : "0";
}

}  // namespace Rtl
