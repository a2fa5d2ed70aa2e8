// The worker thread of the terminal: its start, its shut-down, and the port
// dialog's hand-over to it.
//
// Models the life of the one worker that runs the terminal main loop with the
// real transfer engine, from window creation to window destruction. It knows
// nothing of windows: the shell calls these three operations.
//
// Threading: all three are called on the UI thread. TerminalShutdown() makes
// sure no interface or link lock is used after it is gone: it stops the
// loop, ends every wait of the link at once, waits for the worker to leave,
// and only then closes the interfaces.
#pragma once

namespace kx7 {

// Window creation: starts the worker with Worker() as its control record.
// Returns 0, or the errno number when no thread can be started (the reason is
// written to standard error). Calling it while the worker runs does nothing.
int TerminalStart();

// Window destruction: sets stop, cancels every wait of the link, joins the
// worker, then closes every interface still open. Returns quickly even while
// an exchange with a silent controller is under way. Safe to call when the
// worker never started.
void TerminalShutdown();

// The port dialog was confirmed: closes the terminal's interface (safe while
// the worker runs a request on it) and marks the link as down, so the
// terminal reconnects on the port the settings now name.
void TerminalPortChanged();

}  // namespace kx7
