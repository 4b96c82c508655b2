// The tests' message window and message numbers (Support/MessageWindow.h) by their names in VaDirozEv,
// for the job-frame, merge and mix tests.
#pragma once

#include "Support/MessageWindow.h"

namespace VaDirozEv {

using TestSupport::kCancel;
using TestSupport::kError;
using TestSupport::kFinish;
using TestSupport::kProgress;
using TestSupport::TMessageWindow;
using TestSupport::TPostedMessage;

}  // namespace VaDirozEv
