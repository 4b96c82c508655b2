#include "Platform/ZaZorivOD/MixAudio.h"

#include <algorithm>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ZaZorivOD {

namespace {

int16_t Saturate(int32_t Value) {
  return static_cast<int16_t>(std::clamp(Value, -32768, 32767));
}

int64_t MixSamples(const int16_t* Source, int16_t* Destination, size_t Count, int32_t Volume) {
  int64_t Saturated = 0;
  for (size_t I = 0; I < Count; ++I) {
    const int32_t Sum = Destination[I] + Saturate((Source[I] * Volume) >> 7);
    Saturated += Sum != Saturate(Sum);
    Destination[I] = Saturate(Sum);
  }
  return Saturated;
}

#if defined(__SSE2__)
// Adds S to D with saturation; Saturated grows by the lanes held at the limit.
__m128i AddCounting(__m128i D, __m128i S, int64_t& Saturated) {
  const __m128i Held = _mm_adds_epi16(D, S);
  const int Same = _mm_movemask_epi8(_mm_cmpeq_epi16(Held, _mm_add_epi16(D, S)));
  Saturated += 8 - __builtin_popcount(static_cast<unsigned>(Same)) / 2;
  return Held;
}
#endif

}  // namespace

int64_t MixAudioCounting(const void* Source, void* Destination, int32_t Length, int32_t Volume) {
  if (Length <= 0 || Volume <= 0) return 0;
  const size_t Count = static_cast<size_t>(Length) / sizeof(int16_t);
  const auto* Src = static_cast<const int16_t*>(Source);
  auto* Dst = static_cast<int16_t*>(Destination);
  size_t Done = 0;
  int64_t Saturated = 0;
#if defined(__SSE2__)
  if (Volume == 128) {
    for (; Done + 8 <= Count; Done += 8) {
      const __m128i S = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + Done));
      const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + Done));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + Done), AddCounting(D, S, Saturated));
    }
  } else {
    // Scaled by Volume / 128 in 32 bits, then packed back with saturation before the saturating add.
    const __m128i V = _mm_set1_epi16(static_cast<int16_t>(std::min(Volume, 32767)));
    for (; Done + 8 <= Count; Done += 8) {
      const __m128i S = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + Done));
      const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + Done));
      const __m128i Low = _mm_mullo_epi16(S, V);
      const __m128i High = _mm_mulhi_epi16(S, V);
      const __m128i P0 = _mm_srai_epi32(_mm_unpacklo_epi16(Low, High), 7);
      const __m128i P1 = _mm_srai_epi32(_mm_unpackhi_epi16(Low, High), 7);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + Done),
                       AddCounting(D, _mm_packs_epi32(P0, P1), Saturated));
    }
  }
#endif
  return Saturated + MixSamples(Src + Done, Dst + Done, Count - Done, std::min(Volume, 32767));
}

void MixAudio(const void* Source, void* Destination, int32_t Length, int32_t Volume) {
  MixAudioCounting(Source, Destination, Length, Volume);
}

}  // namespace ZaZorivOD
