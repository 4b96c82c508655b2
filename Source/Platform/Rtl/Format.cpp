#include "Platform/Rtl/Format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>

namespace Rtl {

TFormatArg::TFormatArg(const char16_t* Value)
    : FKind(TKind::Text), FText(Value ? WideToUtf8(Value) : AnsiString()) {}
TFormatArg::TFormatArg(std::u16string_view Value) : FKind(TKind::Text), FText(WideToUtf8(Value)) {}
TFormatArg::TFormatArg(const WideString& Value) : FKind(TKind::Text), FText(WideToUtf8(Value)) {}

namespace {

using TKind = TFormatArg::TKind;

constexpr int MaxFloatDigits = 18;

// Characters, not bytes: continuation bytes of UTF-8 do not count.
size_t CharCount(std::string_view Text) {
  return static_cast<size_t>(std::count_if(
      Text.begin(), Text.end(), [](char C) { return (static_cast<unsigned char>(C) & 0xC0) != 0x80; }));
}

// The byte length of the first Count characters.
size_t CharPrefix(std::string_view Text, size_t Count) {
  size_t Pos = 0;
  for (size_t Seen = 0; Pos < Text.size(); ++Pos) {
    if ((static_cast<unsigned char>(Text[Pos]) & 0xC0) != 0x80 && Seen++ == Count) break;
  }
  return Pos;
}

AnsiString UnsignedDigits(uint64_t Value, int Base) {
  char Buffer[32];
  char* End = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, Base).ptr;
  AnsiString Digits(Buffer, End);
  std::transform(Digits.begin(), Digits.end(), Digits.begin(),
                 [](char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 'a' + 'A') : C; });
  return Digits;
}

AnsiString ZeroPad(AnsiString Digits, std::optional<int> Precision) {
  if (Precision && Digits.size() < static_cast<size_t>(*Precision))
    Digits.insert(0, *Precision - Digits.size(), '0');
  return Digits;
}

// The integer's two's-complement bits in the width of its own type, as a Delphi runtime shows a negative
// value under "%u" or "%x".
uint64_t AsUnsigned(const TFormatArg& Arg) {
  if (!Arg.Signed() || Arg.Size() >= 8) return Arg.Bits();
  return Arg.Bits() & ((uint64_t{1} << (8 * Arg.Size())) - 1);
}

AnsiString FloatChars(double Value, std::chars_format Form, int Precision) {
  char Buffer[512];
  const auto Result = std::to_chars(Buffer, Buffer + sizeof(Buffer), Value, Form, Precision);
  return AnsiString(Buffer, Result.ptr);
}

// "1.5E+3" becomes "1.5E+003": the exponent always has a sign and at least three digits.
AnsiString WidenExponent(AnsiString Text) {
  const size_t E = Text.find_first_of("eE");
  if (E == AnsiString::npos) return Text;
  Text[E] = 'E';
  size_t Digits = E + 1;
  if (Digits < Text.size() && (Text[Digits] == '+' || Text[Digits] == '-')) {
    ++Digits;
  } else {
    Text.insert(Digits++, 1, '+');
  }
  const size_t Count = Text.size() - Digits;
  if (Count < 3) Text.insert(Digits, 3 - Count, '0');
  return Text;
}

AnsiString StripZeros(AnsiString Mantissa) {
  if (Mantissa.find('.') == AnsiString::npos) return Mantissa;
  while (Mantissa.back() == '0') Mantissa.pop_back();
  if (Mantissa.back() == '.') Mantissa.pop_back();
  return Mantissa;
}

AnsiString Scientific(double Value, int Digits) {
  return WidenExponent(FloatChars(Value, std::chars_format::scientific, Digits - 1));
}

AnsiString General(double Value, int Digits) {
  if (Value == 0) return "0";
  const AnsiString Sci = FloatChars(Value, std::chars_format::scientific, Digits - 1);
  const size_t E = Sci.find('e');
  int Exponent = 0;
  std::from_chars(Sci.data() + E + 1 + (Sci[E + 1] == '+'), Sci.data() + Sci.size(), Exponent);
  if (Exponent >= -5 && Exponent < Digits) {
    return StripZeros(FloatChars(Value, std::chars_format::fixed, std::max(Digits - 1 - Exponent, 0)));
  }
  return WidenExponent(StripZeros(Sci.substr(0, E)) + Sci.substr(E));
}

AnsiString Grouped(double Value, int Decimals) {
  AnsiString Text = FloatChars(std::fabs(Value), std::chars_format::fixed, Decimals);
  const size_t Point = std::min(Text.find('.'), Text.size());
  for (size_t Pos = Point; Pos > 3; Pos -= 3) Text.insert(Pos - 3, 1, ',');
  return Text;
}

bool IsNegative(double Value, std::string_view Shown) {
  return std::signbit(Value) && Shown.find_first_not_of("0.,") != std::string_view::npos;
}

AnsiString FormatFloat(char Type, double Value, std::optional<int> Precision) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  switch (Type) {
    case 'e':
      return Scientific(Value, std::clamp(Precision.value_or(15), 1, MaxFloatDigits));
    case 'f':
      return FloatChars(Value, std::chars_format::fixed,
                        std::clamp(Precision.value_or(2), 0, MaxFloatDigits));
    case 'g':
      return General(Value, std::clamp(Precision.value_or(15), 1, MaxFloatDigits));
    case 'n': {
      const AnsiString Text = Grouped(Value, std::clamp(Precision.value_or(2), 0, MaxFloatDigits));
      return IsNegative(Value, Text) ? "-" + Text : Text;
    }
    default: {  // 'm'
      const AnsiString Text = Grouped(Value, std::clamp(Precision.value_or(2), 0, MaxFloatDigits));
      return (IsNegative(Value, Text) ? "-$" : "$") + Text;
    }
  }
}

class TFormatter {
 public:
  TFormatter(std::string_view Fmt, std::span<const TFormatArg> Args) : FFmt(Fmt), FArgs(Args) {}

  AnsiString Run() {
    AnsiString Result;
    while (FPos < FFmt.size()) {
      const size_t Percent = FFmt.find('%', FPos);
      Result.append(FFmt.substr(FPos, Percent - FPos));
      if (Percent == std::string_view::npos) break;
      FPos = Percent + 1;
      if (FPos < FFmt.size() && FFmt[FPos] == '%') {
        Result += '%';
        ++FPos;
      } else {
        FStart = Percent;
        Result += Directive();
      }
    }
    return Result;
  }

 private:
  [[noreturn]] void Invalid() const {
    throw EConvertError("Format '" + AnsiString(Current()) + "' invalid or incompatible with argument");
  }

  std::string_view Current() const { return FFmt.substr(FStart, std::min(FPos + 1, FFmt.size()) - FStart); }

  const TFormatArg& NextArg() {
    if (FArgIndex >= FArgs.size()) {
      throw EConvertError("No argument for format '" + AnsiString(Current()) + "'");
    }
    return FArgs[FArgIndex++];
  }

  // Digits, or "*" for the next argument (an integer); nothing when neither is there.
  std::optional<int64_t> Number() {
    if (FPos < FFmt.size() && FFmt[FPos] == '*') {
      const TFormatArg& Arg = NextArg();
      if (Arg.Kind() != TKind::Integer) Invalid();
      ++FPos;
      const int64_t Value = static_cast<int64_t>(Arg.Bits());
      return Arg.Signed() || Value >= 0 ? Value : INT64_MAX;
    }
    std::optional<int64_t> Value;
    for (; FPos < FFmt.size() && FFmt[FPos] >= '0' && FFmt[FPos] <= '9'; ++FPos) {
      Value = std::min<int64_t>(Value.value_or(0) * 10 + (FFmt[FPos] - '0'), INT32_MAX);
    }
    return Value;
  }

  AnsiString Directive() {
    std::optional<int64_t> Value = Number();
    if (FPos < FFmt.size() && FFmt[FPos] == ':') {
      if (!Value || *Value < 0) Invalid();
      FArgIndex = static_cast<size_t>(*Value);
      ++FPos;
      Value.reset();
    }
    bool Left = false;
    if (!Value) {
      if (FPos < FFmt.size() && FFmt[FPos] == '-') {
        Left = true;
        ++FPos;
      }
      Value = Number();
    }
    size_t Width = 0;
    if (Value) {
      if (*Value < 0) Left = true;
      Width = static_cast<size_t>(std::min<int64_t>(std::abs(*Value), INT32_MAX));
    }
    std::optional<int> Precision;
    if (FPos < FFmt.size() && FFmt[FPos] == '.') {
      ++FPos;
      const std::optional<int64_t> Given = Number();
      if (Given.value_or(0) >= 0)
        Precision = static_cast<int>(std::min<int64_t>(Given.value_or(0), INT32_MAX));
    }
    if (FPos >= FFmt.size()) Invalid();
    const char Type =
        static_cast<char>(FFmt[FPos] >= 'A' && FFmt[FPos] <= 'Z' ? FFmt[FPos] - 'A' + 'a' : FFmt[FPos]);
    const TFormatArg& Arg = NextArg();
    AnsiString Text = Convert(Type, Arg, Precision);
    ++FPos;
    const size_t Chars = CharCount(Text);
    if (Chars < Width) Text.insert(Left ? Text.size() : 0, Width - Chars, ' ');
    return Text;
  }

  AnsiString Convert(char Type, const TFormatArg& Arg, std::optional<int> Precision) const {
    switch (Type) {
      case 'd':
        if (Arg.Kind() != TKind::Integer) Invalid();
        if (Arg.Signed() && static_cast<int64_t>(Arg.Bits()) < 0) {
          return "-" + ZeroPad(UnsignedDigits(0 - Arg.Bits(), 10), Precision);
        }
        return ZeroPad(UnsignedDigits(Arg.Bits(), 10), Precision);
      case 'u':
      case 'x':
        if (Arg.Kind() != TKind::Integer) Invalid();
        return ZeroPad(UnsignedDigits(AsUnsigned(Arg), Type == 'u' ? 10 : 16), Precision);
      case 'p':
        if (Arg.Kind() != TKind::Pointer) Invalid();
        return ZeroPad(UnsignedDigits(Arg.Bits(), 16), 2 * sizeof(void*));
      case 's':
        if (Arg.Kind() != TKind::Text) Invalid();
        if (Precision) return Arg.Text().substr(0, CharPrefix(Arg.Text(), static_cast<size_t>(*Precision)));
        return Arg.Text();
      case 'e':
      case 'f':
      case 'g':
      case 'n':
      case 'm':
        if (Arg.Kind() != TKind::Float) Invalid();
        return FormatFloat(Type, Arg.Float(), Precision);
      default:
        Invalid();
    }
  }

  std::string_view FFmt;
  std::span<const TFormatArg> FArgs;
  size_t FPos = 0;
  size_t FStart = 0;
  size_t FArgIndex = 0;
};

}  // namespace

AnsiString Format(std::string_view Fmt, std::initializer_list<TFormatArg> Args) {
  return TFormatter(Fmt, std::span<const TFormatArg>(Args.begin(), Args.size())).Run();
}

AnsiString Format(std::string_view Fmt, const std::vector<TFormatArg>& Args) {
  return TFormatter(Fmt, Args).Run();
}

}  // namespace Rtl
