#pragma once

#include <cstdint>

namespace ZiVovarivo {

// The whole-job percentage 0..100 when step Step (zero-based) of StepCount equal steps is Percent done.
// A StepCount of 0 or less counts as one step; Percent above 100 and Step outside the job are clamped.
uint8_t TotalProgress(uint8_t Percent, int32_t Step, int32_t StepCount);

}  // namespace ZiVovarivo
