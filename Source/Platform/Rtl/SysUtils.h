// Strings, exceptions and file routines of the runtime library.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "Platform/Export.h"

namespace Rtl {

// Narrow text is UTF-8 (the system code page here), wide text is UTF-16.
using AnsiString = std::string;
using WideString = std::u16string;

constexpr char PathDelim = '/';

class VADIROZEV_API Exception : public std::exception {
 public:
  explicit Exception(AnsiString Message) : FMessage(std::move(Message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const AnsiString& Message() const noexcept { return FMessage; }

 private:
  AnsiString FMessage;
};

// A text or format directive that does not fit its argument.
class VADIROZEV_API EConvertError : public Exception {
 public:
  using Exception::Exception;
};

class VADIROZEV_API EAssertionFailed : public Exception {
 public:
  using Exception::Exception;
};

// Lossless for well-formed input; malformed sequences become U+FFFD.
VADIROZEV_API WideString Utf8ToWide(std::string_view Text);
VADIROZEV_API AnsiString WideToUtf8(std::u16string_view Text);

// The folder part including its final PathDelim ("" when there is none).
VADIROZEV_API AnsiString ExtractFilePath(const AnsiString& FileName);
// The part after the last PathDelim.
VADIROZEV_API AnsiString ExtractFileName(const AnsiString& FileName);
// The extension with its dot ("" when the name has none); dots in folder names do not count.
VADIROZEV_API AnsiString ExtractFileExt(const AnsiString& FileName);
// Replaces the extension (or appends Extension when there is none); Extension includes its dot.
VADIROZEV_API AnsiString ChangeFileExt(const AnsiString& FileName, const AnsiString& Extension);

// Creates the folder and all missing parents; true when the folder exists afterwards.
VADIROZEV_API bool ForceDirectories(const AnsiString& Dir);
// True when the file existed and is gone.
VADIROZEV_API bool DeleteFile(const AnsiString& FileName);
// True for an existing file that is not a folder.
VADIROZEV_API bool FileExists(const AnsiString& FileName);
VADIROZEV_API bool DirectoryExists(const AnsiString& Dir);

// Removes characters with codes 0 to 32 from both ends.
VADIROZEV_API AnsiString Trim(const AnsiString& Text);
// Equality that ignores the case of A to Z only.
VADIROZEV_API bool SameText(std::string_view A, std::string_view B);
// "True"/"False" with UseBoolStrs, else "-1"/"0".
VADIROZEV_API AnsiString BoolToStr(bool Value, bool UseBoolStrs = false);

}  // namespace Rtl
