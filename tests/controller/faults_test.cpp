/*
 * Checks that injected line faults repeat for a seed, are caught by the reply decoder and keep to
 * their configured share. Each test sets up a FaultInjector from a FaultConfig and hands it byte
 * buffers, which FaultReply and FaultIncoming change in place while reporting what they did.
 */
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_frames.h"
#include "controller/fault_injector.h"

namespace kx7 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 83 data bytes are the most a reply can carry.
const Bytes REPLY = BuildReplyFrame(REPLY_STATUS_OK, 1, Bytes(83, 0x5A));

std::vector<Bytes> FaultedTraffic(const FaultConfig& config, int replies) {
  FaultInjector faults;
  FaultInit(faults, config);
  std::vector<Bytes> wires;
  for (int i = 0; i < replies; ++i) {
    // A fresh copy each time, since the injector alters the buffer and may shorten it.
    Bytes wire = REPLY;
    FaultReply(faults, &wire);
    wires.push_back(std::move(wire));
    Bytes incoming(9, 0x45);
    FaultIncoming(faults, &incoming);
    wires.push_back(std::move(incoming));
  }
  return wires;
}

TEST(ControllerFaults, SameSeedMakesTheSameFaults) {
  const FaultConfig config{.corrupt_ppm = 300000, .drop_ppm = 20000, .seed = 42};
  const std::vector<Bytes> first = FaultedTraffic(config, 200);
  EXPECT_EQ(FaultedTraffic(config, 200), first);
  FaultConfig other = config;
  other.seed = 43;
  EXPECT_NE(FaultedTraffic(other, 200), first);
}

TEST(ControllerFaults, CorruptedReplyNeverPassesTheTerminalsChecks) {
  FaultInjector faults;
  FaultInit(faults, {.corrupt_ppm = FAULT_PPM_ALL, .seed = 7});
  for (int i = 0; i < 500; ++i) {
    Bytes wire = REPLY;
    const ReplyFaults done = FaultReply(faults, &wire);
    ASSERT_TRUE(done.corrupted);
    ASSERT_LT(done.corrupted_at, REPLY.size());
    ReplyView view;
    EXPECT_FALSE(DecodeReplyFrame(wire, &view)) << "byte " << done.corrupted_at;
  }
}

TEST(ControllerFaults, NoShareNoFaultsAndTheWholeShareEveryByte) {
  FaultInjector none;
  FaultInit(none, {.seed = 1});
  Bytes wire = REPLY;
  EXPECT_FALSE(FaultReply(none, &wire).corrupted);
  EXPECT_EQ(wire, REPLY);

  FaultInjector all;
  FaultInit(all, {.drop_ppm = FAULT_PPM_ALL, .seed = 1});
  // The buffer is still whole here because the injector without faults left it unchanged.
  EXPECT_EQ(FaultReply(all, &wire).lost, REPLY.size());
  EXPECT_TRUE(wire.empty());
}

TEST(ControllerFaults, DropShareHoldsOverManyBytes) {
  FaultInjector faults;
  // The expected loss is 100000 * 0.1 = 10000 bytes. The standard deviation is about 95, so bounds
  // 1000 away leave ample room for another random sequence.
  FaultInit(faults, {.drop_ppm = 100000, .seed = 2024});  // 10 %
  Bytes bytes(100000, 0x11);
  const std::size_t lost = FaultIncoming(faults, &bytes);
  EXPECT_GT(lost, 9000U);
  EXPECT_LT(lost, 11000U);
  EXPECT_EQ(bytes.size(), 100000U - lost);
}

}  // namespace
}  // namespace kx7
