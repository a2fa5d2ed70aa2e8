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
  facts.link.state = LinkState::CONNECTED;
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
      {"opening", LinkState::OPENING, 9600, {}, true, "opening at 9600 baud", StatusTone::WORKING},
      {"searching",
       LinkState::SEARCHING,
       4800,
       {},
       true,
       "searching: trying 4800 baud",
       StatusTone::WORKING},
      {"connected",
       LinkState::CONNECTED,
       19200,
       {},
       true,
       "connected at 19200 baud",
       StatusTone::GOOD},
      {"password",
       LinkState::PASSWORD,
       9600,
       {},
       true,
       "connected at 9600 baud: the controller asks for a password",
       StatusTone::TROUBLE},
      {"silent line", LinkState::OFFLINE, 4800, LinkError::NO_REPLY, true,
       "offline: no controller answered", StatusTone::TROUBLE},
      {"refused device", LinkState::OFFLINE, 9600, std::error_code(EACCES, std::generic_category()),
       true, "cannot open: Permission denied", StatusTone::TROUBLE},
      {"garbled line", LinkState::OFFLINE, 9600, LinkError::BAD_REPLY, true,
       "offline: the controller's replies are malformed", StatusTone::TROUBLE},
      {"setup menu",
       LinkState::OFFLINE,
       9600,
       {},
       false,
       "offline: the setup menu has the display",
       StatusTone::TROUBLE},
  };
  for (const StateCase& c : cases) {
    StatusFacts facts = Connected(1000);
    facts.link.state = c.state;
    facts.link.rate = c.rate;
    facts.link.last_failure = c.failure;
    facts.link.terminal_active = c.terminal_active;
    facts.link.image_shown = false;
    StatusTone tone = StatusTone::GOOD;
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
  facts.link.state = LinkState::OFFLINE;
  facts.link.image_shown = false;
  EXPECT_TRUE(maker.Make(facts, clock.NowMs()).traffic.empty());
}

TEST(StatusLine, StaleDataAfterTwoSecondsWithoutAReplyWhileTheImageIsShown) {
  FakeClock clock(10000);
  StatusLineMaker maker;
  StatusFacts facts = Connected(clock.NowMs());

  clock.Advance(STALE_AFTER_MS);
  StatusLine line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::GOOD) << "2 s exactly is not yet stale";
  EXPECT_EQ(line.state, "connected at 19200 baud");

  clock.Advance(1);
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::STALE);
  EXPECT_EQ(line.state, "STALE DATA: no reply for 2 s, the display shows the last image received");

  // The failing requests end in a new connection attempt; the image stays.
  clock.Advance(40000);
  facts.link.state = LinkState::SEARCHING;
  facts.link.rate = 4800;
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::STALE);
  EXPECT_EQ(line.state,
            "STALE DATA: no reply for 42 s, the display shows the last image received; "
            "searching: trying 4800 baud");

  // The connecting screen replaces the image: no longer stale, just offline.
  facts.link.image_shown = false;
  facts.link.state = LinkState::OFFLINE;
  facts.link.last_failure = LinkError::NO_REPLY;
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::TROUBLE);
  EXPECT_EQ(line.state, "offline: no controller answered");

  // Connected and replies again.
  facts = Connected(clock.NowMs());
  clock.Advance(100);
  EXPECT_EQ(maker.Make(facts, clock.NowMs()).tone, StatusTone::GOOD);

  // Connected but the setup menu has the display: silent, not stale.
  facts.link.image_shown = false;
  clock.Advance(5000);
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::TROUBLE);
  EXPECT_EQ(line.state, "no reply for 5 s");
}

}  // namespace
}  // namespace kx7
