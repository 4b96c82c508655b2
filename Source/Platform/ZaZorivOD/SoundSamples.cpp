// Sample conversion to and from the meter's floats, for every sound encoder of the pack.
#include "Platform/ZaZorivOD/SoundSamples.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "Platform/ZaZorivOD/EngineObjects.h"

namespace ZaZorivOD::Engine {

namespace {

// Samples of any of FFmpeg's sample formats as interleaved floats (full scale 1.0), and back.
template <typename T>
float SampleToFloat(T Value) {
  if constexpr (std::is_same_v<T, uint8_t>) {
    return (static_cast<float>(Value) - 128) / 128.0f;
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<float>(Value);
  } else {
    return static_cast<float>(static_cast<double>(Value) /
                              -static_cast<double>(std::numeric_limits<T>::min()));
  }
}

template <typename T>
T FloatToSample(float Value) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(Value);
  } else {
    using TSigned = std::conditional_t<std::is_same_v<T, uint8_t>, int8_t, T>;
    const double Scale = -static_cast<double>(std::numeric_limits<TSigned>::min());
    const double Scaled = std::clamp(std::nearbyint(static_cast<double>(Value) * Scale), -Scale, Scale - 1);
    if constexpr (std::is_same_v<T, uint8_t>) return static_cast<uint8_t>(Scaled + 128);
    return static_cast<T>(Scaled);
  }
}

template <typename T>
void Convert(uint8_t* const* Data, bool Planar, int Channels, int64_t Count, float* Floats, bool ToFloats) {
  for (int64_t I = 0; I < Count; ++I) {
    for (int C = 0; C < Channels; ++C) {
      T* Sample =
          Planar ? reinterpret_cast<T*>(Data[C]) + I : reinterpret_cast<T*>(Data[0]) + I * Channels + C;
      float& Float = Floats[I * Channels + C];
      if (ToFloats) {
        Float = SampleToFloat(*Sample);
      } else {
        *Sample = FloatToSample<T>(Float);
      }
    }
  }
}

}  // namespace

void ConvertSamples(AVSampleFormat Format, bool Planar, uint8_t* const* Data, int Channels, int64_t Count,
                    float* Floats, bool ToFloats) {
  switch (Format) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
      return Convert<uint8_t>(Data, Planar, Channels, Count, Floats, ToFloats);
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      return Convert<int16_t>(Data, Planar, Channels, Count, Floats, ToFloats);
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      return Convert<int32_t>(Data, Planar, Channels, Count, Floats, ToFloats);
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_S64P:
      return Convert<int64_t>(Data, Planar, Channels, Count, Floats, ToFloats);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      return Convert<float>(Data, Planar, Channels, Count, Floats, ToFloats);
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
      return Convert<double>(Data, Planar, Channels, Count, Floats, ToFloats);
    default:
      Fail("the sound's sample format cannot be measured");
  }
}

std::vector<int> ChannelRoles(const AVChannelLayout& Layout) {
  std::vector<int> Roles;
  if (Layout.order == AV_CHANNEL_ORDER_CUSTOM) {
    for (int C = 0; C < Layout.nb_channels; ++C) Roles.push_back(Layout.u.map[C].id);
  } else if (Layout.order == AV_CHANNEL_ORDER_NATIVE) {
    for (int Bit = 0; Bit < 64; ++Bit)
      if (Layout.u.mask & (1ULL << Bit)) Roles.push_back(Bit);
  }
  if (Roles.size() != static_cast<size_t>(Layout.nb_channels)) Roles.clear();
  return Roles;
}

}  // namespace ZaZorivOD::Engine
