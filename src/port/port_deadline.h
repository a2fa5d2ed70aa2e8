// The time-out block's arithmetic, shared by the ports that keep it: the
// deadline of a read or write on the monotonic clock, poll()'s time-out for a
// deadline, and the one wait both ports make (their line and their cancel
// event).
//
// libstdc++'s steady clock is CLOCK_MONOTONIC: wall-clock changes never
// stretch or cut a time-out. Plain functions; safe from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace kx7 {

using MonotonicClock = std::chrono::steady_clock;
using Deadline = MonotonicClock::time_point;
inline constexpr Deadline NO_DEADLINE = Deadline::max();

// The time-out block's rule: constant + multiplier * n milliseconds from
// `start`; both 0 means no limit, as on the device the block comes from.
inline Deadline DeadlineFrom(Deadline start, std::uint32_t constant, std::uint32_t multiplier,
                             std::size_t n) {
  if (constant == 0 && multiplier == 0) return NO_DEADLINE;
  // Far beyond any real time-out, and small enough that the deadline in
  // nanoseconds cannot overflow.
  constexpr std::uint64_t MAX_MS = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  const std::uint64_t per_byte =
      multiplier == 0 ? 0 : std::min<std::uint64_t>(n, MAX_MS / multiplier);
  const std::uint64_t total_ms = std::min(MAX_MS, constant + multiplier * per_byte);
  return start + std::chrono::milliseconds(static_cast<std::int64_t>(total_ms));
}

// The same from now.
inline Deadline DeadlineAfter(std::uint32_t constant, std::uint32_t multiplier, std::size_t n) {
  return DeadlineFrom(MonotonicClock::now(), constant, multiplier, n);
}

inline Deadline DeadlineInMs(std::uint32_t ms) {
  return MonotonicClock::now() + std::chrono::milliseconds(ms);
}

// poll()'s time-out for a deadline: -1 for none, else the remaining time
// rounded up, so a wait never ends before its deadline.
inline int PollTimeoutMs(Deadline deadline, Deadline now) {
  if (deadline == NO_DEADLINE) return -1;
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(remaining, 0, INT_MAX));
}

// The descriptors a wait watches besides its own: the port's own cancel
// event (its CancelWait()) and the terminal's (cancel_event.h); -1 for none.
struct CancelFds {
  int port = -1;
  int terminal = -1;
};

// A wait on `fd` for `events` and on the cancel events: no error when fd is
// ready, else std::errc::operation_canceled, timed_out, io_error for a line
// or connection that is gone, or poll()'s errno. Ready wins over a hang-up
// reported with it: what came before the line went is still handed over; the
// next read then tells io_error.
std::error_code WaitReady(int fd, short events, CancelFds cancel, Deadline deadline);

}  // namespace kx7
