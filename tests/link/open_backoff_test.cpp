// The pause between failed opens of a network line, on the fake clock: a
// server that fails every open at once is not hammered, a line that answers
// keeps its timing, a device is retried at once.
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/report.h"
#include "link/link_fixture.h"

namespace kx7 {
namespace {

using Sleeps = std::vector<std::uint32_t>;

class OpenBackoffTest : public LinkTest {
 protected:
  // The pauses each of `opens` failing opens of `target` took before it.
  Sleeps PausesOfFailedOpens(const std::string& target, int opens) {
    Sleeps pauses;
    for (int i = 0; i < opens; ++i) {
      clock.ClearSleeps();
      EXPECT_TRUE(link.Open(target, 9600, 700).error);
      const Sleeps sleeps = clock.Sleeps();
      pauses.push_back(sleeps.empty() ? 0 : sleeps.front());
    }
    return pauses;
  }
};

constexpr const char* SERVER = "rfc2217://10.0.0.9:4001";

TEST_F(OpenBackoffTest, FailedNetworkOpensWaitDoublingFrom100MsUpTo500Ms) {
  line.SetOpenError(ErrnoCode(EIO));
  EXPECT_EQ(PausesOfFailedOpens(SERVER, 7), (Sleeps{0, 100, 200, 400, 500, 500, 500}));
}

TEST_F(OpenBackoffTest, AWrongRateAnswerBacksOffToo) {
  Sleeps pauses;
  for (int i = 0; i < 3; ++i) {
    line.FailNext(FakeOp::CONFIGURE, ErrnoCode(EINVAL));
    clock.ClearSleeps();
    EXPECT_TRUE(link.Open(SERVER, 9600, 700).error);
    pauses.push_back(clock.Sleeps().empty() ? 0 : clock.Sleeps().front());
  }
  EXPECT_EQ(pauses, (Sleeps{0, 100, 200}));
}

TEST_F(OpenBackoffTest, ASuccessOrAnotherTargetStartsAgainAndTheOpensTimingStays) {
  line.SetOpenError(ErrnoCode(ECONNRESET));
  ASSERT_EQ(PausesOfFailedOpens(SERVER, 3), (Sleeps{0, 100, 200}));
  // Another target starts from nothing.
  EXPECT_EQ(PausesOfFailedOpens("tcp://10.0.0.9:4002", 2), (Sleeps{0, 100}));
  ASSERT_EQ(PausesOfFailedOpens(SERVER, 2), (Sleeps{0, 100}));

  // The server answers: the pause still due, then the open's own pauses;
  // after a success nothing comes before them.
  line.SetOpenError({});
  for (const std::uint32_t first_pause : {200U, MODEM_SETTLE_MS, MODEM_SETTLE_MS}) {
    clock.ClearSleeps();
    const LinkResult<PortHandle> opened = link.Open(SERVER, 9600, 700);
    ASSERT_FALSE(opened.error);
    const Sleeps answering = clock.Sleeps();
    ASSERT_FALSE(answering.empty());
    EXPECT_EQ(answering.front(), first_pause);
    ASSERT_FALSE(link.Close(opened.value));
  }

  line.SetOpenError(ErrnoCode(EIO));
  EXPECT_EQ(PausesOfFailedOpens(SERVER, 2), (Sleeps{0, 100}));
}

TEST_F(OpenBackoffTest, ADevicePathIsRetriedAtOnce) {
  line.SetOpenError(ErrnoCode(ENOENT));
  EXPECT_EQ(PausesOfFailedOpens(TEST_PORT, 4), (Sleeps{0, 0, 0, 0}));
}

// A raw TCP server that takes the connection and then refuses the line in
// words (they come as the line's data, then the close): the open ends there,
// no other rate is tried, and the words are said once, not at every attempt.
TEST_F(OpenBackoffTest, ARefusalInWordsAfterTheConnectionEndsTheOpenAndIsSaidOnce) {
  PortFailureDetail refused;
  refused.far_end_words = "Port's device already in use";
  line.SetFailureDetail(refused);
  const std::string server = "tcp://10.0.0.9:4002";
  for (int attempt = 0; attempt < 3; ++attempt) {
    line.FailNext(FakeOp::READ, ErrnoCode(EIO));
    const std::size_t opened_before = line.OpenedPaths().size();
    EXPECT_EQ(link.Open(server, 9600, 700).error, std::errc::io_error);
    EXPECT_EQ(line.OpenedPaths().size(), opened_before + 1);  // no rate search
  }
  const std::string text = said.Text();
  EXPECT_NE(text.find("the device server refused the line: \"Port's device already in use\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "said once: " << text;
}

}  // namespace
}  // namespace kx7
