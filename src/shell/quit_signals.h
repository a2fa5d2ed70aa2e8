// Ctrl+C and SIGTERM close the main window the normal way, so that the
// settings are saved, the worker stops and the demo's controller ends, as
// when the close box is used.
//
// The signal handler only writes a byte into a pipe; the UI thread reads it
// through a socket notifier and closes the window there. The handler is
// installed first thing in main(), before anything exists that must be
// cleaned up (the demo's folder and controller, the settings): a signal
// during the start is kept in the pipe and closes the window as soon as it
// is shown, never killing the program by the default action. Qt types only.
#pragma once

class QWidget;

namespace kx7 {

// Takes SIGINT, SIGTERM and SIGHUP from now on: each is kept until
// CloseOnQuitSignals() hands it to the window. Call first in main().
void CatchQuitSignals();

// Routes the quit signals, those already caught included, to closing
// `window`. Call once, after the application object exists.
void CloseOnQuitSignals(QWidget* window);

}  // namespace kx7
