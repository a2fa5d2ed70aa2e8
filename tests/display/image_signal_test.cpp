#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/change_signal.h"
#include "display/display_buffer.h"

namespace kx7 {
namespace {

using Image = std::array<std::uint8_t, DISPLAY_IMAGE_BYTES>;

Image ImageWith(std::uint8_t first_code) {
  Image image{};
  image[DISPLAY_IMAGE_CELLS_OFFSET] = first_code;
  return image;
}

// Only an image that changes the display is reported, and the listener runs
// with the display's lock given back: it can take a snapshot at once and
// sees the new image in it.
TEST(ChangeSignalTest, AChangedImageIsReportedAfterTheLockIsGivenBack) {
  DisplayModel display;
  std::uint8_t seen_code = 0;
  int calls = 0;
  display.NewImages().SetListener([&] {
    seen_code = display.Snapshot().cells[0].code;
    ++calls;
  });
  const struct {
    Image image;
    int calls_after;
  } steps[] = {
      {ImageWith(0x41), 1},
      {ImageWith(0x41), 1},  // the same image again: nothing to show
      {ImageWith(0x42), 2},
  };
  for (const auto& step : steps) {
    display.CopyImageIn(step.image);
    EXPECT_EQ(calls, step.calls_after);
    EXPECT_EQ(display.NewImages().Count(), static_cast<std::uint64_t>(step.calls_after));
  }
  EXPECT_EQ(seen_code, 0x42);
  // The menu's own writes are drawn by the tick: no report.
  DisplayWriteText(display, 0, 1, std::array<std::uint8_t, 1>{0x43}, 0);
  EXPECT_EQ(calls, 2);
  display.NewImages().ClearListener();
  display.CopyImageIn(ImageWith(0x44));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(display.NewImages().Count(), 3U);
}

// A front end that clears its listener may go as soon as the clear returns:
// the clear waits for a call under way.
TEST(ChangeSignalTest, ClearingWaitsForACallUnderWay) {
  ChangeSignal signal;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  signal.SetListener([&] {
    entered.set_value();
    released.wait();
  });
  std::thread worker([&] { signal.Notify(); });
  entered.get_future().wait();
  std::atomic<bool> cleared{false};
  std::thread front_end([&] {
    signal.ClearListener();
    cleared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared.load());
  release.set_value();
  front_end.join();
  worker.join();
  EXPECT_TRUE(cleared.load());
}

}  // namespace
}  // namespace kx7
