/*
 * Collects terminal snapshots and turns them into MQTT messages, at most a given budget at a time.
 * Offer just stores the newest snapshot of a terminal; Take compares it, topic by topic, with the
 * one last sent and builds payloads for what differs, holding some topics back for an interval.
 * The terminals take turns through cursor_, so a small budget does not favour the first ones. The
 * names in order_ and the keys of entries_ must stay the same set, since lookups by name rely on
 * it.
 */
#include "server/mqtt_outbox.h"

#include <algorithm>

namespace kx7 {
namespace {

// Time since `at`; a clock set back counts as the interval having passed.
bool IntervalPassed(std::uint64_t now_ms, std::uint64_t at_ms, std::uint64_t interval_ms) {
  return now_ms < at_ms || now_ms - at_ms >= interval_ms;
}

// Whether `a` and `b` give `topic` the same payload: compared field by field,
// so that a snapshot which changed nothing of a topic costs no JSON.
bool SameFor(TerminalTopic topic, const TerminalSnapshot& a, const TerminalSnapshot& b) {
  switch (topic) {
    case TerminalTopic::STATE:
      return a.state == b.state && a.connected == b.connected && a.stale == b.stale &&
             a.rate == b.rate && a.station == b.station && a.tone == b.tone &&
             a.status_lines == b.status_lines;
    case TerminalTopic::DISPLAY:
      return a.lines == b.lines && a.cursor.visible == b.cursor.visible &&
             a.cursor.line == b.cursor.line && a.cursor.column == b.cursor.column;
    case TerminalTopic::LAMPS:
      return a.red == b.red && a.green == b.green;
    case TerminalTopic::COUNTERS: {
      const HubCounters& x = a.counters;
      const HubCounters& y = b.counters;
      return x.images_per_second == y.images_per_second && x.images == y.images &&
             x.retransmissions == y.retransmissions && x.time_outs == y.time_outs &&
             x.crc_errors == y.crc_errors && x.connections == y.connections && x.keys == y.keys;
    }
  }
  return false;
}

// The state's words a subscriber must see at once; the status text and tone
// may trail.
bool SameStateWords(const TerminalSnapshot& a, const TerminalSnapshot& b) {
  return a.state == b.state && a.connected == b.connected && a.stale == b.stale &&
         a.rate == b.rate && a.station == b.station;
}

}  // namespace

MqttOutbox::MqttOutbox(std::string prefix) : prefix_(std::move(prefix)) {}

void MqttOutbox::Offer(const HubEvent& event) {
  if ((event.changes & HUB_REMOVED) != 0) {
    const auto found = entries_.find(event.terminal);
    if (found == entries_.end()) return;
    // The entry stays until Take has cleared its topics; erasing it here would lose the record of
    // which were sent.
    found->second.removed = true;
    found->second.latest.reset();
    status_pending_ = true;
    return;
  }
  if (event.snapshot) Offer(event.snapshot);
}

void MqttOutbox::Offer(std::shared_ptr<const TerminalSnapshot> snapshot) {
  if (!snapshot) return;
  auto [found, added] = entries_.try_emplace(snapshot->name);
  Entry& entry = found->second;
  if (added) {
    order_.push_back(snapshot->name);
    status_pending_ = true;
  } else if (entry.removed) {
    // The terminal is back before its topics were cleared: the sent records still hold, so the
    // usual comparison decides what goes out again.
    entry.removed = false;
    status_pending_ = true;
  }
  entry.latest = std::move(snapshot);
  entry.fresh = true;
}

void MqttOutbox::RepublishAll() {
  for (auto& [name, entry] : entries_) {
    if (entry.removed || !entry.latest) continue;
    // Forces the topics out even when they are unchanged or an interval would hold them back.
    entry.republish.fill(true);
  }
  status_pending_ = true;
}

std::vector<std::string> MqttOutbox::Terminals() const {
  std::vector<std::string> names;
  for (const auto& name : order_) {
    if (!entries_.at(name).removed) names.push_back(name);
  }
  return names;
}

bool MqttOutbox::Due(const Entry& entry, std::uint64_t now_ms) {
  if (entry.fresh || entry.removed) return true;
  if (std::find(entry.republish.begin(), entry.republish.end(), true) != entry.republish.end()) {
    return true;
  }
  return entry.held_due_ms && *entry.held_due_ms <= now_ms;
}

// Adds what the terminal needs or, when that exceeds budget, returns false with out and the entry
// untouched, so the terminal remains due and its topics are not split over two calls.
bool MqttOutbox::TakeEntry(const std::string& name, Entry& entry, std::uint64_t now_ms,
                           std::size_t budget, std::vector<MqttMessage>& out) {
  if (entry.removed) {
    std::vector<MqttMessage> clears;
    for (std::size_t topic = 0; topic < TERMINAL_TOPIC_COUNT; ++topic) {
      // A topic that was not sent has nothing to clear. An empty payload is how MQTT deletes a
      // retained message.
      if (!entry.sent[topic].snapshot) continue;
      clears.push_back({TerminalTopicName(prefix_, name, static_cast<TerminalTopic>(topic)), {}});
    }
    if (clears.size() > budget) return false;
    out.insert(out.end(), clears.begin(), clears.end());
    return true;
  }
  const TerminalSnapshot& snapshot = *entry.latest;
  std::array<bool, TERMINAL_TOPIC_COUNT> send{};
  std::optional<std::uint64_t> held_due;
  for (std::size_t index = 0; index < TERMINAL_TOPIC_COUNT; ++index) {
    const auto topic = static_cast<TerminalTopic>(index);
    const Sent& sent = entry.sent[index];
    if (entry.republish[index] || !sent.snapshot) {
      send[index] = true;
      continue;
    }
    if (SameFor(topic, snapshot, *sent.snapshot)) continue;
    std::uint64_t interval = 0;
    if (topic == TerminalTopic::COUNTERS) interval = COUNTERS_INTERVAL_MS;
    // Changed state words keep interval 0 and go out at once; a change of status text or tone
    // alone waits.
    if (topic == TerminalTopic::STATE && SameStateWords(snapshot, *sent.snapshot)) {
      interval = STATUS_TEXT_INTERVAL_MS;
    }
    if (IntervalPassed(now_ms, sent.at_ms, interval)) {
      send[index] = true;
    } else {
      // The terminal is looked at again at the earliest of these times. If a topic was sent at
      // 5000 and its interval were 1000, a change seen at 5400 would be held until 6000.
      const std::uint64_t due = sent.at_ms + interval;
      held_due = held_due ? std::min(*held_due, due) : due;
    }
  }
  const auto count = static_cast<std::size_t>(std::count(send.begin(), send.end(), true));
  if (count > budget) return false;
  for (std::size_t index = 0; index < TERMINAL_TOPIC_COUNT; ++index) {
    if (!send[index]) continue;
    const auto topic = static_cast<TerminalTopic>(index);
    out.push_back({TerminalTopicName(prefix_, name, topic), TerminalPayload(snapshot, topic)});
    // Shares the snapshot, so the next comparison is with what was sent and not with what was last
    // offered.
    entry.sent[index] = {entry.latest, now_ms};
  }
  entry.republish.fill(false);
  // From here held_due_ms brings the terminal back for a held topic, even if no new snapshot
  // comes.
  entry.fresh = false;
  entry.held_due_ms = held_due;
  return true;
}

std::vector<MqttMessage> MqttOutbox::Take(std::uint64_t now_ms, std::size_t budget) {
  std::vector<MqttMessage> out;
  if (status_pending_ && budget > 0) {
    out.push_back({StatusTopicName(prefix_), StatusPayload(true, Terminals())});
    status_pending_ = false;
  }
  const std::size_t count = order_.size();
  std::vector<std::string> gone;
  std::optional<std::size_t> next_start;
  for (std::size_t looked = 0; looked < count; ++looked) {
    // Starts at cursor_ and wraps: with 3 terminals and cursor_ 2 the order is 2, 0, 1.
    const std::size_t index = (cursor_ + looked) % count;
    const std::string& name = order_[index];
    Entry& entry = entries_.at(name);
    if (!Due(entry, now_ms)) continue;
    // Passes on what the status message and earlier terminals left of the budget: 5 with 2
    // messages in out leaves 3.
    if (!TakeEntry(name, entry, now_ms, budget - std::min(budget, out.size()), out)) {
      next_start = index;  // the first one left out goes first next time
      break;
    }
    next_start = (index + 1) % count;
    if (entry.removed) gone.push_back(name);
  }
  if (next_start) cursor_ = *next_start;
  // Erased after the walk, as its indexes rest on an unchanged order_. With A, B, C and cursor_ 2
  // (C), removing B at 1 moves cursor_ to 1, which is still C.
  for (const auto& name : gone) {
    entries_.erase(name);
    const auto at = std::find(order_.begin(), order_.end(), name);
    const auto position = static_cast<std::size_t>(at - order_.begin());
    order_.erase(at);
    if (position < cursor_) --cursor_;
  }
  if (!order_.empty())
    cursor_ %= order_.size();
  else
    cursor_ = 0;
  return out;
}

// Tells the caller when Take next has work: now_ms for work that is ready, otherwise the earliest
// held time, and no value when nothing waits.
std::optional<std::uint64_t> MqttOutbox::NextDueMs(std::uint64_t now_ms) const {
  if (status_pending_) return now_ms;
  std::optional<std::uint64_t> next;
  for (const auto& [name, entry] : entries_) {
    std::optional<std::uint64_t> due;
    if (Due(entry, now_ms)) {
      due = now_ms;
    } else if (entry.held_due_ms) {
      due = entry.held_due_ms;
    }
    if (due) next = next ? std::min(*next, *due) : *due;
  }
  return next;
}

}  // namespace kx7
