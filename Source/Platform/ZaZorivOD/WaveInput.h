// Wave input: a source of raw PCM that an encoder task reads in place of a file. The task's input is
// named "a=<Id>;r=<rate>;c=<channels>;f=16" with input FileFormat "waveinput".
#pragma once

#include <cstdint>
#include <functional>

#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"

namespace ZaZorivOD {

struct TInputWaveInfo {
  int64_t Timestamp = 0;   // output time at which the requested data begins, microseconds
  int32_t TaskIndex = 0;   // third 32-bit word
  int32_t BufferSize = 0;  // fourth 32-bit word: bytes asked for, also the buffer's size
  int32_t SampleRate = 0;
  int32_t Channels = 0;
  int32_t BitsPerSample = 0;
};

// Returns the bytes written to Buffer, or -32 to end the input.
using TReadWaveDataEvent = std::function<int32_t(Rtl::TObject* Sender, void* Buffer, TInputWaveInfo* Info)>;

constexpr int32_t WAVE_INPUT_END = -32;

// Registers itself in a process-wide table under a 32-bit id for the life of the object.
class VADIROZEV_API TWaveInputAdapter : public Rtl::TObject {
 public:
  TWaveInputAdapter();
  ~TWaveInputAdapter() override;
  TWaveInputAdapter(const TWaveInputAdapter&) = delete;
  TWaveInputAdapter& operator=(const TWaveInputAdapter&) = delete;

  TReadWaveDataEvent OnReadWaveData;
  int32_t Id() const { return FId; }

  // Calls OnReadWaveData (WAVE_INPUT_END when it is empty).
  int32_t ReadWaveData(void* Buffer, TInputWaveInfo* Info);

 private:
  int32_t FId;
};

// The adapter registered under Id, or nullptr. The caller must keep the adapter alive while it uses it.
VADIROZEV_API TWaveInputAdapter* FindWaveInputAdapter(int32_t Id);

// Makes the "waveinput" input format known to encoders; idempotent and thread-safe.
VADIROZEV_API void register_waveinput();
// Whether register_waveinput has been called in this process.
VADIROZEV_API bool WaveInputRegistered();

}  // namespace ZaZorivOD
