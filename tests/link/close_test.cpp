// Closing from another thread while the worker uses the interface, the
// shut-down switch, and closing everything at window destruction. These use
// real threads; every wait on them has a generous bound.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/report.h"
#include "link/link_fixture.h"

namespace kx7 {
namespace {

using namespace std::chrono_literals;

// Real time, not the fake clock's, since the tests below block on real threads. A wait returns as
// soon as its condition holds, so a passing run does not take this long.
constexpr auto GENEROUS = 20s;

// Index of the last match, or -1 when there is none. The search runs backwards because an open
// also writes entries such as "purge", and the tests want those of the close. With three entries
// and a match on the last, found equals rbegin and the result is 3 - 0 - 1 = 2.
std::ptrdiff_t IndexOf(const std::vector<std::string>& journal, const std::string& entry) {
  const auto found = std::find(journal.rbegin(), journal.rend(), entry);
  return found == journal.rend() ? -1 : journal.rend() - found - 1;
}

class CloseTest : public LinkTest {
 protected:
  // A request on the worker thread that hangs in its read until cancelled.
  std::future<std::int32_t> StartHangingRequest(PortHandle handle) {
    // Call this only after the interface is open: the open needs a controller that answers, and
    // with hanging reads it would block as well.
    controller.present = false;
    line.SetReadsHang(true);
    // The length and the buffer belong to the lambda, so they live as long as the request that
    // fills them. The future of std::async waits for its thread when destroyed, so the fixture
    // outlives the thread too.
    return std::async(std::launch::async, [this, handle] {
      std::uint16_t length = 200;
      std::array<std::uint8_t, 200> buffer{};
      return VoraComInterface(link, handle, Mode(RequestMode::READ), 0, 14, 0, &length,
                              buffer.data());
    });
  }
};

TEST_F(CloseTest, CloseFromAnotherThreadWaitsForTheRequestAndEndsIt) {
  const PortHandle handle = OpenInterface();
  std::future<std::int32_t> request = StartHangingRequest(handle);
  // Without this wait the close could win the race, and the request would find no interface
  // instead of being cancelled.
  ASSERT_TRUE(line.WaitUntilReadHangs(GENEROUS));

  EXPECT_EQ(VoraComClose(link, handle), 0);
  ASSERT_EQ(request.wait_for(GENEROUS), std::future_status::ready);
  EXPECT_EQ(request.get(), ECANCELED);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(line.State().open_ports, 0);

  // The request's own clean-up (its purge) happened before the port closed.
  const std::vector<std::string> journal = line.Journal();
  // The required order is cancel, purge, close: the request is woken, cleans up on a port that is
  // still open, and only then does the port go.
  const std::ptrdiff_t cancel = IndexOf(journal, "cancel");
  const std::ptrdiff_t purge = IndexOf(journal, "purge");
  const std::ptrdiff_t close = IndexOf(journal, "close");
  ASSERT_GE(cancel, 0);
  EXPECT_GT(purge, cancel);
  EXPECT_GT(close, purge);
  EXPECT_EQ(journal.back(), "close");
  // The closed handle is what gets reported, although the length and the buffer are null as well.
  EXPECT_EQ(VoraComInterface(link, handle, Mode(RequestMode::READ), 0, 14, 0, nullptr, nullptr),
            Code(LinkError::NO_INTERFACE));
}

TEST_F(CloseTest, CloseDuringTheOpenMakesTheOpenGiveUp) {
  controller.present = false;
  line.SetReadsHang(true);
  std::future<std::int32_t> open = std::async(std::launch::async, [this] {
    PortHandle port = 0;
    const std::int32_t result = VoraComOpen(link, TEST_PORT, 9600, &port, 700);
    EXPECT_EQ(port, NO_PORT);
    return result;
  });
  ASSERT_TRUE(line.WaitUntilReadHangs(GENEROUS));
  // The record is in the list before the open has finished. That is how CloseAll reaches it while
  // the caller has no handle yet.
  EXPECT_EQ(link.InterfaceCount(), 1);

  link.CloseAll();
  ASSERT_EQ(open.wait_for(GENEROUS), std::future_status::ready);
  EXPECT_EQ(open.get(), ECANCELED);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(line.State().open_ports, 0);
  // It did not go on searching other rates.
  EXPECT_EQ(line.FrameCount(), 1U);
}

TEST_F(CloseTest, CancelAllEndsEveryWaitAndRefusesNewWorkUntilResumed) {
  const PortHandle handle = OpenInterface();
  std::future<std::int32_t> request = StartHangingRequest(handle);
  ASSERT_TRUE(line.WaitUntilReadHangs(GENEROUS));

  // Unlike CloseAll, this ends the waits but keeps the interface in the list, and the switch stays
  // on until ResumeAll.
  link.CancelAll();
  ASSERT_EQ(request.wait_for(GENEROUS), std::future_status::ready);
  EXPECT_EQ(request.get(), ECANCELED);
  EXPECT_TRUE(link.cancel().Cancelled());

  // Both refused calls below must leave this count unchanged: they fail before anything is sent.
  const std::size_t frames = line.FrameCount();
  std::uint16_t length = 10;
  std::array<std::uint8_t, 10> buffer{};
  EXPECT_EQ(
      VoraComInterface(link, handle, Mode(RequestMode::READ), 0, 14, 0, &length, buffer.data()),
      ECANCELED);
  PortHandle port = 0;
  EXPECT_EQ(VoraComOpen(link, TEST_PORT, 9600, &port, 700), ECANCELED);
  EXPECT_EQ(line.FrameCount(), frames);
  EXPECT_EQ(link.InterfaceCount(), 1);

  // Closing still works while cancelled, and after resuming so does opening.
  link.CloseAll();
  EXPECT_EQ(link.InterfaceCount(), 0);
  link.ResumeAll();
  EXPECT_FALSE(link.cancel().Cancelled());
  // The hang and the silence are undone before the next open, which would otherwise block in its
  // first read.
  line.SetReadsHang(false);
  controller.present = true;
  port = 0;
  EXPECT_EQ(VoraComOpen(link, TEST_PORT, 9600, &port, 700), 0);
}

TEST_F(CloseTest, CloseAllEndsEvenWhenClosesFail) {
  PortHandle ports[3] = {0, 0, 0};
  for (PortHandle& port : ports) ASSERT_EQ(VoraComOpen(link, TEST_PORT, 9600, &port, 700), 0);
  EXPECT_EQ(link.InterfaceCount(), 3);
  // A close can fail by an error code or by an exception. Neither may keep CloseAll from reaching
  // the other interfaces or leave a record behind.
  line.FailNext(FakeOp::CLOSE, ErrnoCode(EIO));
  line.SetCloseThrows(true);
  link.CloseAll();
  line.SetCloseThrows(false);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(line.State().open_ports, 0);
}

TEST_F(CloseTest, FailedCloseStillFreesTheInterface) {
  const PortHandle handle = OpenInterface();
  line.FailNext(FakeOp::CLOSE, ErrnoCode(EIO));
  // The error is passed on, yet the handle is spent: a caller can't retry the close, as the next
  // call shows.
  EXPECT_EQ(VoraComClose(link, handle), EIO);
  EXPECT_EQ(link.InterfaceCount(), 0);
  EXPECT_EQ(VoraComClose(link, handle), Code(LinkError::NO_INTERFACE));
}

TEST_F(CloseTest, ConcurrentClosesCloseOnce) {
  const PortHandle handle = OpenInterface();
  std::atomic<int> closed{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) {
    // All four threads race for one handle. Exactly one may get 0; the counters are atomic because
    // the threads share them, and they are read only after the joins.
    closers.emplace_back([&] {
      const std::int32_t result = VoraComClose(link, handle);
      (result == 0 ? closed : refused)++;
    });
  }
  for (std::thread& closer : closers) closer.join();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(link.InterfaceCount(), 0);
}

}  // namespace
}  // namespace kx7
