// The true-peak limiter on its own: peaks held under the ceiling wherever they come (also in the very
// first frames), the sound elsewhere passed with the gain alone, and every frame given back.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/ZaZorivOD/Loudness.h"

namespace ZaZorivOD {
namespace {

constexpr int Rate = 44100;

// Stereo frames: Seconds of silence, then a sine of Frequency at Amplitude for Length seconds.
std::vector<float> Sine(double Silence, double Length, double Frequency, double Amplitude) {
  const auto Start = static_cast<size_t>(Silence * Rate), Frames = Start + static_cast<size_t>(Length * Rate);
  std::vector<float> Samples(Frames * 2, 0.0f);
  for (size_t F = Start; F < Frames; ++F)
    Samples[F * 2] = Samples[F * 2 + 1] = static_cast<float>(
        Amplitude * std::sin(2 * M_PI * Frequency * static_cast<double>(F - Start) / Rate));
  return Samples;
}

std::vector<float> Limit(const std::vector<float>& In, double Gain, double Ceiling) {
  TPeakLimiter Limiter(2, Rate, Gain, Ceiling);
  std::vector<float> Out;
  // In pieces, as a stream hands them over.
  for (size_t At = 0; At < In.size(); At += 2 * 1000) {
    const size_t Piece = std::min<size_t>(2 * 1000, In.size() - At);
    Limiter.Process(In.data() + At, static_cast<int64_t>(Piece / 2), Out);
  }
  Limiter.Finish(Out);
  return Out;
}

struct TPeakCase {
  const char* Name;
  double Silence;  // before the sine starts
  double Gain, Ceiling;
};

void PrintTo(const TPeakCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

class PeakLimiter : public testing::TestWithParam<TPeakCase> {};

TEST_P(PeakLimiter, HoldsTheTruePeakUnderTheCeilingAndGivesEveryFrameBack) {
  const TPeakCase& Case = GetParam();
  const std::vector<float> In = Sine(Case.Silence, 1, 997, 0.5);
  const std::vector<float> Out = Limit(In, Case.Gain, Case.Ceiling);
  ASSERT_EQ(Out.size(), In.size());
  TLoudnessMeter Meter(2, Rate);
  Meter.Add(Out.data(), static_cast<int64_t>(Out.size() / 2));
  EXPECT_LE(Meter.Result().TruePeak, Case.Ceiling);
  // Limited, not silenced: the sine comes out close under the ceiling.
  EXPECT_GE(Meter.Result().TruePeak, Case.Ceiling - 1.5);
}

INSTANTIATE_TEST_SUITE_P(, PeakLimiter,
                         testing::Values(TPeakCase{"FromTheFirstFrame", 0, 30, -10},
                                         TPeakCase{"FromTheFirstFrameToMinusOne", 0, 12, -1},
                                         TPeakCase{"AfterSilence", 0.5, 30, -10},
                                         TPeakCase{"AfterSilenceToMinusOne", 0.5, 12, -1}),
                         [](const testing::TestParamInfo<TPeakCase>& Info) { return Info.param.Name; });

// The look-ahead holds frames back, but the sound keeps its place: frame for frame, the gain alone.
TEST(PeakLimiterAlone, SoundUnderTheCeilingPassesWithTheGainAlone) {
  const std::vector<float> In = Sine(0.1, 0.5, 440, 0.1);
  const std::vector<float> Out = Limit(In, 6, -1);
  ASSERT_EQ(Out.size(), In.size());
  const double Gain = std::pow(10.0, 6 / 20.0);
  for (size_t I = 0; I < Out.size(); ++I) ASSERT_NEAR(Out[I], In[I] * Gain, 1e-6) << "sample " << I;
}

}  // namespace
}  // namespace ZaZorivOD
