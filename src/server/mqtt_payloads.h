// What kx7-server publishes on an MQTT broker and what it takes from it: the
// topics under the prefix and the JSON of each payload.
//
//   PREFIX/status                 {"status": "online"|"offline", ...}  retained, the last will
//   PREFIX/NAME/state             the state word, connected, stale, rate, station, status text
//   PREFIX/NAME/display           the four lines as Unicode, the cursor, a revision number
//   PREFIX/NAME/lamps             {"red": "off"|"on"|"blink", "green": ...}
//   PREFIX/NAME/counters          the line's counters
//   PREFIX/NAME/keys/press        taken: {"key": "OK", "id": "...", "sent": UNIX-MS}
//   PREFIX/NAME/keys/result       the answer to each key taken
//
// docs/mqtt/*.schema.json is the machine-readable form of these payloads; a
// change here is a change there. Plain functions: no broker, no time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/terminal_hub.h"

namespace kx7 {

enum class TerminalTopic : std::uint8_t { STATE, DISPLAY, LAMPS, COUNTERS };
inline constexpr std::size_t TERMINAL_TOPIC_COUNT = 4;

// "PREFIX/NAME/state" and so on.
std::string TerminalTopicName(std::string_view prefix, std::string_view terminal,
                              TerminalTopic topic);
std::string StatusTopicName(std::string_view prefix);
std::string KeyPressTopicName(std::string_view prefix, std::string_view terminal);
std::string KeyResultTopicName(std::string_view prefix, std::string_view terminal);
// The subscription that takes every terminal's keys: "PREFIX/+/keys/press".
std::string KeyPressSubscription(std::string_view prefix);
// The terminal of a key topic, or nothing for any other topic (or a name
// that is not a terminal name).
std::optional<std::string> KeyPressTopicTerminal(std::string_view prefix, std::string_view topic);

std::string TerminalPayload(const TerminalSnapshot& snapshot, TerminalTopic topic);
std::string StatusPayload(bool online, const std::vector<std::string>& terminals);

// A key as the broker brings it.
struct KeyPress {
  std::string key;           // a script name: "OK", "ALT+DEL"
  std::string id;            // the sender's, for the audit line and against duplicates
  std::int64_t sent_ms = 0;  // Unix time in milliseconds
};
struct KeyPressParse {
  std::optional<KeyPress> press;
  std::string error;  // what is wrong with the payload
  std::string id;     // the id, when one could be read (for the answer)
};
// Bounded: a payload of more than 1024 bytes, an id of more than 64
// printable characters or a key name of more than 16 is refused.
KeyPressParse ParseKeyPress(std::string_view payload);

// The answer on PREFIX/NAME/keys/result: {"id", "ok", "code", "error"}.
std::string KeyResultPayload(std::string_view id, bool ok, std::string_view code,
                             std::string_view error);

}  // namespace kx7
