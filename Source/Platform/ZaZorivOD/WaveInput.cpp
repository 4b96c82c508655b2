#include "Platform/ZaZorivOD/WaveInput.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace ZaZorivOD {

namespace {

struct TAdapterTable {
  std::mutex Mutex;
  std::unordered_map<int32_t, TWaveInputAdapter*> Adapters;
  int32_t LastId = 0;
};

TAdapterTable& Table() {
  static TAdapterTable Instance;
  return Instance;
}

std::atomic<bool> Registered{false};

}  // namespace

TWaveInputAdapter::TWaveInputAdapter() {
  auto& T = Table();
  std::lock_guard<std::mutex> Lock(T.Mutex);
  // Positive ids, never reused while their adapter lives; wrapping takes the next free one.
  do {
    T.LastId = T.LastId == INT32_MAX ? 1 : T.LastId + 1;
  } while (T.Adapters.count(T.LastId));
  FId = T.LastId;
  T.Adapters.emplace(FId, this);
}

TWaveInputAdapter::~TWaveInputAdapter() {
  auto& T = Table();
  std::lock_guard<std::mutex> Lock(T.Mutex);
  T.Adapters.erase(FId);
}

int32_t TWaveInputAdapter::ReadWaveData(void* Buffer, TInputWaveInfo* Info) {
  if (!OnReadWaveData) return WAVE_INPUT_END;
  return OnReadWaveData(this, Buffer, Info);
}

TWaveInputAdapter* FindWaveInputAdapter(int32_t Id) {
  auto& T = Table();
  std::lock_guard<std::mutex> Lock(T.Mutex);
  auto It = T.Adapters.find(Id);
  return It == T.Adapters.end() ? nullptr : It->second;
}

void register_waveinput() {
  Registered.store(true);
}

bool WaveInputRegistered() {
  return Registered.load();
}

}  // namespace ZaZorivOD
