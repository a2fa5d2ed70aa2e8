// What the MQTT publisher still owes the broker: for every terminal the
// latest snapshot it has not published yet and what it published last, so
// that each topic is sent on change only and at its pace.
//
// Models the coalescing and the pacing, not the broker: a terminal that
// changes a hundred times while the broker is slow or away costs one pending
// snapshot, never a queue, and what is taken is always the latest state.
//   display, lamps   at once, when their payload changes
//   state            at once when the state word, connected, stale, rate or
//                    station change; a change of the status text or tone
//                    alone at most once a second
//   counters         at most once every 10 s
//   status           the server's online message, when the terminals change
// RepublishAll() (after every connection to the broker) sends every retained
// topic again, changed or not; a terminal that goes with a reload has its
// retained topics cleared (an empty retained message).
//
// Threading: not thread-safe; the publisher holds its lock around every call.
// Time is passed in (milliseconds on the publisher's clock).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/mqtt_payloads.h"
#include "server/terminal_hub.h"

namespace kx7 {

struct MqttMessage {
  std::string topic;
  std::string payload;  // empty with retain: clears the retained message
  bool retain = true;
};

inline constexpr std::uint64_t COUNTERS_INTERVAL_MS = 10'000;
inline constexpr std::uint64_t STATUS_TEXT_INTERVAL_MS = 1'000;

class MqttOutbox {
 public:
  explicit MqttOutbox(std::string prefix);

  // A terminal's latest state (an event of the hub, or a snapshot at start).
  void Offer(const HubEvent& event);
  void Offer(std::shared_ptr<const TerminalSnapshot> snapshot);
  // Every retained topic again at the next Take (a new connection).
  void RepublishAll();

  // The messages due at `now_ms`, at most `budget` of them; what does not fit
  // stays pending (the next Take starts with the terminal after the last one
  // served, so no terminal starves).
  std::vector<MqttMessage> Take(std::uint64_t now_ms, std::size_t budget);
  // When a held-back message falls due (counters, status text); nothing when
  // none is held back. Pending work that is due now gives `now_ms`.
  [[nodiscard]] std::optional<std::uint64_t> NextDueMs(std::uint64_t now_ms) const;

  [[nodiscard]] const std::string& Prefix() const { return prefix_; }
  // The terminals known now, in the order they came.
  [[nodiscard]] std::vector<std::string> Terminals() const;

 private:
  struct Sent {
    std::shared_ptr<const TerminalSnapshot> snapshot;  // what the topic's payload was made of
    std::uint64_t at_ms = 0;
  };
  struct Entry {
    std::shared_ptr<const TerminalSnapshot> latest;
    bool fresh = false;                        // latest not yet looked at
    bool removed = false;                      // its retained topics are to be cleared
    std::optional<std::uint64_t> held_due_ms;  // a held-back topic falls due then
    std::array<bool, TERMINAL_TOPIC_COUNT> republish{};
    std::array<Sent, TERMINAL_TOPIC_COUNT> sent{};
  };

  // Adds the messages of `entry` due now; false when they do not fit in
  // `budget` (the entry is left as it was).
  bool TakeEntry(const std::string& name, Entry& entry, std::uint64_t now_ms, std::size_t budget,
                 std::vector<MqttMessage>& out);
  [[nodiscard]] static bool Due(const Entry& entry, std::uint64_t now_ms);

  std::string prefix_;
  std::map<std::string, Entry> entries_;
  std::vector<std::string> order_;  // names in the order they came
  std::size_t cursor_ = 0;          // where the next Take starts in order_
  bool status_pending_ = true;
};

}  // namespace kx7
