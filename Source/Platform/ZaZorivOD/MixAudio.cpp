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

void MixSamples(const int16_t* Source, int16_t* Destination, size_t Count, int32_t Volume) {
  for (size_t I = 0; I < Count; ++I)
    Destination[I] = Saturate(Destination[I] + Saturate((Source[I] * Volume) >> 7));
}

}  // namespace

void MixAudio(const void* Source, void* Destination, int32_t Length, int32_t Volume) {
  if (Length <= 0 || Volume <= 0) return;
  const size_t Count = static_cast<size_t>(Length) / sizeof(int16_t);
  const auto* Src = static_cast<const int16_t*>(Source);
  auto* Dst = static_cast<int16_t*>(Destination);
  size_t Done = 0;
#if defined(__SSE2__)
  if (Volume == 128) {
    for (; Done + 8 <= Count; Done += 8) {
      const __m128i S = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + Done));
      const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dst + Done));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + Done), _mm_adds_epi16(D, S));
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
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + Done), _mm_adds_epi16(D, _mm_packs_epi32(P0, P1)));
    }
  }
#endif
  MixSamples(Src + Done, Dst + Done, Count - Done, std::min(Volume, 32767));
}

}  // namespace ZaZorivOD
