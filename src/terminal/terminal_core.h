// The terminal core: the transfer engine, the main loop and the worker thread
// that runs them, for one terminal.
//
// Models the life of one worker from start to shut-down and the requests a
// front end makes of it (a new port, this run's device). It knows nothing of
// windows; several cores can live in one process, each with its own parts.
//
// Threading: Start(), Shutdown(), PortChanged() and SetDeviceOverride() are
// called on the front end's thread. Shutdown() makes sure no interface or
// link lock is used after it is gone: it stops the loop, ends every wait of
// the link at once, waits for the worker to leave, and only then closes the
// interfaces.
#pragma once

#include <atomic>
#include <string>
#include <system_error>
#include <thread>

#include "terminal/connect_report.h"
#include "terminal/terminal_loop.h"
#include "terminal/transfer.h"

namespace kx7 {

class TerminalCore {
 public:
  explicit TerminalCore(const TerminalParts& parts);
  ~TerminalCore();
  TerminalCore(const TerminalCore&) = delete;
  TerminalCore& operator=(const TerminalCore&) = delete;

  // Starts the worker. An error when no thread can be started; calling it
  // while the worker runs does nothing.
  std::error_code Start();
  // Stops the loop, cancels every wait of the link, joins the worker, then
  // closes every interface still open. Returns quickly even while an
  // exchange with a silent controller is under way; safe when the worker
  // never started, and more than once.
  void Shutdown();
  // The port dialog was confirmed: closes the terminal's interface (safe
  // while the worker runs a request on it) and asks for a new connection on
  // the port the settings now name.
  void PortChanged();
  // This run's device for the terminal's port (see Transfer).
  void SetDeviceOverride(std::string device_path) {
    transfer_.SetDeviceOverride(std::move(device_path));
  }
  [[nodiscard]] std::string DeviceOverride() const { return transfer_.DeviceOverride(); }
  [[nodiscard]] std::string DevicePath() const { return transfer_.DevicePath(); }
  // This run's rate (see Transfer).
  void SetRateOverride(std::int32_t baud) { transfer_.SetRateOverride(baud); }
  [[nodiscard]] std::int32_t WantedRate() const { return transfer_.WantedRate(); }

  [[nodiscard]] TerminalState State() const { return loop_.State(); }
  Transfer& Engine() { return transfer_; }

 private:
  TerminalParts parts_;
  Transfer transfer_;
  ConnectReporting steps_;  // the engine, with a word on attempts that find nothing
  TerminalLoop loop_;
  std::atomic<bool> stop_{false};
  std::thread worker_;  // front end's thread only
};

}  // namespace kx7
