#include "Platform/ZaZorivOD/FFOptions.h"

namespace ZaZorivOD {

void InitInputOptions(TInputOptions& Options) {
  Options = TInputOptions();
}

void InitOutputOptions(TOutputOptions& Options) {
  Options = TOutputOptions();
}

}  // namespace ZaZorivOD
