#include "Platform/ZiVovarivo/SafeThread.h"

#include <exception>

namespace ZiVovarivo {

void TSafeThread::Execute() {
  try {
    try {
      SafeExecute();
    } catch (const std::exception& Error) {
      DoThreadError(Error.what());
    } catch (...) {
      DoThreadError("Unknown error");
    }
  } catch (...) {
    // The error handler raised in turn: still clean up, then let the thread base keep the error.
    SafeDestroy();
    throw;
  }
  SafeDestroy();
}

}  // namespace ZiVovarivo
