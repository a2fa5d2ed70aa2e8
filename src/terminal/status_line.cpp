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
  return now_ms > facts.line.last_reply_ms ? (now_ms - facts.line.last_reply_ms) / 1000 : 0;
}

bool Silent(const StatusFacts& facts, std::uint64_t now_ms, std::uint64_t longer_than_ms) {
  return facts.line.any_reply && now_ms > facts.line.last_reply_ms &&
         now_ms - facts.line.last_reply_ms > longer_than_ms;
}

// Why the terminal is offline, in words.
std::string OfflineText(const StatusFacts& facts) {
  const std::error_code failure = facts.link.last_failure;
  if (!failure) return "offline";
  if (failure == LinkError::NO_REPLY || failure == LinkError::NO_INTERFACE) {
    return "offline: no controller answered";
  }
  if (failure == std::errc::operation_canceled) return "offline";
  // The port's own errno: the open is what failed (a request's I/O error
  // leads to a new open that fails the same way).
  if (failure.category() == std::generic_category()) return "cannot open: " + failure.message();
  return "offline: " + failure.message();
}

// The state before the stale rule is applied.
std::string PlainState(const StatusFacts& facts, std::uint64_t now_ms, StatusTone* tone) {
  const LinkReport& link = facts.link;
  switch (link.state) {
    case LinkState::OPENING:
      *tone = StatusTone::WORKING;
      return "opening at " + Baud(link.rate);
    case LinkState::SEARCHING:
      *tone = StatusTone::WORKING;
      return "searching: trying " + Baud(link.rate);
    case LinkState::CONNECTED:
      if (Silent(facts, now_ms, STALE_AFTER_MS)) {
        *tone = StatusTone::TROUBLE;
        return "no reply for " + std::to_string(SilentSeconds(facts, now_ms)) + " s";
      }
      *tone = StatusTone::GOOD;
      return "connected at " + Baud(link.rate);
    case LinkState::PASSWORD:
      *tone = StatusTone::TROUBLE;
      return "connected at " + Baud(link.rate) + ": the controller asks for a password";
    case LinkState::OFFLINE:
      break;
  }
  *tone = StatusTone::TROUBLE;
  if (!link.terminal_active) return "offline: the setup menu has the display";
  return OfflineText(facts);
}

}  // namespace

std::string StatusLine::Text() const {
  std::string text = port;
  for (const std::string* part : {&state, &traffic}) {
    if (part->empty()) continue;
    if (!text.empty()) text += " | ";
    text += *part;
  }
  return text;
}

std::string StatusStateText(const StatusFacts& facts, std::uint64_t now_ms, StatusTone* tone) {
  StatusTone plain_tone = StatusTone::WORKING;
  const std::string plain = PlainState(facts, now_ms, &plain_tone);
  if (facts.link.image_shown && Silent(facts, now_ms, STALE_AFTER_MS)) {
    *tone = StatusTone::STALE;
    std::string text = "STALE DATA: no reply for " + std::to_string(SilentSeconds(facts, now_ms)) +
                       " s, the display shows the last image received";
    if (facts.link.state != LinkState::CONNECTED) text += "; " + plain;
    return text;
  }
  *tone = plain_tone;
  return plain;
}

StatusLine StatusLineMaker::Make(const StatusFacts& facts, std::uint64_t now_ms) {
  StatusLine line;
  line.port = "COM" + std::to_string(facts.com_port + 1);
  if (!facts.device.empty()) line.port += " = " + facts.device;
  line.port += ", station " + std::to_string(facts.station);
  line.state = StatusStateText(facts, now_ms, &line.tone);

  // Images per second over the last full window; a new connection starts
  // the count again.
  if (!sampled_ || facts.link.connections != connection_ || facts.link.images < sample_images_) {
    sampled_ = true;
    connection_ = facts.link.connections;
    sample_ms_ = now_ms;
    sample_images_ = facts.link.images;
    images_per_second_ = -1;
  } else if (now_ms >= sample_ms_ + IMAGE_RATE_WINDOW_MS) {
    images_per_second_ = static_cast<double>(facts.link.images - sample_images_) * 1000.0 /
                         static_cast<double>(now_ms - sample_ms_);
    sample_ms_ = now_ms;
    sample_images_ = facts.link.images;
  }

  if (facts.link.state == LinkState::CONNECTED || facts.link.state == LinkState::PASSWORD) {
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
