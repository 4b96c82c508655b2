// Loudness of sound by EBU R128 / ITU-R BS.1770 (integrated loudness, loudness range, true peak),
// measured with libebur128; the gain and true-peak limiter that bring a sound to a loudness target; and
// the job log line that carries the figures of an output to its host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Export.h"

namespace ZaZorivOD {

// What was measured of one sound. A sound of silence only has no integrated loudness and no peak: the
// figures are then -infinity (LUFS, dBTP) and a range of 0.
struct TLoudness {
  bool Measured = false;  // the output had a sound to measure
  double Integrated = 0;  // LUFS
  double Range = 0;       // LU
  double TruePeak = 0;    // dBTP
  double Gain = 0;        // dB the sound was raised (or lowered) by to meet a target; 0 when none
};

// What a normalised output aims at.
struct TLoudnessTarget {
  double Integrated = -16;  // LUFS
  double TruePeak = -1;     // dBTP, the ceiling of the limiter
};

// The targets a caller may ask for, and a gain beyond which a normalisation is reported as a stretch.
constexpr double MinLoudnessTarget = -70;
constexpr double MaxLoudnessTarget = 0;
constexpr double LargeLoudnessGain = 20;

// Measures interleaved float samples (full scale 1.0) of Channels channels at Rate. Memory stays the
// same however long the sound is (the loudness blocks are kept as a histogram). Roles: each channel's
// FFmpeg channel (AV_CHAN_*) in order, so that surround and LFE channels weigh as the standard says;
// empty: left, right, centre, left and right surround.
class TLoudnessMeter {
 public:
  TLoudnessMeter(int Channels, int Rate, const std::vector<int>& Roles = {});
  ~TLoudnessMeter();
  TLoudnessMeter(const TLoudnessMeter&) = delete;
  TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

  void Add(const float* Samples, int64_t Frames);
  TLoudness Result() const;

 private:
  struct TState;  // libebur128's
  std::unique_ptr<TState> FState;
  int FChannels;
};

// The gain that brings a sound measured as Measured to Target (0 for silence, which no gain lifts).
// Where the gain lifts peaks into the limiter, which takes some loudness away, Replay(Gain) measures
// the sound again through that gain and the limiter, and the gain makes up what is missing (twice at
// most, and not at all where the limiter took most of a make-up back); without Replay the gain is the
// difference alone.
double NormalisingGain(const TLoudness& Measured, const TLoudnessTarget& Target,
                       const std::function<TLoudness(double Gain)>& Replay = nullptr);

// A linear gain followed by a look-ahead true-peak limiter. The limiter estimates the peaks between
// samples (four times oversampled) and lowers the gain ahead of a peak that would pass the ceiling,
// reaching it at the peak over 5 ms and recovering over 200 ms, so that speech keeps its shape and
// isolated peaks do not pump the level; elsewhere the sound passes with the gain alone. It holds the
// sound a little below the ceiling, as a lossy encoder adds overshoot of its own. Output lags input by
// Delay() frames; Finish returns the rest.
class TPeakLimiter {
 public:
  TPeakLimiter(int Channels, int Rate, double GainDb, double CeilingDbtp);

  // Appends the frames that leave the limiter to Out.
  void Process(const float* Samples, int64_t Frames, std::vector<float>& Out);
  // The frames still held, at the end of the sound.
  void Finish(std::vector<float>& Out);
  int64_t Delay() const { return FDelay; }

 private:
  void Step(std::vector<float>& Out);

  int FChannels;
  float FGain;
  double FCeiling;              // linear
  int64_t FLook;                // look-ahead frames of the gain's descent
  int64_t FDelay;               // look-ahead plus the interpolation's half length
  double FRelease;              // per-frame coefficient of the recovery
  std::vector<float> FPending;  // gained frames not yet left (interleaved), from FFirst
  int64_t FFirst = 0;           // frame number of FPending's first frame
  int64_t FReceived = 0;        // frames taken in
  int64_t FPeakNext = 0;        // next frame whose peak is estimated
  // Targets (gains that would keep each frame under the ceiling) of the frames under estimate: a
  // window minimum over the look-ahead, as (frame, target) pairs with rising targets.
  std::vector<std::pair<int64_t, double>> FMinimum;
  size_t FMinimumFirst = 0;
  double FHeld = 1;             // the gain after the recovery
  std::vector<double> FRecent;  // the last FLook + 1 held gains, their mean is applied
  size_t FRecentNext = 0;
  double FRecentSum = 0;
};

// A meter behind a gain and a limiter: what a sound measures once they have shaped it.
class TShapedMeter {
 public:
  TShapedMeter(int Channels, int Rate, double GainDb, double CeilingDbtp);
  void Add(const float* Samples, int64_t Frames);
  // The figures, once the limiter has given back what it held.
  TLoudness Result();

 private:
  TPeakLimiter FLimiter;
  TLoudnessMeter FMeter;
  std::vector<float> FOut;
  int FChannels;
};

// The line a job logs for an output's sound, and the reading of such a line back (false when Line is no
// such line).
VADIROZEV_API std::string LoudnessLogLine(const std::string& FileName, const TLoudness& Loudness);
VADIROZEV_API bool ReadLoudnessLogLine(const std::string& Line, std::string& FileName, TLoudness& Loudness);

}  // namespace ZaZorivOD
