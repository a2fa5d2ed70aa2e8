// The traffic the virtual controller reports, kept for the end-to-end tests
// and the mirror-rate benchmark: every exchange in the order it ended, and
// what each request frame asks.
//
// Threading: the observer runs on the controller's serving thread; Exchanges()
// may be called from any thread meanwhile.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <vector>

#include "controller/controller_server.h"

namespace kx7::test {

// Request byte 2: frame kind in bits 7-5, repeat flag 0x10, station in bits
// 3-0; byte 4: the command.
struct Asked {
  std::uint8_t kind;
  std::uint8_t station;
  std::uint8_t command;
  bool operator==(const Asked&) const = default;
};

inline Asked AskedBy(const std::vector<std::uint8_t>& request) {
  return {static_cast<std::uint8_t>(request.at(2) >> 5U),
          static_cast<std::uint8_t>(request.at(2) & 0x0FU), request.at(4)};
}

inline bool IsRetransmission(const std::vector<std::uint8_t>& request) {
  return (request.at(2) & 0x10U) != 0;
}

inline std::ostream& operator<<(std::ostream& out, const Asked& asked) {
  return out << "{kind " << int{asked.kind} << ", station " << int{asked.station} << ", command "
             << int{asked.command} << "}";
}

class ExchangeLog {
 public:
  // Hand this to ControllerServer::SetExchangeObserver; the log must outlive
  // the server's run.
  ExchangeObserver Observer() {
    return [this](const ControllerExchange& exchange) {
      const std::lock_guard<std::mutex> hold(lock_);
      exchanges_.push_back(exchange);
    };
  }
  [[nodiscard]] std::vector<ControllerExchange> Exchanges() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return exchanges_;
  }
  [[nodiscard]] std::vector<Asked> AskedSoFar() const {
    std::vector<Asked> asked;
    for (const ControllerExchange& exchange : Exchanges())
      asked.push_back(AskedBy(exchange.request));
    return asked;
  }

 private:
  mutable std::mutex lock_;
  std::vector<ControllerExchange> exchanges_;
};

}  // namespace kx7::test
