// The wave-input adapter table: fresh 32-bit ids, lookup while alive, PCM pulled through the read event.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/ZaZorivOD/WaveInput.h"

using namespace ZaZorivOD;

namespace {

// What a consumer of the "waveinput" format does: finds the adapter by the id of its input name and
// pulls blocks until the end, advancing the timestamp by what it received.
std::vector<int16_t> PullAll(int32_t Id, int32_t BlockBytes, int32_t SampleRate, int32_t Channels) {
  std::vector<int16_t> Pcm;
  TWaveInputAdapter* Adapter = FindWaveInputAdapter(Id);
  if (!Adapter) return Pcm;
  TInputWaveInfo Info;
  Info.BufferSize = BlockBytes;
  Info.SampleRate = SampleRate;
  Info.Channels = Channels;
  Info.BitsPerSample = 16;
  std::vector<uint8_t> Buffer(BlockBytes);
  for (;;) {
    const int32_t Got = Adapter->ReadWaveData(Buffer.data(), &Info);
    if (Got == WAVE_INPUT_END || Got <= 0) break;
    const size_t Old = Pcm.size();
    Pcm.resize(Old + Got / 2);
    std::memcpy(Pcm.data() + Old, Buffer.data(), Got);
    Info.Timestamp += int64_t(Got / (2 * Channels)) * 1000000 / SampleRate;
  }
  return Pcm;
}

}  // namespace

TEST(WaveInput, AdaptersGetDistinctIdsAndAreFoundWhileAlive) {
  auto A = std::make_unique<TWaveInputAdapter>();
  auto B = std::make_unique<TWaveInputAdapter>();
  EXPECT_GT(A->Id(), 0);
  EXPECT_NE(A->Id(), B->Id());
  EXPECT_EQ(FindWaveInputAdapter(A->Id()), A.get());
  EXPECT_EQ(FindWaveInputAdapter(B->Id()), B.get());
  const int32_t Gone = A->Id();
  A.reset();
  EXPECT_EQ(FindWaveInputAdapter(Gone), nullptr);
  EXPECT_EQ(FindWaveInputAdapter(B->Id()), B.get());
  // A new adapter does not take the id of one that died: a late lookup cannot reach it.
  TWaveInputAdapter C;
  EXPECT_NE(C.Id(), Gone);
  EXPECT_EQ(FindWaveInputAdapter(0), nullptr);
}

TEST(WaveInput, ReaderPullsWhatTheEventDelivers) {
  TWaveInputAdapter Adapter;
  constexpr int32_t Rate = 44100, Channels = 2, TotalFrames = 10000;
  int32_t Produced = 0;
  std::vector<int64_t> Timestamps;
  Adapter.OnReadWaveData = [&](Rtl::TObject* Sender, void* Buffer, TInputWaveInfo* Info) -> int32_t {
    EXPECT_EQ(Sender, &Adapter);
    Timestamps.push_back(Info->Timestamp);
    if (Produced >= TotalFrames) return WAVE_INPUT_END;
    const int32_t Frames = std::min(Info->BufferSize / (2 * Channels), TotalFrames - Produced);
    auto* Samples = static_cast<int16_t*>(Buffer);
    for (int32_t F = 0; F < Frames; ++F) {
      Samples[2 * F] = static_cast<int16_t>(Produced + F);
      Samples[2 * F + 1] = static_cast<int16_t>(-(Produced + F));
    }
    Produced += Frames;
    return Frames * 2 * Channels;
  };
  const std::vector<int16_t> Pcm = PullAll(Adapter.Id(), 4096, Rate, Channels);
  ASSERT_EQ(Pcm.size(), size_t(TotalFrames) * Channels);
  for (int32_t F = 0; F < TotalFrames; F += 997) {
    EXPECT_EQ(Pcm[2 * F], static_cast<int16_t>(F));
    EXPECT_EQ(Pcm[2 * F + 1], static_cast<int16_t>(-F));
  }
  ASSERT_GE(Timestamps.size(), 3u);
  EXPECT_EQ(Timestamps[0], 0);
  EXPECT_EQ(Timestamps[1], 1024 * 1000000LL / Rate);  // 4096 bytes = 1024 sample frames
}

TEST(WaveInput, WithoutAnEventTheInputEndsAtOnce) {
  TWaveInputAdapter Adapter;
  TInputWaveInfo Info;
  Info.BufferSize = 16;
  uint8_t Buffer[16];
  EXPECT_EQ(Adapter.ReadWaveData(Buffer, &Info), WAVE_INPUT_END);
  EXPECT_TRUE(PullAll(Adapter.Id(), 16, 44100, 2).empty());
}

TEST(WaveInput, ThreadsCreatingAdaptersAtOnceGetUniqueIds) {
  constexpr int Threads = 8, PerThread = 200;
  std::mutex Mutex;
  std::set<int32_t> Ids;
  bool Duplicate = false, Lost = false;
  std::vector<std::thread> Pool;
  for (int T = 0; T < Threads; ++T)
    Pool.emplace_back([&] {
      std::vector<std::unique_ptr<TWaveInputAdapter>> Mine;
      for (int I = 0; I < PerThread; ++I) Mine.push_back(std::make_unique<TWaveInputAdapter>());
      std::lock_guard<std::mutex> Lock(Mutex);
      for (const auto& A : Mine) {
        Duplicate |= !Ids.insert(A->Id()).second;
        Lost |= FindWaveInputAdapter(A->Id()) != A.get();
      }
    });
  for (auto& T : Pool) T.join();
  EXPECT_FALSE(Duplicate);
  EXPECT_FALSE(Lost);
  EXPECT_EQ(Ids.size(), size_t(Threads) * PerThread);
  for (int32_t Id : Ids) EXPECT_EQ(FindWaveInputAdapter(Id), nullptr);
}

TEST(WaveInput, RegistrationIsRememberedAndIdempotent) {
  register_waveinput();
  register_waveinput();
  EXPECT_TRUE(WaveInputRegistered());
  bool Seen = false;
  std::thread([&] { Seen = WaveInputRegistered(); }).join();
  EXPECT_TRUE(Seen);
}
