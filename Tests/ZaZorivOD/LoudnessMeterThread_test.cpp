// The meter on a thread of its own measures exactly what the meter measures on the caller's thread,
// whatever pieces the sound comes in.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Platform/ZaZorivOD/MeterThread.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace ZaZorivOD {
namespace {

struct TMeterCase {
  const char* Name;
  int Channels, Rate;
  std::vector<int> Roles;
  double Seconds;
  size_t Piece;  // frames handed over at a time
};

void PrintTo(const TMeterCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

// A sound whose level swells and falls (a range to measure) with sharp peaks between samples (a true
// peak above the sample peak), each channel at its own frequency and level.
std::vector<float> Sound(const TMeterCase& Case) {
  const auto Frames = static_cast<size_t>(Case.Seconds * Case.Rate);
  std::vector<float> Samples(Frames * static_cast<size_t>(Case.Channels));
  for (size_t F = 0; F < Frames; ++F) {
    const double T = static_cast<double>(F) / Case.Rate;
    const double Swell = 0.05 + 0.45 * (0.5 + 0.5 * std::sin(2 * M_PI * 0.3 * T));
    for (int C = 0; C < Case.Channels; ++C)
      Samples[F * static_cast<size_t>(Case.Channels) + static_cast<size_t>(C)] = static_cast<float>(
          Swell / (1 + C) * std::sin(2 * M_PI * (Case.Rate / 4.0 - 7 - 50 * C) * T + 0.7 * C));
  }
  return Samples;
}

class LoudnessMeterThread : public testing::TestWithParam<TMeterCase> {};

TEST_P(LoudnessMeterThread, GivesTheFiguresOfTheMeterOnTheCallersThread) {
  const TMeterCase& Case = GetParam();
  const std::vector<float> Samples = Sound(Case);
  const auto Frames = static_cast<int64_t>(Samples.size()) / Case.Channels;

  TLoudnessMeter Direct(Case.Channels, Case.Rate, Case.Roles);
  Direct.Add(Samples.data(), Frames);
  const TLoudness Expected = Direct.Result();

  TMeterThread Threaded(Case.Channels, Case.Rate, Case.Roles);
  for (int64_t At = 0; At < Frames; At += static_cast<int64_t>(Case.Piece))
    Threaded.Add(Samples.data() + At * Case.Channels,
                 std::min<int64_t>(static_cast<int64_t>(Case.Piece), Frames - At));
  const TLoudness Measured = Threaded.Finish();

  ASSERT_TRUE(Measured.Measured);
  EXPECT_EQ(Measured.Integrated, Expected.Integrated);
  EXPECT_EQ(Measured.Range, Expected.Range);
  EXPECT_EQ(Measured.TruePeak, Expected.TruePeak);
  // The figures stay once the thread has ended.
  EXPECT_EQ(Threaded.Finish().TruePeak, Expected.TruePeak);
  if (Case.Seconds >= 3) {
    EXPECT_TRUE(std::isfinite(Expected.Integrated));
    EXPECT_GT(Expected.Range, 0);
  }
}

const std::vector<int> Surround = {AV_CHAN_FRONT_LEFT,    AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER,
                                   AV_CHAN_LOW_FREQUENCY, AV_CHAN_SIDE_LEFT,   AV_CHAN_SIDE_RIGHT};

INSTANTIATE_TEST_SUITE_P(, LoudnessMeterThread,
                         testing::Values(TMeterCase{"StereoInEncoderFrames", 2, 44100, {}, 12, 1152},
                                         TMeterCase{"StereoInOnePiece", 2, 44100, {}, 5, 1 << 30},
                                         TMeterCase{"MonoInSmallPieces", 1, 48000, {}, 4, 7},
                                         TMeterCase{"SurroundWithRoles", 6, 48000, Surround, 4, 1024},
                                         TMeterCase{"ShorterThanABlock", 2, 44100, {}, 0.05, 100},
                                         TMeterCase{"Nothing", 2, 44100, {}, 0, 1024}),
                         [](const testing::TestParamInfo<TMeterCase>& Info) { return Info.param.Name; });

TEST(LoudnessMeterThreadAlone, SilenceMeasuresAsNoLoudnessAndNoPeak) {
  const std::vector<float> Silence(2 * 44100 * 2, 0.0f);
  TMeterThread Meter(2, 44100);
  Meter.Add(Silence.data(), 2 * 44100);
  const TLoudness Measured = Meter.Finish();
  EXPECT_EQ(Measured.Integrated, -HUGE_VAL);
  EXPECT_EQ(Measured.TruePeak, -HUGE_VAL);
  EXPECT_EQ(Measured.Range, 0);
}

}  // namespace
}  // namespace ZaZorivOD
