// Keys that come from the MQTT broker, and the rules that stand between the
// broker and a running machine.
//
// Models what is checked before a key from PREFIX/NAME/keys/press reaches a
// terminal, in this order:
//   the terminal is one the configuration lets take keys (globs),
//   the message is not a retained one (a retained key would be pressed
//     again at every new subscription),
//   the payload holds key, id and sent,
//   it is not older than 2 s on arrival, nor more than 2 s ahead of this
//     machine's clock (a key must never be pressed late into a running
//     machine; clocks apart by more than that are a fault to mend),
//   its id was not seen in the last 10 s (QoS 1 may deliver a message twice),
//   no more than 20 keys a second from the broker (as the server's limit for
//     one client),
//   and then the hub takes it (which writes the audit line, via "mqtt").
// Each refusal is said on standard error and answered on
// PREFIX/NAME/keys/result; it is not where the broker's ACL is enforced (the
// broker decides who may publish on the key topics).
//
// Time comes from a Clock whose NowMs() is Unix time in milliseconds (the
// fake clock in tests). Threading: one thread (the publisher's) calls Take.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/report.h"
#include "port/clock.h"
#include "server/terminal_hub.h"

namespace kx7 {

inline constexpr std::int64_t KEY_MAX_AGE_MS = 2'000;
inline constexpr std::int64_t KEY_ID_MEMORY_MS = 10'000;
inline constexpr std::size_t KEYS_PER_SECOND = 20;

struct KeyOutcome {
  bool accepted = false;
  std::string code;   // accepted | not_allowed | retained | bad_request | too_old | from_future |
                      // duplicate | too_fast | no_such_terminal | bad_key | busy
  std::string error;  // what went wrong and what to do; empty when accepted
  std::string id;     // the message's id, when it had a readable one
};

class MqttKeyGate {
 public:
  // `origin` is who the audit line names for keys from this broker;
  // `reporter` says each key dropped.
  MqttKeyGate(TerminalHub& hub, Clock& unix_clock, std::vector<std::string> terminal_globs,
              KeyOrigin origin, Reporter reporter = {});

  // True when `terminal` may take keys from the broker at all.
  [[nodiscard]] bool Allowed(std::string_view terminal) const;
  // A message that arrived on `terminal`'s key topic.
  KeyOutcome Take(const std::string& terminal, std::string_view payload, bool retained);

 private:
  struct SeenId {
    std::string id;
    std::int64_t at_ms = 0;
  };
  void Forget(std::int64_t now_ms);

  TerminalHub& hub_;
  Clock& clock_;
  std::vector<std::string> globs_;
  KeyOrigin origin_;
  Reporter reporter_;
  std::deque<SeenId> seen_;               // ids of the last KEY_ID_MEMORY_MS, oldest first
  std::deque<std::int64_t> accepted_at_;  // the last second's accepted keys
};

}  // namespace kx7
