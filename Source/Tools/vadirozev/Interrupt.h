// Stop signals for the host: SIGINT (Ctrl-C), SIGTERM and SIGHUP each ask the running job to stop, and
// the host polls for the request. The first signal is the one the host answers to; later ones are
// only counted, so a second Ctrl-C never cuts the clean-up short.
#pragma once

namespace Host {

// Installs the handlers for the life of the process; called first thing in main, before any work. A
// signal that was ignored when the process started (nohup, some job runners) stays ignored.
void CatchStopSignals();

// Whether a stop signal has arrived since the process started.
bool InterruptRequested();
// How many stop signals have arrived.
int InterruptCount();
// The name of the first stop signal as a user knows it: "Ctrl-C", "SIGTERM" or "SIGHUP".
const char* InterruptName();
// The exit status of a run the first stop signal ended: 128 + its number (130 for Ctrl-C, and when no
// signal came).
int CancelledExitStatus();

}  // namespace Host
