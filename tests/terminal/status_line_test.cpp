// The status line: the state in words for every link state, the counters
// and images per second while connected, and the stale-data rule, all on
// the fake clock.
#include "terminal/status_line.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "link/link_error.h"
#include "support/fake_clock.h"

namespace kx7 {
namespace {

// A terminal on COM3 (/dev/ttyUSB0), station 2, showing the controller's image.
StatusFacts Connected(std::uint64_t last_reply_ms) {
  StatusFacts facts;
  facts.com_port = 2;
  facts.device = "/dev/ttyUSB0";
  facts.station = 2;
  facts.link.state = LinkState::connected;
  facts.link.rate = 19200;
  facts.link.connections = 1;
  facts.link.terminal_active = true;
  facts.link.image_shown = true;
  facts.line.any_reply = true;
  facts.line.last_reply_ms = last_reply_ms;
  return facts;
}

struct StateCase {
  const char* what;
  LinkState state;
  std::int32_t rate;
  std::error_code failure;
  bool terminal_active;
  std::string text;
  StatusTone tone;
};

TEST(StatusLine, TheStateInWords) {
  const StateCase cases[] = {
      {"opening", LinkState::opening, 9600, {}, true, "opening at 9600 baud", StatusTone::working},
      {"searching",
       LinkState::searching,
       4800,
       {},
       true,
       "searching: trying 4800 baud",
       StatusTone::working},
      {"connected",
       LinkState::connected,
       19200,
       {},
       true,
       "connected at 19200 baud",
       StatusTone::good},
      {"password",
       LinkState::password,
       9600,
       {},
       true,
       "connected at 9600 baud: the controller asks for a password",
       StatusTone::trouble},
      {"silent line", LinkState::offline, 4800, LinkError::no_reply, true,
       "offline: no controller answered", StatusTone::trouble},
      {"refused device", LinkState::offline, 9600, std::error_code(EACCES, std::generic_category()),
       true, "cannot open: Permission denied", StatusTone::trouble},
      {"garbled line", LinkState::offline, 9600, LinkError::bad_reply, true,
       "offline: the controller's replies are malformed", StatusTone::trouble},
      {"setup menu",
       LinkState::offline,
       9600,
       {},
       false,
       "offline: the setup menu has the display",
       StatusTone::trouble},
  };
  for (const StateCase& c : cases) {
    StatusFacts facts = Connected(1000);
    facts.link.state = c.state;
    facts.link.rate = c.rate;
    facts.link.last_failure = c.failure;
    facts.link.terminal_active = c.terminal_active;
    facts.link.image_shown = false;
    StatusTone tone = StatusTone::good;
    EXPECT_EQ(StatusStateText(facts, 1500, &tone), c.text) << c.what;
    EXPECT_EQ(tone, c.tone) << c.what;
  }
}

TEST(StatusLine, ThePortAndTheCountersWhileConnected) {
  FakeClock clock(5000);
  StatusLineMaker maker;
  StatusFacts facts = Connected(clock.NowMs());
  facts.line.retransmissions = 3;
  facts.line.time_outs = 2;
  facts.line.crc_errors = 1;
  facts.link.images = 100;
  StatusLine line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.port, "COM3 = /dev/ttyUSB0, station 2");
  EXPECT_EQ(line.traffic, "- images/s, 3 retransmissions, 2 time-outs, 1 CRC errors")
      << "no rate before a full second is counted";

  clock.Advance(1000);
  facts.link.images = 112;
  facts.line.last_reply_ms = clock.NowMs();
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.traffic, "12.0 images/s, 3 retransmissions, 2 time-outs, 1 CRC errors");
  EXPECT_EQ(line.Text(),
            "COM3 = /dev/ttyUSB0, station 2 | connected at 19200 baud | 12.0 images/s, 3 "
            "retransmissions, 2 time-outs, 1 CRC errors");

  // A new connection counts afresh.
  facts.link.connections = 2;
  clock.Advance(250);
  EXPECT_EQ(maker.Make(facts, clock.NowMs()).traffic.substr(0, 10), "- images/s");
  // Offline: no traffic part.
  facts.link.state = LinkState::offline;
  facts.link.image_shown = false;
  EXPECT_TRUE(maker.Make(facts, clock.NowMs()).traffic.empty());
}

TEST(StatusLine, StaleDataAfterTwoSecondsWithoutAReplyWhileTheImageIsShown) {
  FakeClock clock(10000);
  StatusLineMaker maker;
  StatusFacts facts = Connected(clock.NowMs());

  clock.Advance(STALE_AFTER_MS);
  StatusLine line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::good) << "2 s exactly is not yet stale";
  EXPECT_EQ(line.state, "connected at 19200 baud");

  clock.Advance(1);
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::stale);
  EXPECT_EQ(line.state, "STALE DATA: no reply for 2 s, the display shows the last image received");

  // The failing requests end in a new connection attempt; the image stays.
  clock.Advance(40000);
  facts.link.state = LinkState::searching;
  facts.link.rate = 4800;
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::stale);
  EXPECT_EQ(line.state,
            "STALE DATA: no reply for 42 s, the display shows the last image received; "
            "searching: trying 4800 baud");

  // The connecting screen replaces the image: no longer stale, just offline.
  facts.link.image_shown = false;
  facts.link.state = LinkState::offline;
  facts.link.last_failure = LinkError::no_reply;
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::trouble);
  EXPECT_EQ(line.state, "offline: no controller answered");

  // Connected and replies again.
  facts = Connected(clock.NowMs());
  clock.Advance(100);
  EXPECT_EQ(maker.Make(facts, clock.NowMs()).tone, StatusTone::good);

  // Connected but the setup menu has the display: silent, not stale.
  facts.link.image_shown = false;
  clock.Advance(5000);
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::trouble);
  EXPECT_EQ(line.state, "no reply for 5 s");
}

}  // namespace
}  // namespace kx7
