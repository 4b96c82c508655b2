// The host's reading of the values a user writes: times, sizes, qualities, formats, clips.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <VaDirozEv.h>

namespace Host {

// Exit statuses of the host.
enum TExitStatus : int { ExitSuccess = 0, ExitFailure = 1, ExitUsage = 2, ExitCancelled = 130 };

// A bad argument or job-file value: the message names it; the host exits with ExitUsage.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file or folder the job cannot use: the host exits with ExitFailure.
class TInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ctrl-C stopped the work: the host exits with ExitCancelled.
class TCancelled : public std::runtime_error {
 public:
  TCancelled() : std::runtime_error("cancelled") {}
};

// Seconds ("12.5") or [hh:]mm:ss[.fff], as microseconds. What names the argument in the error.
int64_t ParseTime(std::string_view Text, std::string_view What);
// A time as the host shows it: [h:]mm:ss.
std::string ShowTime(int64_t Microseconds);
// A time as seconds, to the millisecond without trailing zeros: "50 s", "0.4 s".
std::string ShowSeconds(int64_t Microseconds);
// A bit rate in kbit/s below 10 Mbit/s, else in Mbit/s: "300 kbit/s", "231 Mbit/s".
std::string ShowBitRate(int64_t BitsPerSecond);

struct TSize {
  int32_t Width = 0;
  int32_t Height = 0;
};
// "WIDTHxHEIGHT", both above 0; or "WIDTHx" / "xHEIGHT", the side left out 0 (KeepShape fills it in).
TSize ParseSize(std::string_view Text, std::string_view What);

// low, normal, high, best, or 0 to 3.
TVQuality ParseQuality(std::string_view Text, std::string_view What);

// An ordinal (0 to VideoFormatCount - 1) or a format name of the pack's table ("MP4", "WebM", ...).
bool FindVideoFormat(std::string_view Text, TVideoFormat& Format);
TVideoFormat ParseVideoFormat(std::string_view Text, std::string_view What);
// The format an output file name stands for: the format named like its extension, else the first
// whose extension it has; false when none has it.
bool VideoFormatOfFile(const std::string& FileName, TVideoFormat& Format);

// A whole number in [Low, High].
int32_t ParseInteger(std::string_view Text, std::string_view What, int32_t Low, int32_t High);

// A bit rate: bits per second, or with a k or M suffix ("128k", "1.5M").
int32_t ParseBitrate(std::string_view Text, std::string_view What);

// A gain in dB ("-6", "-6dB", "+3"), from -100 to +40.
double ParseGain(std::string_view Text, std::string_view What);

// One clip of a mix: FILE@POSITION[+START][:LENGTH] then options, each after a comma: loop, gain=DB,
// fade=TIME (in and out), fadein=TIME, fadeout=TIME. Inside the times a time is seconds or the full
// hh:mm:ss[.fff] form, since a lone colon introduces LENGTH.
struct TClipRecipe {
  std::string FileName;
  int64_t Position = 0;
  int64_t ClipStart = 0;
  int64_t ClipLength = 0;
  bool Loop = false;
  double Gain = 0;
  int64_t FadeIn = 0;
  int64_t FadeOut = 0;
};
TClipRecipe ParseClip(std::string_view Text, std::string_view What);

}  // namespace Host
