#include "Values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace Host {

namespace {

constexpr int64_t MicrosecondsPerSecond = 1000000;

std::string Quoted(std::string_view What, std::string_view Text) {
  return std::string(What) + ": \"" + std::string(Text) + "\"";
}

bool AllDigits(std::string_view Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char C) { return C >= '0' && C <= '9'; });
}

// digits[.digits] times 10^6 (seconds as microseconds); at most 9 whole and 6 fractional digits.
bool ParseFixedPoint(std::string_view Text, int64_t& Millionths) {
  const size_t Dot = Text.find('.');
  const std::string_view Whole = Text.substr(0, Dot);
  const std::string_view Fraction = Dot == std::string_view::npos ? std::string_view() : Text.substr(Dot + 1);
  if (Whole.empty() && Fraction.empty()) return false;
  if (!Whole.empty() && !AllDigits(Whole)) return false;
  if (Dot != std::string_view::npos && !AllDigits(Fraction)) return false;
  if (Whole.size() > 9 || Fraction.size() > 6) return false;
  int64_t Value = Whole.empty() ? 0 : std::stoll(std::string(Whole)) * MicrosecondsPerSecond;
  int64_t Scale = MicrosecondsPerSecond;
  for (const char C : Fraction) {
    Scale /= 10;
    Value += (C - '0') * Scale;
  }
  Millionths = Value;
  return true;
}

std::vector<std::string_view> Split(std::string_view Text, char Delim) {
  std::vector<std::string_view> Parts;
  size_t Start = 0;
  for (;;) {
    const size_t End = Text.find(Delim, Start);
    Parts.push_back(Text.substr(Start, End - Start));
    if (End == std::string_view::npos) return Parts;
    Start = End + 1;
  }
}

// [hh:]mm:ss[.fff] or seconds; false when Text is neither.
bool TryParseTime(std::string_view Text, int64_t& Microseconds) {
  const std::vector<std::string_view> Fields = Split(Text, ':');
  if (Fields.size() > 3) return false;
  int64_t Seconds = 0;
  if (!ParseFixedPoint(Fields.back(), Seconds)) return false;
  if (Fields.size() == 1) {
    Microseconds = Seconds;
    return true;
  }
  if (Seconds >= 60 * MicrosecondsPerSecond) return false;
  int64_t Minutes = 0;
  for (size_t I = 0; I + 1 < Fields.size(); ++I) {
    if (!AllDigits(Fields[I]) || Fields[I].size() > 9) return false;
    const int64_t Value = std::stoll(std::string(Fields[I]));
    if (I > 0 && Value >= 60) return false;  // minutes below hours
    Minutes = Minutes * 60 + Value;
  }
  Microseconds = Minutes * 60 * MicrosecondsPerSecond + Seconds;
  return true;
}

// The full hh:mm:ss[.fff] form: three fields, minutes and seconds of two digits.
bool IsFullClockTime(std::string_view Text) {
  const std::vector<std::string_view> Fields = Split(Text, ':');
  if (Fields.size() != 3) return false;
  const std::string_view Seconds = Fields[2].substr(0, Fields[2].find('.'));
  return AllDigits(Fields[0]) && Fields[1].size() == 2 && Seconds.size() == 2;
}

// The clip time that begins at Pos, which moves past it.
int64_t TakeClipTime(std::string_view Text, size_t& Pos, std::string_view Clip, std::string_view What) {
  auto NextSeparator = [&](size_t From) {
    const size_t At = Text.find_first_of("+:", From);
    return At == std::string_view::npos ? Text.size() : At;
  };
  size_t End = NextSeparator(Pos);
  if (End < Text.size() && Text[End] == ':') {
    const size_t Second = NextSeparator(End + 1);
    if (Second < Text.size() && Text[Second] == ':') {
      const size_t Third = NextSeparator(Second + 1);
      if (IsFullClockTime(Text.substr(Pos, Third - Pos))) End = Third;
    }
  }
  int64_t Value = 0;
  if (!TryParseTime(Text.substr(Pos, End - Pos), Value))
    throw TUsageError(Quoted(What, Clip) + " has a bad time \"" + std::string(Text.substr(Pos, End - Pos)) +
                      "\" (inside a clip, write seconds such as 12.5 or hh:mm:ss[.fff])");
  Pos = End;
  return Value;
}

}  // namespace

int64_t ParseTime(std::string_view Text, std::string_view What) {
  int64_t Value = 0;
  if (!TryParseTime(Text, Value))
    throw TUsageError(Quoted(What, Text) + " is not a time (seconds such as 12.5, or [hh:]mm:ss[.fff])");
  return Value;
}

std::string ShowTime(int64_t Microseconds) {
  const int64_t Seconds = std::max<int64_t>(Microseconds, 0) / MicrosecondsPerSecond;
  char Text[32];
  if (Seconds >= 3600)
    std::snprintf(Text, sizeof Text, "%lld:%02lld:%02lld", static_cast<long long>(Seconds / 3600),
                  static_cast<long long>(Seconds / 60 % 60), static_cast<long long>(Seconds % 60));
  else
    std::snprintf(Text, sizeof Text, "%02lld:%02lld", static_cast<long long>(Seconds / 60),
                  static_cast<long long>(Seconds % 60));
  return Text;
}

std::string ShowSeconds(int64_t Microseconds) {
  const int64_t Millis = (std::max<int64_t>(Microseconds, 0) + 500) / 1000;
  std::string Text = std::to_string(Millis / 1000);
  if (Millis % 1000 != 0) {
    char Digits[8];
    std::snprintf(Digits, sizeof Digits, ".%03lld", static_cast<long long>(Millis % 1000));
    Text += Digits;
    while (Text.back() == '0') Text.pop_back();
  }
  return Text + " s";
}

std::string ShowBitRate(int64_t BitsPerSecond) {
  char Text[32];
  if (BitsPerSecond >= 10000000)
    std::snprintf(Text, sizeof Text, "%.0f Mbit/s", BitsPerSecond / 1e6);
  else
    std::snprintf(Text, sizeof Text, "%.0f kbit/s", BitsPerSecond / 1e3);
  return Text;
}

TSize ParseSize(std::string_view Text, std::string_view What) {
  const size_t X = Text.find_first_of("xX");
  const std::string_view Width = Text.substr(0, X);
  const std::string_view Height = X == std::string_view::npos ? std::string_view() : Text.substr(X + 1);
  constexpr int32_t Largest = 16384;
  // A side left out (WIDTHx, xHEIGHT) is 0: it follows the picture's shape.
  const auto Side = [](std::string_view Digits) {
    return Digits.empty() ? 0 : std::stoi(std::string(Digits));
  };
  const auto Fits = [](std::string_view Digits) {
    return Digits.empty() || (AllDigits(Digits) && Digits.size() <= 5);
  };
  if (X != std::string_view::npos && Fits(Width) && Fits(Height) && !(Width.empty() && Height.empty())) {
    const TSize Size{Side(Width), Side(Height)};
    if ((Width.empty() || Size.Width > 0) && (Height.empty() || Size.Height > 0) && Size.Width <= Largest &&
        Size.Height <= Largest)
      return Size;
  }
  throw TUsageError(Quoted(What, Text) + " is not a frame size WIDTHxHEIGHT (such as 640x360, at most " +
                    std::to_string(Largest) + " each way; 640x or x360 keep the picture's shape)");
}

TVQuality ParseQuality(std::string_view Text, std::string_view What) {
  static constexpr const char* Names[] = {"low", "normal", "high", "best"};
  for (int I = 0; I < 4; ++I)
    if (Rtl::SameText(Text, Names[I]) || Text == std::to_string(I)) return static_cast<TVQuality>(I);
  throw TUsageError(Quoted(What, Text) + " is not a quality (low, normal, high or best)");
}

bool FindVideoFormat(std::string_view Text, TVideoFormat& Format) {
  if (AllDigits(Text) && Text.size() <= 3) {
    const int Ordinal = std::stoi(std::string(Text));
    if (Ordinal >= VideoFormatCount) return false;
    Format = static_cast<TVideoFormat>(Ordinal);
    return true;
  }
  TVideoOutputInfo Info;
  for (int I = 0; I < VideoFormatCount; ++I) {
    Info.VideoFormat = static_cast<TVideoFormat>(I);
    if (Rtl::SameText(Text, Info.FormatName())) {
      Format = Info.VideoFormat;
      return true;
    }
  }
  return false;
}

TVideoFormat ParseVideoFormat(std::string_view Text, std::string_view What) {
  TVideoFormat Format = vfMP4;
  if (!FindVideoFormat(Text, Format))
    throw TUsageError(Quoted(What, Text) + " is not an output format (a number from 0 to " +
                      std::to_string(VideoFormatCount - 1) + " or a name; \"vadirozev formats\" lists them)");
  return Format;
}

bool VideoFormatOfFile(const std::string& FileName, TVideoFormat& Format) {
  const AnsiString Ext = Rtl::ExtractFileExt(FileName);
  if (Ext.size() < 2) return false;
  TVideoOutputInfo Info;
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (int I = 0; I < VideoFormatCount; ++I) {
      Info.VideoFormat = static_cast<TVideoFormat>(I);
      const bool Match =
          Pass == 0 ? Rtl::SameText(Ext.substr(1), Info.FormatName()) : Rtl::SameText(Ext, Info.FileExt());
      if (Match) {
        Format = Info.VideoFormat;
        return true;
      }
    }
  }
  return false;
}

int32_t ParseInteger(std::string_view Text, std::string_view What, int32_t Low, int32_t High) {
  if (AllDigits(Text) && Text.size() <= 9) {
    const int64_t Value = std::stoll(std::string(Text));
    if (Value >= Low && Value <= High) return static_cast<int32_t>(Value);
  }
  throw TUsageError(Quoted(What, Text) + " is not a whole number from " + std::to_string(Low) + " to " +
                    std::to_string(High));
}

int32_t ParseBitrate(std::string_view Text, std::string_view What) {
  double Scale = 1;
  std::string_view Number = Text;
  if (!Number.empty() && (Number.back() == 'k' || Number.back() == 'K')) Scale = 1e3;
  if (!Number.empty() && Number.back() == 'M') Scale = 1e6;
  if (Scale != 1) Number.remove_suffix(1);
  int64_t Microunits = 0;  // the number times 10^6, exactly
  if (ParseFixedPoint(Number, Microunits)) {
    const double Value = std::round(static_cast<double>(Microunits) / MicrosecondsPerSecond * Scale);
    if (Value >= 1 && Value <= std::numeric_limits<int32_t>::max()) return static_cast<int32_t>(Value);
  }
  throw TUsageError(Quoted(What, Text) +
                    " is not a bit rate (bits per second, such as 128000, 128k or 1.5M)");
}

double ParseGain(std::string_view Text, std::string_view What) {
  std::string_view Number = Text;
  if (Number.size() > 2 && (Number.ends_with("dB") || Number.ends_with("db"))) Number.remove_suffix(2);
  const bool Negative = !Number.empty() && Number.front() == '-';
  if (!Number.empty() && (Number.front() == '-' || Number.front() == '+')) Number.remove_prefix(1);
  int64_t Millionths = 0;
  if (ParseFixedPoint(Number, Millionths)) {
    const double Gain = (Negative ? -1.0 : 1.0) * static_cast<double>(Millionths) / MicrosecondsPerSecond;
    if (Gain >= -100 && Gain <= 40) return Gain;
  }
  throw TUsageError(Quoted(What, Text) + " is not a gain (dB from -100 to +40, such as -6)");
}

TClipRecipe ParseClip(std::string_view Text, std::string_view What) {
  constexpr std::string_view Form =
      " is not a clip FILE@POSITION[+START][:LENGTH][,loop][,gain=DB][,fade=TIME]";
  const size_t At = Text.rfind('@');
  if (At == std::string_view::npos || At == 0 || At + 1 == Text.size())
    throw TUsageError(Quoted(What, Text) + std::string(Form));
  TClipRecipe Clip;
  Clip.FileName = Text.substr(0, At);
  const std::string_view Rest = Text.substr(At + 1);
  const std::string_view Times = Rest.substr(0, Rest.find(','));
  for (size_t From = Times.size(); From < Rest.size();) {
    const size_t To = std::min(Rest.find(',', From + 1), Rest.size());
    const std::string_view Option = Rest.substr(From + 1, To - From - 1);
    From = To;
    const std::string_view Name = Option.substr(0, Option.find('='));
    const std::string_view Value = Name.size() < Option.size() ? Option.substr(Name.size() + 1) : "";
    const std::string Where = Quoted(What, Text) + " " + std::string(Name);
    if (Option == "loop") {
      Clip.Loop = true;
    } else if (Name == "gain" && !Value.empty()) {
      Clip.Gain = ParseGain(Value, Where);
    } else if ((Name == "fade" || Name == "fadein" || Name == "fadeout") && !Value.empty()) {
      const int64_t Length = ParseTime(Value, Where);
      if (Name != "fadeout") Clip.FadeIn = Length;
      if (Name != "fadein") Clip.FadeOut = Length;
    } else {
      throw TUsageError(Quoted(What, Text) + " has an unknown option \"" + std::string(Option) +
                        "\" (loop, gain=DB, fade=TIME, fadein=TIME, fadeout=TIME)");
    }
  }
  size_t Pos = 0;
  Clip.Position = TakeClipTime(Times, Pos, Text, What);
  if (Pos < Times.size() && Times[Pos] == '+') Clip.ClipStart = TakeClipTime(Times, ++Pos, Text, What);
  if (Pos < Times.size() && Times[Pos] == ':') Clip.ClipLength = TakeClipTime(Times, ++Pos, Text, What);
  if (Pos != Times.size()) throw TUsageError(Quoted(What, Text) + std::string(Form));
  return Clip;
}

}  // namespace Host
