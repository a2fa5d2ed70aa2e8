#include "terminal/terminal_core.h"

#include <pthread.h>

namespace kx7 {

TerminalCore::TerminalCore(const TerminalParts& parts)
    : parts_(parts),
      transfer_(parts),
      steps_(transfer_, parts.link),
      loop_(steps_, parts.keys, parts.lamps, parts.status, parts.link.clock()) {}

TerminalCore::~TerminalCore() {
  Shutdown();
}

std::error_code TerminalCore::Start() {
  if (worker_.joinable()) return {};
  stop_ = false;
  // A shut-down before (tests start and stop a core more than once) left the
  // link cancelled.
  parts_.link.ResumeAll();
  try {
    worker_ = std::thread([this] { TerminalMainLoop(loop_, stop_); });
    // Named, so that top -H and debuggers tell it from the front end's thread.
    pthread_setname_np(worker_.native_handle(), "kx7-worker");
  } catch (const std::system_error& error) {
    return error.code();
  }
  return {};
}

void TerminalCore::Shutdown() {
  stop_ = true;
  parts_.status.Wake();
  // A request under way on a silent line ends now instead of after its
  // time-outs and retransmissions; every later link call fails at once.
  parts_.link.CancelAll();
  if (worker_.joinable()) worker_.join();
  transfer_.LinkClose();
  parts_.link.CloseAll();
}

void TerminalCore::PortChanged() {
  // The request first: a reconnection the worker completes right after the
  // close then stands, never hidden behind a late "down".
  parts_.status.RequestReconnect();
  transfer_.LinkClose();
}

}  // namespace kx7
