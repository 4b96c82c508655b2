#include "Platform/ZiVovarivo/Errors.h"

namespace ZiVovarivo {

void RaiseError(const Rtl::AnsiString& Msg) {
  throw Rtl::Exception(Msg);
}

}  // namespace ZiVovarivo
