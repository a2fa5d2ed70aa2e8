// The server's terminals as the parts that serve them see them: a named set
// of terminals, each readable as one plain snapshot, with changes told to
// listeners and keys taken with who pressed them.
//
// Models what the HTTP API, the WebSocket sessions and the MQTT publisher
// need of the terminals and nothing else: they never reach into a terminal.
// The server's composition root owns the one implementation (the terminals,
// their tick and the configuration's reloads); tests give a fake.
//
// Threading: every member may be called from any thread. Listeners are called
// on the hub's own thread, one event at a time, and must not block: they copy
// what they need and hand it to their own thread or event loop.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kx7 {

enum class LampState : std::uint8_t { OFF, ON, BLINK };

struct HubCounters {
  double images_per_second = 0;  // over the last second or more; 0 while not connected
  std::uint64_t images = 0;      // display images received since the start
  std::uint32_t retransmissions = 0;
  std::uint32_t time_outs = 0;
  std::uint32_t crc_errors = 0;
  std::uint32_t connections = 0;
  std::uint64_t keys = 0;  // keys pressed through the server
};

struct HubCursor {
  bool visible = false;
  std::uint8_t line = 0;
  std::uint8_t column = 0;
};

// One terminal at one moment.
struct TerminalSnapshot {
  std::string name;
  std::string device;
  std::string state;  // opening | searching | connected | password | offline | menu
  bool connected = false;
  bool stale = false;
  std::int32_t rate = 0;
  std::uint8_t station = 0;
  std::array<std::string, 3> status_lines;  // the status bar's three lines
  std::string tone;                         // good | working | trouble | stale
  LampState red = LampState::OFF;
  LampState green = LampState::OFF;
  bool red_lit = false;  // this tick's colour of each lamp
  bool green_lit = false;
  std::array<std::string, 4> lines;  // the display's lines as Unicode
  HubCursor cursor;
  std::uint32_t background = 0;           // 0xFFRRGGBB of this tick's lighting
  std::array<std::uint8_t, 1024> dots{};  // 64 rows x 16 bytes, bit 7 leftmost
  std::uint64_t display_revision = 0;     // grows with every change of lines or dots
  std::uint64_t revision = 0;             // grows with every change of anything above
  HubCounters counters;
};

// What changed in one event.
enum HubChange : std::uint32_t {
  HUB_DISPLAY = 1U << 0,   // lines, cursor, dots or background
  HUB_LAMPS = 1U << 1,     // a lamp's mode or this tick's colour
  HUB_STATUS = 1U << 2,    // state, connected, stale, status lines, rate, station
  HUB_COUNTERS = 1U << 3,  // counters only
  HUB_ADDED = 1U << 4,     // the terminal is new (a start or a reload)
  HUB_REMOVED = 1U << 5,   // the terminal went with a reload
};

struct HubEvent {
  std::string terminal;
  std::uint32_t changes = 0;  // HubChange bits
  // The state after the change (empty for HUB_REMOVED).
  std::shared_ptr<const TerminalSnapshot> snapshot;
};

// Who pressed a key, for the audit log and the rate limit.
struct KeyOrigin {
  std::string holder;  // the token's holder
  std::string client;  // "192.0.2.7:51234", or the MQTT client id
  std::string via;     // "http", "websocket", "mqtt"
};

enum class KeyAction : std::uint8_t { CLICK, PRESS, RELEASE };

// BUSY: the terminal's queue of keys not yet handed over is full (too fast).
enum class KeyVerdict : std::uint8_t { ACCEPTED, NO_SUCH_TERMINAL, BAD_KEY, BUSY };

class TerminalHub {
 public:
  virtual ~TerminalHub() = default;

  // The terminals' names in the configuration's order.
  [[nodiscard]] virtual std::vector<std::string> Names() const = 0;
  // A terminal's state now; nothing for an unknown name.
  [[nodiscard]] virtual std::shared_ptr<const TerminalSnapshot> Snapshot(
      const std::string& name) const = 0;

  // Tells `listener` of every change from now on, until the returned handle
  // is destroyed (after which it is never called again).
  using Listener = std::function<void(const HubEvent&)>;
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };
  [[nodiscard]] virtual std::unique_ptr<Subscription> Subscribe(Listener listener) = 0;

  // Hands a key (a script name: "OK", "ALT+DEL", ...) to a terminal; writes
  // the audit line. The caller has checked the token and the rate limit.
  virtual KeyVerdict Key(const std::string& terminal, KeyAction action, const std::string& key,
                         const KeyOrigin& origin) = 0;
};

}  // namespace kx7
