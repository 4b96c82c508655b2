// Positional text formatting of the runtime library.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "Platform/Rtl/SysUtils.h"

namespace Rtl {

// One argument of Format: an integer, a floating-point number, a text or a pointer.
class TFormatArg {
 public:
  enum class TKind : uint8_t { Integer, Float, Text, Pointer };

  template <std::integral T>
  requires(!std::same_as<T, char>) TFormatArg(T Value)
      : FKind(TKind::Integer),
        FBits(static_cast<uint64_t>(Value)),
        FSigned(std::is_signed_v<T>),
        FSize(static_cast<uint8_t>(sizeof(T))) {}
  template <std::floating_point T>
  TFormatArg(T Value) : FKind(TKind::Float), FFloat(static_cast<double>(Value)) {}
  TFormatArg(char Value) : FKind(TKind::Text), FText(1, Value) {}
  TFormatArg(const char* Value) : FKind(TKind::Text), FText(Value ? Value : "") {}
  TFormatArg(std::string_view Value) : FKind(TKind::Text), FText(Value) {}
  TFormatArg(const AnsiString& Value) : FKind(TKind::Text), FText(Value) {}
  TFormatArg(const char16_t* Value);
  TFormatArg(std::u16string_view Value);
  TFormatArg(const WideString& Value);
  TFormatArg(const void* Value) : FKind(TKind::Pointer), FBits(reinterpret_cast<uintptr_t>(Value)) {}

  TKind Kind() const { return FKind; }
  // Integer: the value as signed or unsigned 64 bits; Size is the byte size of the original type.
  uint64_t Bits() const { return FBits; }
  bool Signed() const { return FSigned; }
  uint8_t Size() const { return FSize; }
  double Float() const { return FFloat; }
  const AnsiString& Text() const { return FText; }

 private:
  TKind FKind;
  uint64_t FBits = 0;
  bool FSigned = false;
  uint8_t FSize = 8;
  double FFloat = 0;
  AnsiString FText;
};

// Fills Fmt with Args. A directive is "%" [index ":"] ["-"] [width] ["." precision] type, where index,
// width and precision may each be "*" (taken from the next argument, an integer). Without an index a
// directive takes the argument after the previous one; an index moves that position. Types (either case):
//   d  integer, decimal; precision = minimum digits          u  integer as unsigned
//   x  integer, upper-case hexadecimal; precision = digits   p  pointer, 16 hex digits
//   e  scientific "d.dddE+ddd"; precision = digits (15)      f  fixed; precision = decimals (2)
//   g  shortest of fixed and scientific (15 digits)          n  fixed with "," thousands (2)
//   m  money: "$", "," thousands, 2 decimals, "-$" when negative
//   s  text; precision = maximum characters                  %% one percent sign
// Width pads with blanks on the left, or on the right with "-"; widths and precisions of texts count
// characters, not bytes. Argument texts are inserted as they are, never read as format.
// EConvertError: a directive past the last argument, a type that does not fit its argument, or a
// malformed directive.
AnsiString Format(std::string_view Fmt, std::initializer_list<TFormatArg> Args = {});
AnsiString Format(std::string_view Fmt, const std::vector<TFormatArg>& Args);

}  // namespace Rtl
