// Small PCM sources whose every stretch holds one known constant sample value, so that a mixed stream
// tells exactly which clips sound where (values chosen so that every sum of them is distinct).
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace VaDirozEv {

struct TLevel {
  int64_t Frames;  // sample frames of this stretch
  int16_t Value;   // the sample value of every channel in it
};

// A 16-bit PCM WAV file made of the given stretches.
inline void WriteLevelsWav(const std::string& Path, const std::vector<TLevel>& Levels,
                           int32_t SampleRate = 44100, int16_t Channels = 2) {
  int64_t Frames = 0;
  for (const TLevel& Level : Levels) Frames += Level.Frames;
  const uint32_t DataBytes = static_cast<uint32_t>(Frames * Channels * 2);
  std::ofstream Out(Path, std::ios::binary);
  auto U32 = [&](uint32_t V) { Out.write(reinterpret_cast<const char*>(&V), 4); };
  auto U16 = [&](uint16_t V) { Out.write(reinterpret_cast<const char*>(&V), 2); };
  Out.write("RIFF", 4);
  U32(36 + DataBytes);
  Out.write("WAVEfmt ", 8);
  U32(16);
  U16(1);
  U16(static_cast<uint16_t>(Channels));
  U32(static_cast<uint32_t>(SampleRate));
  U32(static_cast<uint32_t>(SampleRate * Channels * 2));
  U16(static_cast<uint16_t>(Channels * 2));
  U16(16);
  Out.write("data", 4);
  U32(DataBytes);
  std::vector<int16_t> Block;
  for (const TLevel& Level : Levels) {
    Block.assign(static_cast<size_t>(Level.Frames * Channels), Level.Value);
    Out.write(reinterpret_cast<const char*>(Block.data()), static_cast<std::streamsize>(Block.size() * 2));
  }
}

// Frames of a duration in microseconds at 44100 Hz.
constexpr int64_t FramesOf(int64_t Microseconds) {
  return Microseconds * 44100 / 1'000'000;
}

}  // namespace VaDirozEv
