// The parts of a terminal's snapshot that the HTTP API and the MQTT payloads
// both carry, as JSON: one home, so a counter or a lamp word never reads one
// way on the API and another on the broker.
//
// Threading: pure functions.
#pragma once

#include <nlohmann/json.hpp>

#include "server/terminal_hub.h"

namespace kx7 {

inline nlohmann::json LampsJson(const TerminalSnapshot& snapshot) {
  return {{"red", LampWord(snapshot.red)}, {"green", LampWord(snapshot.green)}};
}

inline nlohmann::json CountersJson(const HubCounters& counters) {
  return {{"images_per_second", counters.images_per_second},
          {"images", counters.images},
          {"retransmissions", counters.retransmissions},
          {"time_outs", counters.time_outs},
          {"crc_errors", counters.crc_errors},
          {"connections", counters.connections},
          {"keys", counters.keys}};
}

}  // namespace kx7
