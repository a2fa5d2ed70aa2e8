/*
 * Decides whether a key message from the broker is pressed on a terminal. Take parses the payload,
 * runs the checks in a fixed order and hands what passes to the hub, whose verdict it turns into
 * the outcome's code. Two queues carry state between calls, the ids seen lately and the times of
 * accepted keys; Forget trims both at the start of each Take, so the later checks can use them as
 * they stand.
 */
#include "server/mqtt_keys.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/report.h"
#include "server/mqtt_payloads.h"

namespace kx7 {
namespace {

// Seen ids are bounded by the rate at which messages can be refused or taken;
// a flood beyond this forgets the oldest first.
constexpr std::size_t MAX_SEEN_IDS = 4096;

std::string Seconds(std::int64_t ms) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f", static_cast<double>(ms) / 1000.0);
  return text.data();
}

}  // namespace

MqttKeyGate::MqttKeyGate(TerminalHub& hub, Clock& unix_clock,
                         std::vector<std::string> terminal_globs, KeyOrigin origin,
                         Reporter reporter)
    : hub_(hub),
      clock_(unix_clock),
      globs_(std::move(terminal_globs)),
      origin_(std::move(origin)),
      reporter_(std::move(reporter)) {}

bool MqttKeyGate::Allowed(std::string_view terminal) const {
  const std::string name(terminal);
  return std::any_of(globs_.begin(), globs_.end(), [&](const std::string& glob) {
    return ::fnmatch(glob.c_str(), name.c_str(), 0) == 0;
  });
}

void MqttKeyGate::Forget(std::int64_t now_ms) {
  // An id exactly 10 s old is still kept, while an accepted time leaves at exactly 1 s: accepted
  // at 5000, it no longer counts at 6000. Both queues are in order of arrival, so looking at the
  // front is enough.
  while (!seen_.empty() &&
         (now_ms - seen_.front().at_ms > KEY_ID_MEMORY_MS || seen_.size() > MAX_SEEN_IDS)) {
    seen_.pop_front();
  }
  while (!accepted_at_.empty() && now_ms - accepted_at_.front() >= 1000) accepted_at_.pop_front();
}

KeyOutcome MqttKeyGate::Take(const std::string& terminal, std::string_view payload, bool retained) {
  const auto now_ms = static_cast<std::int64_t>(clock_.NowMs());
  Forget(now_ms);
  KeyOutcome outcome;
  // Parsed before the first check so that a refusal can carry the message's id and name its key.
  const KeyPressParse parse = ParseKeyPress(payload);
  outcome.id = parse.id;
  const std::string what =
      "a key from the MQTT broker for " + terminal +
      (parse.press ? " (" + parse.press->key + ", id " + parse.press->id + ")" : std::string());
  const auto refuse = [&](std::string code, std::string error) {
    outcome.code = std::move(code);
    outcome.error = std::move(error);
    reporter_.Line(what + " was dropped: " + outcome.error);
    return outcome;
  };
  if (!Allowed(terminal)) {
    return refuse("not_allowed",
                  "this terminal takes no keys from the broker; add it to mqtt: "
                  "keys: in the server's configuration");
  }
  if (retained) {
    return refuse("retained",
                  "it was a retained message, which the broker hands out again at "
                  "every subscription; publish keys without the retain flag (and "
                  "clear the retained one with an empty retained message)");
  }
  if (!parse.press) return refuse("bad_request", parse.error);
  const KeyPress& press = *parse.press;
  const std::int64_t age = now_ms - press.sent_ms;
  if (age > KEY_MAX_AGE_MS) {
    return refuse("too_old", "it was sent " + Seconds(age) +
                                 " s ago, more than 2 s: a key is never pressed late");
  }
  if (age < -KEY_MAX_AGE_MS) {
    return refuse("from_future", "it was sent " + Seconds(-age) +
                                     " s ahead of this machine's clock; set both clocks right "
                                     "(NTP)");
  }
  // The age checks let a message pass for at most 4 s, from 2 s before its sent time to 2 s after,
  // so the 10 s memory outlasts it while the clock runs evenly.
  if (std::any_of(seen_.begin(), seen_.end(),
                  [&](const SeenId& seen) { return seen.id == press.id; })) {
    return refuse("duplicate", "a key with this id came already; give every key its own id");
  }
  // Noted before the rate check and the hub, so an id is spent even when the key is then refused:
  // sending it again while it is remembered gives duplicate.
  seen_.push_back({press.id, now_ms});
  if (accepted_at_.size() >= KEYS_PER_SECOND) {
    return refuse("too_fast", "more than " + std::to_string(KEYS_PER_SECOND) +
                                  " keys a second came from the broker");
  }
  // A copy, so that the ids do not pile up on origin_ from one key to the next.
  KeyOrigin origin = origin_;
  origin.client += "#" + press.id;  // the audit line names the message
  switch (hub_.Key(terminal, KeyAction::CLICK, press.key, origin)) {
    case KeyVerdict::ACCEPTED:
      // Only keys the hub took count toward the limit; with 20 of them in the last second the next
      // is too_fast.
      accepted_at_.push_back(now_ms);
      outcome.accepted = true;
      outcome.code = "accepted";
      return outcome;
    case KeyVerdict::NO_SUCH_TERMINAL:
      return refuse("no_such_terminal", "the server has no terminal of this name");
    case KeyVerdict::BUSY:
      return refuse("busy",
                    "the terminal has more keys waiting than it can hand over; send "
                    "keys slower");
    case KeyVerdict::BAD_KEY:
      break;
  }
  return refuse("bad_key", "\"" + press.key +
                               "\" is not a key; use LEFT RIGHT UP DOWN OK ESC DEL ALT STAR "
                               "ALT+DEL or ESC+ALT");
}

}  // namespace kx7
