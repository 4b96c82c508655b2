#include "Platform/ZiVovarivo/Progress.h"

#include <algorithm>

namespace ZiVovarivo {

uint8_t TotalProgress(uint8_t Percent, int32_t Step, int32_t StepCount) {
  const int64_t Steps = std::max<int64_t>(StepCount, 1);
  const int64_t Done = std::clamp<int64_t>(Step, 0, Steps - 1) * 100 + std::min<int64_t>(Percent, 100);
  return static_cast<uint8_t>(Done / Steps);
}

}  // namespace ZiVovarivo
