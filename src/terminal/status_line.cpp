/*
 * Turns a snapshot of link facts and a time into the words and tone of the status line.
 * PlainState() names the state, StateWithStale() puts the warning about an outdated image over it,
 * and StatusLineMaker::Make() adds the port and the traffic counters. Only the image rate needs
 * memory between calls; the rest is worked out afresh from the arguments, so the same facts and
 * time give the same state text.
 */
#include "terminal/status_line.h"

#include <array>
#include <cstdio>

#include "link/link_error.h"

namespace kx7 {
namespace {

std::string Baud(std::int32_t rate) {
  return std::to_string(rate) + " baud";
}

// Whole seconds since the last valid reply.
std::uint64_t SilentSeconds(const StatusFacts& facts, std::uint64_t now_ms) {
  // The comparison keeps the unsigned subtraction from wrapping when the reply is stamped at or
  // after `now_ms`. Part seconds are cut off: 5999 ms gives 5.
  return now_ms > facts.line.last_reply_ms ? (now_ms - facts.line.last_reply_ms) / 1000 : 0;
}

// False until a first reply has come, as there is no time to measure from. The limit itself is not
// yet silence: with 2000, a gap of 2000 ms is false and 2001 ms is true.
bool Silent(const StatusFacts& facts, std::uint64_t now_ms, std::uint64_t longer_than_ms) {
  return facts.line.any_reply && now_ms > facts.line.last_reply_ms &&
         now_ms - facts.line.last_reply_ms > longer_than_ms;
}

// Why the terminal is offline, in words.
std::string OfflineText(const StatusFacts& facts) {
  const std::error_code failure = facts.link.last_failure;
  if (!failure) return "offline";
  // Both errors come down to the same thing for the user, so they share one text.
  if (failure == LinkError::NO_REPLY || failure == LinkError::NO_INTERFACE) {
    return "offline: no controller answered";
  }
  // Has to stand before the category test: a cancelled operation can carry the generic category
  // too, and would then read as a port that cannot be opened.
  if (failure == std::errc::operation_canceled) return "offline";
  // The port's own errno: the open is what failed (a request's I/O error
  // leads to a new open that fails the same way).
  if (failure.category() == std::generic_category()) return "cannot open: " + failure.message();
  return "offline: " + failure.message();
}

// "at 9600 baud", or who sets the rate where the terminal cannot.
std::string RateWords(const StatusFacts& facts, std::int32_t rate) {
  return facts.rate_known ? "at " + Baud(rate) : "(rate set by the device server)";
}

bool NoticeIs(const StatusFacts& facts, NoticeKind kind) {
  return facts.notice.kind == kind;
}

// The state before the stale rule is applied; `advice` gets the fix of a
// notice that stands in it.
std::string PlainState(const StatusFacts& facts, std::uint64_t now_ms, StatusTone* tone,
                       std::string* advice) {
  // The order of the tests is the priority: start and setup menu hide everything else, then come
  // notices on a line that is not up, then the link state. `advice` is written only where a notice
  // is shown, so the caller passes it in empty.
  const LinkReport& link = facts.link;
  if (link.starting) {
    *tone = StatusTone::WORKING;
    return "starting";
  }
  if (!link.terminal_active) {
    // The line rests while the menu has the display: no reply is expected.
    *tone = StatusTone::WORKING;
    return "the setup menu holds the display; the terminal connects again when it is left";
  }
  const bool attempting = link.state == LinkState::OPENING || link.state == LinkState::SEARCHING;
  const bool up = link.state == LinkState::CONNECTED || link.state == LinkState::PASSWORD;
  // A port that does not open stays the state through the retries.
  if (!up &&
      (NoticeIs(facts, NoticeKind::CANNOT_OPEN) || NoticeIs(facts, NoticeKind::DEVICE_AWAY))) {
    *tone = StatusTone::TROUBLE;
    *advice = facts.notice.advice;
    return facts.notice.reason;
  }
  if (!up && NoticeIs(facts, NoticeKind::NO_ANSWER)) {
    *tone = StatusTone::TROUBLE;
    *advice = facts.notice.advice;
    // Offline between attempts, the reason stands alone; the retry and its rate are added only
    // while opening or searching.
    if (!attempting) return facts.notice.reason;
    return facts.notice.reason + "; trying again " + RateWords(facts, link.rate);
  }
  // Filled only by the two cases that break, a connected line with replies and a password request;
  // the other cases return at once. So the shared-device notice below is added only to a line that
  // is up.
  std::string state;
  switch (link.state) {
    case LinkState::OPENING:
      *tone = StatusTone::WORKING;
      return facts.rate_known ? "opening at " + Baud(link.rate)
                              : "opening " + RateWords(facts, link.rate);
    case LinkState::SEARCHING:
      *tone = StatusTone::WORKING;
      return facts.rate_known ? "searching: trying " + Baud(link.rate)
                              : "waiting for the controller " + RateWords(facts, link.rate);
    case LinkState::CONNECTED:
      if (Silent(facts, now_ms, STALE_AFTER_MS)) {
        *tone = StatusTone::TROUBLE;
        // Reaches the user when no controller image is shown; with one, StateWithStale() puts its
        // own text in place of this.
        return "no reply for " + std::to_string(SilentSeconds(facts, now_ms)) + " s";
      }
      *tone = StatusTone::GOOD;
      state = "connected " + RateWords(facts, link.rate);
      break;
    case LinkState::PASSWORD:
      *tone = StatusTone::TROUBLE;
      state = "connected " + RateWords(facts, link.rate) + ": the controller asks for a password";
      break;
    case LinkState::OFFLINE:
      *tone = StatusTone::TROUBLE;
      return OfflineText(facts);
  }
  if (NoticeIs(facts, NoticeKind::SHARED)) {
    *tone = StatusTone::TROUBLE;
    *advice = facts.notice.advice;
    // Added to the state instead of replacing it, since the line still works; the tone turns from
    // GOOD to TROUBLE all the same.
    state += "; " + facts.notice.reason;
  }
  return state;
}

std::string StateWithStale(const StatusFacts& facts, std::uint64_t now_ms, StatusTone* tone,
                           std::string* advice) {
  StatusTone plain_tone = StatusTone::WORKING;
  // Run even if the stale text wins, because it also fills `advice`, which stays valid beside that
  // text.
  const std::string plain = PlainState(facts, now_ms, &plain_tone, advice);
  if (facts.link.image_shown && Silent(facts, now_ms, STALE_AFTER_MS)) {
    *tone = StatusTone::STALE;
    std::string text = "STALE DATA: no reply for " + std::to_string(SilentSeconds(facts, now_ms)) +
                       " s, the display shows the last image received";
    // A connected line that is silent has only the same silence as its plain state, which would be
    // said twice. In other states the plain text adds news, such as a search in progress.
    if (facts.link.state != LinkState::CONNECTED) text += "; " + plain;
    return text;
  }
  *tone = plain_tone;
  return plain;
}

}  // namespace

std::string StatusLine::Text() const {
  std::string text = port;
  for (const std::string* part : {&state, &traffic}) {
    if (part->empty()) continue;
    // Tested on the text so far, not on the part's position, so an empty port leaves no leading
    // separator.
    if (!text.empty()) text += " | ";
    text += *part;
  }
  return text;
}

std::string StatusLine::Details() const {
  std::string text;
  for (const std::string* part : {&port, &state, &traffic}) {
    if (part->empty()) continue;
    text += *part + "\n";
  }
  // Unlike Third(), which gives the advice only when there is no traffic, this shows both.
  if (!advice.empty()) text += advice + "\n";
  return text;
}

std::string MessageLine(const StatusLine& line, const std::vector<SaidLine>& said) {
  if (said.empty()) return {};
  const std::string& newest = said.back().text;
  // rfind() from position 0 can match only at the start, so this asks whether the message begins
  // with the whole state. An empty state would match every message, hence the test before it.
  if (!line.state.empty() && newest.rfind(line.state, 0) == 0) return {};
  return "last message: " + newest;
}

std::string StatusStateText(const StatusFacts& facts, std::uint64_t now_ms, StatusTone* tone) {
  std::string advice;
  // The fix is dropped here; this caller gets only state and tone.
  return StateWithStale(facts, now_ms, tone, &advice);
}

StatusLine StatusLineMaker::Make(const StatusFacts& facts, std::uint64_t now_ms) {
  StatusLine line;
  // The stored number counts from 0, so 0 is shown as COM1.
  line.port = "COM" + std::to_string(facts.com_port + 1);
  if (!facts.device.empty()) line.port += " = " + facts.device;
  line.port += ", station " + std::to_string(facts.station);
  line.state = StateWithStale(facts, now_ms, &line.tone, &line.advice);

  // Images per second over the last full window; a new connection starts
  // the count again.
  if (!sampled_ || facts.link.connections != connection_ || facts.link.images < sample_images_) {
    // A new sample also starts when the image count has fallen below the stored one, as the
    // unsigned difference further down would wrap.
    sampled_ = true;
    connection_ = facts.link.connections;
    sample_ms_ = now_ms;
    sample_images_ = facts.link.images;
    // Negative until a full window has passed, which Make() shows as "- images/s".
    images_per_second_ = -1;
  } else if (now_ms >= sample_ms_ + IMAGE_RATE_WINDOW_MS) {
    // Divides by the time really passed, since calls seldom fall exactly on the window's end: 12
    // images in 1020 ms give 11.8. Between two windows the last value stays.
    images_per_second_ = static_cast<double>(facts.link.images - sample_images_) * 1000.0 /
                         static_cast<double>(now_ms - sample_ms_);
    sample_ms_ = now_ms;
    sample_images_ = facts.link.images;
  }

  const bool up =
      facts.link.state == LinkState::CONNECTED || facts.link.state == LinkState::PASSWORD;
  // In other states the traffic stays empty, which lets Third() show the advice instead.
  if (up && facts.link.terminal_active && !facts.link.starting) {
    char rate[32] = "- images/s";
    if (images_per_second_ >= 0)
      std::snprintf(rate, sizeof rate, "%.1f images/s", images_per_second_);
    line.traffic = std::string(rate) + ", " + std::to_string(facts.line.retransmissions) +
                   " retransmissions, " + std::to_string(facts.line.time_outs) + " time-outs, " +
                   std::to_string(facts.line.crc_errors) + " CRC errors";
  }
  return line;
}

}  // namespace kx7
