// Loudness measurement over libebur128 (linked: a small C library of its own, not part of FFmpeg), the
// normalising gain and its true-peak limiter, and the job log line of the figures.
#include "Platform/ZaZorivOD/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <new>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace ZaZorivOD {

namespace {

int MeterChannel(int Role) {
  switch (Role) {
    case AV_CHAN_FRONT_LEFT:
      return EBUR128_LEFT;
    case AV_CHAN_FRONT_RIGHT:
      return EBUR128_RIGHT;
    case AV_CHAN_FRONT_CENTER:
      return EBUR128_CENTER;
    case AV_CHAN_LOW_FREQUENCY:
    case AV_CHAN_LOW_FREQUENCY_2:
      return EBUR128_UNUSED;
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_SIDE_LEFT:
      return EBUR128_LEFT_SURROUND;
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_SIDE_RIGHT:
      return EBUR128_RIGHT_SURROUND;
    default:
      return EBUR128_LEFT;  // other channels count as much as a front one
  }
}

double ToDb(double Linear) {
  return Linear > 0 ? 20 * std::log10(Linear) : -HUGE_VAL;
}

}  // namespace

// ---- TLoudnessMeter ------------------------------------------------------------------------------------

struct TLoudnessMeter::TState {
  ebur128_state* Meter = nullptr;
  ~TState() { ebur128_destroy(&Meter); }
};

TLoudnessMeter::TLoudnessMeter(int Channels, int Rate, const std::vector<int>& Roles)
    : FState(std::make_unique<TState>()), FChannels(Channels) {
  ebur128_state*& State = FState->Meter;
  State = ebur128_init(static_cast<unsigned>(Channels), static_cast<unsigned long>(Rate),
                       EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_HISTOGRAM);
  if (!State) throw std::bad_alloc();
  if (Roles.size() == static_cast<size_t>(Channels) && Channels > 1) {
    for (int C = 0; C < Channels; ++C)
      ebur128_set_channel(State, static_cast<unsigned>(C), MeterChannel(Roles[C]));
  }
}

TLoudnessMeter::~TLoudnessMeter() = default;

void TLoudnessMeter::Add(const float* Samples, int64_t Frames) {
  if (Frames > 0) ebur128_add_frames_float(FState->Meter, Samples, static_cast<size_t>(Frames));
}

TLoudness TLoudnessMeter::Result() const {
  TLoudness Result;
  Result.Measured = true;
  double Value = 0;
  Result.Integrated = ebur128_loudness_global(FState->Meter, &Value) == EBUR128_SUCCESS ? Value : -HUGE_VAL;
  Result.Range =
      ebur128_loudness_range(FState->Meter, &Value) == EBUR128_SUCCESS && std::isfinite(Value) ? Value : 0;
  double Peak = 0;
  for (int C = 0; C < FChannels; ++C) {
    if (ebur128_true_peak(FState->Meter, static_cast<unsigned>(C), &Value) == EBUR128_SUCCESS)
      Peak = std::max(Peak, Value);
  }
  Result.TruePeak = ToDb(Peak);
  return Result;
}

// ---- TPeakLimiter ---------------------------------------------------------------------------------------

namespace {

// Half the length of the interpolation between samples, in frames, and its three phases.
constexpr int HalfTaps = 8;
constexpr int Phases = 3;
// The limiter aims this far below the ceiling: the interpolation misses a little of the true peak, and
// MP3 and AAC encoders add a few tenths of a dB of overshoot.
constexpr double CeilingMargin = 0.6;

using TTaps = std::array<std::array<float, 2 * HalfTaps>, Phases>;

// A Hann-windowed sinc at 1/4, 2/4 and 3/4 between a frame and the next, over frames -7 .. +8.
const TTaps& InterpolationTaps() {
  static const TTaps Taps = [] {
    TTaps T{};
    for (int P = 0; P < Phases; ++P) {
      const double Fraction = (P + 1) / 4.0;
      for (int K = 0; K < 2 * HalfTaps; ++K) {
        const double D = (K - HalfTaps + 1) - Fraction;
        const double Sinc = std::sin(M_PI * D) / (M_PI * D);
        const double Window = 0.5 * (1 + std::cos(M_PI * D / HalfTaps));
        T[P][K] = static_cast<float>(Sinc * Window);
      }
    }
    return T;
  }();
  return Taps;
}

}  // namespace

TPeakLimiter::TPeakLimiter(int Channels, int Rate, double GainDb, double CeilingDbtp)
    : FChannels(Channels),
      FGain(static_cast<float>(std::pow(10.0, GainDb / 20))),
      FCeiling(std::pow(10.0, (CeilingDbtp - CeilingMargin) / 20)),
      FLook(std::max<int64_t>(1, Rate / 200)),
      FDelay(FLook + HalfTaps),
      FRelease(1 - std::exp(-1.0 / (0.2 * Rate))),
      FRecent(static_cast<size_t>(FLook + 1), 1.0),
      FRecentSum(static_cast<double>(FLook + 1)) {}

void TPeakLimiter::Process(const float* Samples, int64_t Frames, std::vector<float>& Out) {
  const size_t Count = static_cast<size_t>(Frames * FChannels);
  const size_t Old = FPending.size();
  FPending.resize(Old + Count);
  for (size_t I = 0; I < Count; ++I) FPending[Old + I] = Samples[I] * FGain;
  FReceived += Frames;
  while (FPeakNext + HalfTaps < FReceived) Step(Out);
  // Keep what the interpolation and the frames still to leave need.
  const int64_t Keep = std::min(FPeakNext - FLook, FPeakNext - HalfTaps + 1);
  if (Keep - FFirst > 8192) {
    FPending.erase(FPending.begin(), FPending.begin() + (Keep - FFirst) * FChannels);
    FFirst = Keep;
  }
}

void TPeakLimiter::Finish(std::vector<float>& Out) {
  // Silence after the end lets the last frames through: exactly as many leave as came in.
  const std::vector<float> Silence(static_cast<size_t>(FDelay * FChannels), 0.0f);
  Process(Silence.data(), FDelay, Out);
}

void TPeakLimiter::Step(std::vector<float>& Out) {
  // The peak of frame A up to the next one, estimated from the frames around it.
  const int64_t A = FPeakNext++;
  const auto At = [this](int64_t Frame, int C) -> float {
    return Frame < FFirst ? 0.0f : FPending[static_cast<size_t>((Frame - FFirst) * FChannels + C)];
  };
  const TTaps& Taps = InterpolationTaps();
  double Peak = 0;
  for (int C = 0; C < FChannels; ++C) {
    Peak = std::max(Peak, static_cast<double>(std::fabs(At(A, C))));
    for (int P = 0; P < Phases; ++P) {
      float Sum = 0;
      for (int K = 0; K < 2 * HalfTaps; ++K) Sum += Taps[P][K] * At(A - HalfTaps + 1 + K, C);
      Peak = std::max(Peak, static_cast<double>(std::fabs(Sum)));
    }
  }
  const double Target = Peak > FCeiling ? FCeiling / Peak : 1.0;
  while (FMinimum.size() > FMinimumFirst && FMinimum.back().second >= Target) FMinimum.pop_back();
  FMinimum.emplace_back(A, Target);

  // Frame J leaves: the lowest target of the look-ahead ahead of it, recovered slowly, smoothed over the
  // look-ahead, so that the gain has come down by the time a peak arrives. Frames before the first
  // are silence that leaves nothing, but the gain comes down over them too, ahead of a peak at the start.
  const int64_t J = A - FLook;
  while (FMinimum[FMinimumFirst].first < J) ++FMinimumFirst;
  const double Lowest = FMinimum[FMinimumFirst].second;
  FHeld = Lowest < FHeld ? Lowest : FHeld + (Lowest - FHeld) * FRelease;
  FRecentSum += FHeld - FRecent[FRecentNext];
  FRecent[FRecentNext] = FHeld;
  FRecentNext = (FRecentNext + 1) % FRecent.size();
  const float Gain = static_cast<float>(FRecentSum / static_cast<double>(FRecent.size()));
  if (J < 0) return;
  for (int C = 0; C < FChannels; ++C) Out.push_back(At(J, C) * Gain);
  if (FMinimumFirst > 4096) {
    FMinimum.erase(FMinimum.begin(), FMinimum.begin() + static_cast<std::ptrdiff_t>(FMinimumFirst));
    FMinimumFirst = 0;
  }
}

// ---- the normalising gain
// ----------------------------------------------------------------------------------

TShapedMeter::TShapedMeter(int Channels, int Rate, double GainDb, double CeilingDbtp)
    : FLimiter(Channels, Rate, GainDb, CeilingDbtp), FMeter(Channels, Rate), FChannels(Channels) {}

void TShapedMeter::Add(const float* Samples, int64_t Frames) {
  FOut.clear();
  FLimiter.Process(Samples, Frames, FOut);
  FMeter.Add(FOut.data(), static_cast<int64_t>(FOut.size()) / FChannels);
}

TLoudness TShapedMeter::Result() {
  FOut.clear();
  FLimiter.Finish(FOut);
  FMeter.Add(FOut.data(), static_cast<int64_t>(FOut.size()) / FChannels);
  return FMeter.Result();
}

double NormalisingGain(const TLoudness& Measured, const TLoudnessTarget& Target,
                       const std::function<TLoudness(double Gain)>& Replay) {
  if (!std::isfinite(Measured.Integrated)) return 0;
  double Gain = Target.Integrated - Measured.Integrated;
  // Peaks that stay under the limiter's threshold leave the loudness to the gain alone.
  if (!Replay || Measured.TruePeak + Gain <= Target.TruePeak - CeilingMargin) return Gain;
  double Added = 0, Before = 0;  // the last make-up, and the loudness it started from
  for (int Pass = 0; Pass < 2; ++Pass) {
    const TLoudness Shaped = Replay(Gain);
    if (!std::isfinite(Shaped.Integrated)) break;
    // A make-up the limiter took nearly all of again: more gain would only press the sound harder.
    if (Added > 0 && Shaped.Integrated - Before < Added / 3) return Gain - Added;
    const double Missing = Target.Integrated - Shaped.Integrated;
    if (std::fabs(Missing) < 0.2) break;
    Added = Missing;
    Before = Shaped.Integrated;
    Gain += Missing;
  }
  return Gain;
}

// ---- the log line ----------------------------------------------------------------------------------------

namespace {

constexpr char LinePrefix[] = "Loudness of ";
constexpr char LineFigures[] = ": integrated %.1f LUFS, range %.1f LU, true peak %.1f dBTP, gain %+.1f dB";

}  // namespace

std::string LoudnessLogLine(const std::string& FileName, const TLoudness& Loudness) {
  char Figures[160];
  std::snprintf(Figures, sizeof Figures, LineFigures, Loudness.Integrated, Loudness.Range, Loudness.TruePeak,
                Loudness.Gain);
  return LinePrefix + FileName + Figures;
}

bool ReadLoudnessLogLine(const std::string& Line, std::string& FileName, TLoudness& Loudness) {
  const std::string Prefix = LinePrefix;
  if (Line.rfind(Prefix, 0) != 0) return false;
  const size_t Figures = Line.rfind(": integrated ");
  if (Figures == std::string::npos || Figures < Prefix.size()) return false;
  TLoudness Read;
  char Integrated[32], Range[32], Peak[32], Gain[32];
  if (std::sscanf(Line.c_str() + Figures,
                  ": integrated %31s LUFS, range %31s LU, true peak %31s dBTP, gain %31s dB", Integrated,
                  Range, Peak, Gain) != 4)
    return false;
  // strtod reads "-inf" as printf writes it.
  Read.Integrated = std::strtod(Integrated, nullptr);
  Read.Range = std::strtod(Range, nullptr);
  Read.TruePeak = std::strtod(Peak, nullptr);
  Read.Gain = std::strtod(Gain, nullptr);
  Read.Measured = true;
  FileName = Line.substr(Prefix.size(), Figures - Prefix.size());
  Loudness = Read;
  return true;
}

}  // namespace ZaZorivOD
