/*
 * The signal handler writes one byte into a non-blocking pipe, whose read end wakes a notifier in
 * Qt's event loop that closes the window outside signal context.
 */
#include "shell/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>

#include <cerrno>
#include <csignal>

#include "base/report.h"

namespace kx7 {
namespace {

int quit_pipe[2] = {-1, -1};

void OnQuitSignal(int /*number*/) {
  const char byte = 1;
  // Async-signal-safe; a full pipe already holds a pending close.
  [[maybe_unused]] const ssize_t written = ::write(quit_pipe[1], &byte, 1);
}

}  // namespace

void CatchQuitSignals() {
  if (quit_pipe[0] >= 0) return;
  if (::pipe2(quit_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    ReportLine("Ctrl+C will end the program without saving the settings: pipe: " +
               ErrorText(errno));
    // A negative read end makes CloseOnQuitSignals() return early; the signals keep their previous
    // actions.
    quit_pipe[0] = quit_pipe[1] = -1;
    return;
  }
  struct sigaction action = {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
}

void CloseOnQuitSignals(QWidget* window) {
  CatchQuitSignals();
  if (quit_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(quit_pipe[0], QSocketNotifier::Read, window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
    char bytes[16];
    // Drains the pipe, so three queued signals cause one close; O_NONBLOCK ends the loop with -1
    // once empty, where a blocking read would freeze the UI thread.
    while (::read(quit_pipe[0], bytes, sizeof bytes) > 0) {
    }
    window->close();
  });
}

}  // namespace kx7
