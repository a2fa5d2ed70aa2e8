// Ctrl+C and SIGTERM close the main window the normal way, so that the
// settings are saved, the worker stops and the demo's controller ends, as
// when the close box is used.
//
// The signal handler only writes a byte into a pipe; the UI thread reads it
// through a socket notifier and closes the window there. Qt types only.
#pragma once

class QWidget;

namespace kx7 {

// Routes SIGINT, SIGTERM and SIGHUP to closing `window`. Call once, after
// the application object exists.
void CloseOnQuitSignals(QWidget* window);

}  // namespace kx7
