#include "terminal/worker.h"

#include <pthread.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "link/link.h"
#include "panel/panel_state.h"
#include "terminal/terminal_loop.h"
#include "terminal/transfer.h"

namespace kx7 {
namespace {
std::thread worker_thread;  // UI thread only
}  // namespace

int TerminalStart() {
  if (worker_thread.joinable()) return 0;
  WorkerControl& control = Worker();
  control.stop = 0;
  // A shut-down before (tests start and stop the worker more than once)
  // left the link cancelled.
  TerminalLink().ResumeAll();
  try {
    worker_thread = std::thread(TerminalThread, &control);
    // Named, so that top -H and debuggers tell it from the UI thread.
    pthread_setname_np(worker_thread.native_handle(), "kx7-worker");
  } catch (const std::system_error& error) {
    std::fprintf(stderr,
                 "kx7sim: cannot start the terminal's worker thread (%s); the terminal will not "
                 "connect. Close other programs or raise the process limit, then start again.\n",
                 error.what());
    return error.code().value();
  }
  return 0;
}

void TerminalShutdown() {
  Worker().stop = 1;
  TerminalWake();
  // A request under way on a silent line ends now instead of after its
  // time-outs and retransmissions; every later link call fails at once.
  TerminalLink().CancelAll();
  if (worker_thread.joinable()) worker_thread.join();
  LinkClose();
  TerminalLink().CloseAll();
}

void TerminalPortChanged() {
  // The flag first: a reconnection the worker completes right after the
  // close then stands with link_up 1, never hidden behind a late 0.
  link_up = 0;
  LinkClose();
}

}  // namespace kx7
