#pragma once
// SIGTERM ends the service: the main thread blocks it and waits for it.

namespace tintorad {

// Blocks SIGTERM in the calling thread, installs an empty handler for it and
// ignores SIGPIPE.
void PrepareTerminationSignals();
// Waits on every signal, again and again, until SIGTERM arrives.
void WaitForSigterm();

}  // namespace tintorad
