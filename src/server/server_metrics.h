// The server's own counters for /metrics: web clients and requests by
// status code. The terminals' figures come from the hub's snapshots.
//
// Threading: any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "server/terminal_hub.h"

namespace kx7 {

class ServerMetrics {
 public:
  void CountAnswer(unsigned status);
  void ClientOpened() { web_clients_.fetch_add(1, std::memory_order_relaxed); }
  void ClientClosed() { web_clients_.fetch_sub(1, std::memory_order_relaxed); }
  [[nodiscard]] std::int64_t WebClients() const {
    return web_clients_.load(std::memory_order_relaxed);
  }
  // The Prometheus text of the server and every terminal of `hub`.
  [[nodiscard]] std::string Text(const TerminalHub& hub) const;

 private:
  std::atomic<std::int64_t> web_clients_{0};
  // Answers by status code 100..599.
  std::array<std::atomic<std::uint64_t>, 500> answers_{};
};

}  // namespace kx7
