/*
 * Keeps a millisecond count and a list of sleeps behind one mutex; waiting only adds to them and
 * blocks nobody, so a test reads the pauses back afterwards.
 */
#include "support/fake_clock.h"

#include "base/cancel_event.h"

namespace kx7 {

std::uint64_t FakeClock::NowMs() {
  std::lock_guard<std::mutex> hold(mutex_);
  return now_ms_;
}

void FakeClock::SleepMs(std::uint32_t ms, const CancelEvent& cancel) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (cancel.Cancelled()) return;
  now_ms_ += ms;
  // With recording off only this entry is dropped; the time above has already moved.
  if (recording_) sleeps_.push_back(ms);
}

void FakeClock::Advance(std::uint64_t ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  now_ms_ += ms;
}

std::vector<std::uint32_t> FakeClock::Sleeps() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return sleeps_;
}

void FakeClock::ClearSleeps() {
  std::lock_guard<std::mutex> hold(mutex_);
  sleeps_.clear();
}

void FakeClock::SetRecording(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  recording_ = on;
}

}  // namespace kx7
