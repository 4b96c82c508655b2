// Where a chunked video is cut and how its bit rate is shared among the chunks, from the source's own
// packets (read without decoding): its key frames are where its encoder saw a new picture (a scene
// cut, or the start of a group), its packet sizes how much each stretch of the picture changes.
#include <algorithm>
#include <cmath>

#include "Platform/ZaZorivOD/EncoderStreams.h"

namespace ZaZorivOD::Engine {

namespace {

// How far a cut may move from its even spacing to meet a key frame of the source: a quarter of a chunk
// either way keeps the chunks within half again of each other's length.
constexpr double SnapShare = 0.25;

// How much the chunks' rates follow their content: the rest is the video's average, so that a chunk
// whose source happens to be coded cheaply (a still stretch after a key frame) still gets a fair part.
constexpr double ContentShare = 0.5;

// The key frame slots of the source within Slots, in order.
std::vector<int64_t> KeySlots(const std::vector<TPacketMark>& Packets, int64_t Slots, int64_t SlotTime) {
  std::vector<int64_t> Keys;
  for (const TPacketMark& P : Packets)
    if (P.Key) {
      const int64_t Slot = (P.Time + SlotTime / 2) / SlotTime;
      if (Slot > 0 && Slot < Slots) Keys.push_back(Slot);
    }
  std::sort(Keys.begin(), Keys.end());
  Keys.erase(std::unique(Keys.begin(), Keys.end()), Keys.end());
  return Keys;
}

}  // namespace

std::vector<TPlannedChunk> PlanChunks(const std::vector<TPacketMark>& Packets, int64_t Slots,
                                      int64_t SlotTime, int Workers, int64_t MinSlots, int64_t MaxSlots) {
  Slots = std::max<int64_t>(Slots, 1);
  SlotTime = std::max<int64_t>(SlotTime, 1);
  MaxSlots = std::max<int64_t>(MaxSlots, 1);
  const int64_t Count =
      std::max(std::clamp<int64_t>(Slots / std::max<int64_t>(MinSlots, 1), 1, std::max(Workers, 1)),
               (Slots + MaxSlots - 1) / MaxSlots);
  const std::vector<int64_t> Keys = KeySlots(Packets, Slots, SlotTime);

  // Evenly spaced cuts, each moved to the nearest key frame of the source within reach.
  std::vector<int64_t> Cuts = {0};
  const double Spacing = static_cast<double>(Slots) / Count;
  for (int64_t K = 1; K < Count; ++K) {
    const int64_t Even = std::llround(K * Spacing);
    const int64_t Reach = static_cast<int64_t>(SnapShare * Spacing);
    int64_t Cut = Even;
    const auto After = std::lower_bound(Keys.begin(), Keys.end(), Even);
    int64_t Best = Reach + 1;
    if (After != Keys.end() && *After - Even < Best) Best = *After - Even, Cut = *After;
    if (After != Keys.begin() && Even - *(After - 1) < Best) Cut = *(After - 1);
    if (Cut > Cuts.back() && Cut < Slots) Cuts.push_back(Cut);
  }
  Cuts.push_back(Slots);

  std::vector<TPlannedChunk> Chunks(Cuts.size() - 1);
  std::vector<double> Bytes(Chunks.size(), 0);
  double Total = 0;
  for (const TPacketMark& P : Packets) {
    const int64_t Slot = std::clamp<int64_t>((P.Time + SlotTime / 2) / SlotTime, 0, Slots - 1);
    const size_t Chunk = std::upper_bound(Cuts.begin(), Cuts.end(), Slot) - Cuts.begin() - 1;
    Bytes[Chunk] += static_cast<double>(P.Bytes);
    Total += static_cast<double>(P.Bytes);
  }
  double Weighted = 0;
  for (size_t I = 0; I < Chunks.size(); ++I) {
    Chunks[I].Slots = {Cuts[I], I + 1 == Chunks.size() ? INT64_MAX : Cuts[I + 1]};
    const double Length = static_cast<double>(Cuts[I + 1] - Cuts[I]);
    const double Density = Total > 0 ? (Bytes[I] / Length) / (Total / static_cast<double>(Slots)) : 1;
    Chunks[I].RateScale = (1 - ContentShare) + ContentShare * Density;
    Weighted += Chunks[I].RateScale * Length;
  }
  // The shares spend the video's bits exactly.
  for (TPlannedChunk& C : Chunks) C.RateScale *= static_cast<double>(Slots) / Weighted;
  return Chunks;
}

std::vector<TPlannedChunk> FixedChunks(int64_t Slots, int64_t ChunkSlots) {
  std::vector<TPlannedChunk> Chunks;
  ChunkSlots = std::max<int64_t>(ChunkSlots, 1);
  for (int64_t First = 0; First < std::max<int64_t>(Slots, 1); First += ChunkSlots)
    Chunks.push_back({{First, First + ChunkSlots < Slots ? First + ChunkSlots : INT64_MAX}, 1});
  return Chunks;
}

}  // namespace ZaZorivOD::Engine
