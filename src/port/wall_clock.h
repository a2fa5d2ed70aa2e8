// The time of day as a Clock: milliseconds since 1970-01-01 UTC.
//
// For rules that compare a time another machine wrote into a message with
// this machine's time (a key's "sent" field); everything else takes the
// monotonic SystemClock. Unlike that one, NowMs() here steps when the
// system's clock is set. SleepMs() pauses as SystemClock does.
//
// Threading: any thread.
#pragma once

#include <cstdint>

#include "port/clock.h"

namespace kx7 {

class WallClock final : public Clock {
 public:
  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms, const CancelEvent& cancel) override;
};

}  // namespace kx7
