// MixAudio: saturating signed 16-bit addition with a volume, 128 being full scale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Platform/ZaZorivOD/MixAudio.h"

using namespace ZaZorivOD;

namespace {

int16_t Reference(int16_t Destination, int16_t Source, int32_t Volume) {
  const int32_t Scaled = std::clamp((int32_t(Source) * Volume) >> 7, -32768, 32767);
  return static_cast<int16_t>(std::clamp(int32_t(Destination) + Scaled, -32768, 32767));
}

}  // namespace

TEST(MixAudio, FullScaleAddsAndSaturates) {
  const std::vector<int16_t> Source = {1000, -1000, 30000, -30000, 32767, -32768, 0, 5, 20000};
  std::vector<int16_t> Mixed = {2000, -2000, 10000, -10000, 32767, -32768, 7, -5, -20000};
  const std::vector<int16_t> Expected = {3000, -3000, 32767, -32768, 32767, -32768, 7, 0, 0};
  MixAudio(Source.data(), Mixed.data(), int32_t(Source.size() * 2), 128);
  EXPECT_EQ(Mixed, Expected);
}

// MixAudioCounting also answers how many sums it held at the limit.
TEST(MixAudio, MatchesTheReferenceForEveryLengthAlignmentAndVolume) {
  std::mt19937 Random(7);
  std::uniform_int_distribution<int> Sample(-32768, 32767);
  std::vector<int16_t> Source(300), Start(300);
  for (auto& S : Source) S = static_cast<int16_t>(Sample(Random));
  for (auto& S : Start) S = static_cast<int16_t>(Sample(Random));
  for (int32_t Volume : {1, 64, 100, 128, 200, 256, 1000}) {
    for (size_t Offset : {0, 1, 3}) {  // unaligned starts
      for (size_t Count : {0, 1, 7, 8, 9, 15, 16, 17, 64, 255}) {
        std::vector<int16_t> Mixed = Start, Counted = Start;
        MixAudio(Source.data() + Offset, Mixed.data() + Offset, int32_t(Count * 2), Volume);
        const int64_t Held =
            MixAudioCounting(Source.data() + Offset, Counted.data() + Offset, int32_t(Count * 2), Volume);
        int64_t WantHeld = 0;
        for (size_t I = 0; I < Mixed.size(); ++I) {
          const bool Inside = I >= Offset && I < Offset + Count;
          const int16_t Want = Inside ? Reference(Start[I], Source[I], Volume) : Start[I];
          ASSERT_EQ(Mixed[I], Want) << "volume " << Volume << " offset " << Offset << " count " << Count
                                    << " at " << I;
          const int32_t Scaled = std::clamp((int32_t(Source[I]) * Volume) >> 7, -32768, 32767);
          WantHeld += Inside && Start[I] + Scaled != Want;
        }
        EXPECT_EQ(Counted, Mixed);
        EXPECT_EQ(Held, WantHeld) << "volume " << Volume << " offset " << Offset << " count " << Count;
      }
    }
  }
}

TEST(MixAudio, VolumeScalesTheSource) {
  const std::vector<int16_t> Source = {1000, -1000, 256};
  for (const auto& [Volume, Expected] :
       std::vector<std::pair<int32_t, std::vector<int16_t>>>{{64, {500, -500, 128}},
                                                             {32, {250, -250, 64}},
                                                             {0, {0, 0, 0}},
                                                             {-5, {0, 0, 0}},
                                                             {256, {2000, -2000, 512}}}) {
    std::vector<int16_t> Mixed(3, 0);
    MixAudio(Source.data(), Mixed.data(), 6, Volume);
    EXPECT_EQ(Mixed, Expected) << "volume " << Volume;
  }
}

TEST(MixAudio, OddByteCountLeavesTheLastByteAlone) {
  const int16_t Source[2] = {100, 100};
  int16_t Mixed[2] = {1, 0x1234};
  MixAudio(Source, Mixed, 3, 128);
  EXPECT_EQ(Mixed[0], 101);
  EXPECT_EQ(Mixed[1], 0x1234);
}
