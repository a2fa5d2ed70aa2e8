// What the link lets others see of the line: the frame tap, an observer of
// every frame sent and received and of how each attempt of an exchange
// ended, and the line counters the status bar shows.
//
// The tap is for watching (the traffic window, a trace file): it gets the
// bytes as they crossed the line and changes nothing. With no tap set the
// exchange pays one relaxed pointer load per frame. The counters are always
// kept (a few relaxed increments per exchange) and start again at every
// successful open, so they count since the connection.
//
// Threading: the tap is called on the thread that runs the exchange (the
// terminal's worker) and must not call back into the link; it must outlive
// its time on the link (Link::SetFrameTap(nullptr) before it goes). The
// counters are atomics, read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "wire/frame_text.h"

namespace kx7 {

enum class FrameDirection : std::uint8_t { SENT, RECEIVED };

class FrameTap {
 public:
  virtual ~FrameTap() = default;
  // `now_ms` is the link's clock. A received frame may be partial.
  virtual void OnFrame(std::uint64_t now_ms, FrameDirection direction,
                       std::span<const std::uint8_t> bytes) = 0;
  // How one attempt ended; `refusal_code` counts for ExchangeOutcome::REFUSED.
  virtual void OnOutcome(std::uint64_t now_ms, ExchangeOutcome outcome,
                         std::uint8_t refusal_code) = 0;
};

// A snapshot of the counters.
struct LineCounts {
  std::uint32_t retransmissions = 0;  // frames sent again with the repeat flag
  std::uint32_t time_outs = 0;        // attempts with no or a short reply
  std::uint32_t crc_errors = 0;       // replies that failed the frame check (CRC, start, length)
  std::uint32_t replies = 0;          // valid replies, refusals included
  std::uint64_t last_reply_ms = 0;    // the link's clock at the last valid reply
  bool any_reply = false;             // false: last_reply_ms means nothing yet
};

struct LineCounters {
  std::atomic<std::uint32_t> retransmissions{0};
  std::atomic<std::uint32_t> time_outs{0};
  std::atomic<std::uint32_t> crc_errors{0};
  std::atomic<std::uint32_t> replies{0};
  // The clock at the last valid reply plus one; 0 for none.
  std::atomic<std::uint64_t> last_reply_ms_plus_one{0};

  void Reset() {
    retransmissions.store(0, std::memory_order_relaxed);
    time_outs.store(0, std::memory_order_relaxed);
    crc_errors.store(0, std::memory_order_relaxed);
    replies.store(0, std::memory_order_relaxed);
  }
  [[nodiscard]] LineCounts Snapshot() const {
    LineCounts counts;
    counts.retransmissions = retransmissions.load(std::memory_order_relaxed);
    counts.time_outs = time_outs.load(std::memory_order_relaxed);
    counts.crc_errors = crc_errors.load(std::memory_order_relaxed);
    counts.replies = replies.load(std::memory_order_relaxed);
    const std::uint64_t last = last_reply_ms_plus_one.load(std::memory_order_relaxed);
    counts.any_reply = last != 0;
    counts.last_reply_ms = last != 0 ? last - 1 : 0;
    return counts;
  }
};

}  // namespace kx7
