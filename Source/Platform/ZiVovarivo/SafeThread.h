// A thread base that turns every error escaping its body into a DoThreadError call.
#pragma once

#include "Platform/Export.h"
#include "Platform/Rtl/Classes.h"

namespace ZiVovarivo {

using Rtl::AnsiString;

// Execute runs SafeExecute on the new thread. An exception escaping it is caught and its what() text,
// unchanged, is handed to DoThreadError on the same thread ("Unknown error" for an exception that is not
// a std::exception). SafeDestroy, the clean-up hook, runs last on that thread, after SafeExecute and any
// DoThreadError, also when they raised; a base destructor could not reach the derived object any more.
// Then DoTerminate runs. See Rtl::TThread for destroying a thread that is still running.
class VADIROZEV_API TSafeThread : public Rtl::TThread {
 protected:
  void Execute() final;
  virtual void SafeExecute() = 0;
  virtual void SafeDestroy() {}
  virtual void DoThreadError(const AnsiString& Msg) { static_cast<void>(Msg); }
};

}  // namespace ZiVovarivo
