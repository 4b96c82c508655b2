// MixAudio, the mixer's inner loop, against a plain memcpy of the same buffer: the ratio says how
// close the saturating add comes to the cost of just moving the bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Platform/ZaZorivOD/MixAudio.h"

namespace {

// Destinations start 64 bytes into their block: source and destination a multiple of 4096 bytes
// apart would slow memcpy down (4K aliasing) and flatter the ratio.
constexpr size_t Skew = 32;

std::vector<int16_t> Noise(size_t Count, unsigned Seed) {
  std::mt19937 Random(Seed);
  std::uniform_int_distribution<int> Sample(-32768, 32767);
  std::vector<int16_t> Samples(Count);
  for (auto& S : Samples) S = static_cast<int16_t>(Sample(Random));
  return Samples;
}

void BM_MixAudio(benchmark::State& State) {
  const size_t Bytes = static_cast<size_t>(State.range(0));
  const std::vector<int16_t> Source = Noise(Bytes / 2, 1);
  std::vector<int16_t> Destination = Noise(Bytes / 2 + Skew, 2);
  const int32_t Volume = static_cast<int32_t>(State.range(1));
  for (auto _ : State) {
    ZaZorivOD::MixAudio(Source.data(), Destination.data() + Skew, static_cast<int32_t>(Bytes), Volume);
    benchmark::DoNotOptimize(Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes));
}

void BM_Memcpy(benchmark::State& State) {
  const size_t Bytes = static_cast<size_t>(State.range(0));
  const std::vector<int16_t> Source = Noise(Bytes / 2, 1);
  std::vector<int16_t> Destination = Noise(Bytes / 2 + Skew, 2);
  for (auto _ : State) {
    std::memcpy(Destination.data() + Skew, Source.data(), Bytes);
    benchmark::DoNotOptimize(Destination.data());
    benchmark::ClobberMemory();
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Bytes));
}

// One read of the mixer (4096 bytes) and one second of stereo 44100 Hz (176400 bytes); full scale and
// an attenuated volume.
BENCHMARK(BM_MixAudio)->Args({4096, 128})->Args({176400, 128})->Args({176400, 64});
BENCHMARK(BM_Memcpy)->Args({4096, 0})->Args({176400, 0});

// Keeps each run's time per iteration to print the ratios after the usual table.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> Times;
  void ReportRuns(const std::vector<Run>& Reports) override {
    for (const Run& R : Reports) Times[R.benchmark_name()] = R.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(Reports);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter Reporter;
  benchmark::RunSpecifiedBenchmarks(&Reporter);
  for (const char* Size : {"4096", "176400"}) {
    const std::string Copy = std::string("BM_Memcpy/") + Size + "/0";
    for (const char* Volume : {"128", "64"}) {
      const std::string Mix = std::string("BM_MixAudio/") + Size + "/" + Volume;
      if (Reporter.Times.count(Mix) && Reporter.Times.count(Copy))
        std::printf("MixAudio %s bytes, volume %s: %.2f x the time of memcpy\n", Size, Volume,
                    Reporter.Times[Mix] / Reporter.Times[Copy]);
    }
  }
  benchmark::Shutdown();
  return 0;
}
