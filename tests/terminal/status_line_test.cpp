// The status line: the state in words for every link state, the counters
// and images per second while connected, and the stale-data rule, all on
// the fake clock.
#include "terminal/status_line.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "link/link_error.h"
#include "support/fake_clock.h"
#include "terminal/terminal.h"

namespace kx7 {
namespace {

// A terminal on COM3 (/dev/ttyUSB0), station 2, showing the controller's image.
StatusFacts Connected(std::uint64_t last_reply_ms) {
  StatusFacts facts;
  // The index counts from 0, so 2 is the port written as COM3 in the expected texts.
  facts.com_port = 2;
  facts.device = "/dev/ttyUSB0";
  facts.station = 2;
  facts.link.state = LinkState::CONNECTED;
  facts.link.rate = 19200;
  // StatusLineMaker watches this count: a new value means a new connection and makes it measure
  // the image rate from scratch.
  facts.link.connections = 1;
  facts.link.terminal_active = true;
  // The stale-data rule needs an image on the display, so tests of plain state words switch this
  // off.
  facts.link.image_shown = true;
  facts.line.any_reply = true;
  facts.line.last_reply_ms = last_reply_ms;
  return facts;
}

// One row of the table below. An empty failure means nothing has gone wrong, and `what` names the
// row when an expectation fails.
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
  // The LinkError values turn into std::error_code by themselves; a bare errno value needs its
  // category, whose message supplies "Permission denied". In the last two rows terminal_active is
  // false and outranks the link state: OFFLINE and CONNECTED give the same sentence.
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
      {"setup menu: the line rests, nothing is wrong",
       LinkState::OFFLINE,
       9600,
       {},
       false,
       "the setup menu holds the display; the terminal connects again when it is left",
       StatusTone::WORKING},
      {"setup menu entered while connected",
       LinkState::CONNECTED,
       9600,
       {},
       false,
       "the setup menu holds the display; the terminal connects again when it is left",
       StatusTone::WORKING},
  };
  for (const StateCase& c : cases) {
    // Built anew for every row, so no field set for one case leaks into the next. The last reply
    // is at 1000 and the text is asked for at 1500, an age of 500 ms.
    StatusFacts facts = Connected(1000);
    facts.link.state = c.state;
    facts.link.rate = c.rate;
    facts.link.last_failure = c.failure;
    facts.link.terminal_active = c.terminal_active;
    facts.link.image_shown = false;
    // Starting from GOOD, a row that expects WORKING or TROUBLE passes only if the call really
    // writes the tone.
    StatusTone tone = StatusTone::GOOD;
    EXPECT_EQ(StatusStateText(facts, 1500, &tone), c.text) << c.what;
    EXPECT_EQ(tone, c.tone) << c.what;
  }
}

TEST(StatusLine, ThePortAndTheCountersWhileConnected) {
  FakeClock clock(5000);
  // One maker serves the whole test because the rate comes from the difference between calls; a
  // fresh maker has no earlier image count and can only show a dash.
  StatusLineMaker maker;
  StatusFacts facts = Connected(clock.NowMs());
  facts.line.retransmissions = 3;
  facts.line.time_outs = 2;
  facts.line.crc_errors = 1;
  // The count is a running total. This first call makes 100 the starting point, so the later rate
  // must not include these images.
  facts.link.images = 100;
  StatusLine line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.port, "COM3 = /dev/ttyUSB0, station 2");
  EXPECT_EQ(line.traffic, "- images/s, 3 retransmissions, 2 time-outs, 1 CRC errors")
      << "no rate before a full second is counted";

  clock.Advance(1000);
  // 12 more images in 1000 ms: (112 - 100) / 1 s gives 12.0 images/s.
  facts.link.images = 112;
  facts.line.last_reply_ms = clock.NowMs();
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.traffic, "12.0 images/s, 3 retransmissions, 2 time-outs, 1 CRC errors");
  EXPECT_EQ(line.Text(),
            "COM3 = /dev/ttyUSB0, station 2 | connected at 19200 baud | 12.0 images/s, 3 "
            "retransmissions, 2 time-outs, 1 CRC errors");

  // A new connection counts afresh.
  facts.link.connections = 2;
  // The rate was already known as 12.0, so the dash can only come from the changed connection
  // count; 250 ms is too short for a new figure.
  clock.Advance(250);
  EXPECT_EQ(maker.Make(facts, clock.NowMs()).traffic.substr(0, 10), "- images/s");
  // Offline: no traffic part.
  facts.link.state = LinkState::OFFLINE;
  facts.link.image_shown = false;
  // The error counters in the facts are still 3, 2 and 1; they are left out because the link is no
  // longer connected.
  EXPECT_TRUE(maker.Make(facts, clock.NowMs()).traffic.empty());
}

TEST(StatusLine, StaleDataAfterTwoSecondsWithoutAReplyWhileTheImageIsShown) {
  FakeClock clock(10000);
  StatusLineMaker maker;
  StatusFacts facts = Connected(clock.NowMs());

  // The last reply stays at 10000 while the clock moves to 12000. The limit itself still counts as
  // fresh: only an age above it is stale.
  clock.Advance(STALE_AFTER_MS);
  StatusLine line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::GOOD) << "2 s exactly is not yet stale";
  EXPECT_EQ(line.state, "connected at 19200 baud");

  // The age is now 2001 ms, and the text gives whole seconds rounded down, hence "2 s". While
  // connected, the warning replaces the state words.
  clock.Advance(1);
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::STALE);
  EXPECT_EQ(line.state, "STALE DATA: no reply for 2 s, the display shows the last image received");

  // The failing requests end in a new connection attempt; the image stays.
  clock.Advance(40000);
  facts.link.state = LinkState::SEARCHING;
  facts.link.rate = 4800;
  // The age is 2001 + 40000 = 42001 ms, shown as 42 s. Outside the connected state, the words for
  // the link follow the warning after a semicolon.
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::STALE);
  EXPECT_EQ(line.state,
            "STALE DATA: no reply for 42 s, the display shows the last image received; "
            "searching: trying 4800 baud");

  // The connecting screen replaces the image: no longer stale, just offline.
  facts.link.image_shown = false;
  facts.link.state = LinkState::OFFLINE;
  facts.link.last_failure = LinkError::NO_REPLY;
  // The reply is as old as before, yet the tone changes from STALE to TROUBLE: without an image
  // there is no old data to warn about.
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::TROUBLE);
  EXPECT_EQ(line.state, "offline: no controller answered");

  // Connected and replies again.
  facts = Connected(clock.NowMs());
  clock.Advance(100);
  EXPECT_EQ(maker.Make(facts, clock.NowMs()).tone, StatusTone::GOOD);

  // Connected but the setup menu has the display: the line rests, so no
  // reply is no trouble, and the counters are not shown.
  facts.link.image_shown = false;
  facts.link.terminal_active = false;
  // The reply is now 28100 ms old and the link still says CONNECTED, so neither the age nor the
  // link state may decide the words here.
  clock.Advance(28000);
  line = maker.Make(facts, clock.NowMs());
  EXPECT_EQ(line.tone, StatusTone::WORKING);
  EXPECT_EQ(line.state,
            "the setup menu holds the display; the terminal connects again when it is left");
  EXPECT_TRUE(line.traffic.empty()) << line.traffic;
}

// A new TerminalStatus and one whose display went back to the menu both have an inactive terminal.
// The report must tell them apart by whether the terminal was ever active.
TEST(StatusLine, TheStartIsNotTheSetupMenu) {
  TerminalStatus status;  // as the core starts: the menu has not handed over yet
  StatusFacts facts;
  facts.link = status.Report();
  StatusTone tone = StatusTone::GOOD;
  EXPECT_EQ(StatusStateText(facts, 0, &tone), "starting");
  EXPECT_EQ(tone, StatusTone::WORKING);
  status.SetTerminalActive(true);
  status.PublishAttempt(LinkState::OPENING, 9600);
  // The facts hold their own copy of the report, so it is fetched again after each change to the
  // status.
  facts.link = status.Report();
  EXPECT_EQ(StatusStateText(facts, 0, &tone), "opening at 9600 baud");
  // Only a hand-back after the start is the setup menu.
  status.SetTerminalActive(false);
  facts.link = status.Report();
  EXPECT_EQ(StatusStateText(facts, 0, &tone),
            "the setup menu holds the display; the terminal connects again when it is left");
}

LineNotice Notice(NoticeKind kind, std::string reason, std::string advice) {
  LineNotice notice;
  notice.kind = kind;
  notice.reason = std::move(reason);
  notice.advice = std::move(advice);
  // Built from the notice's fields, because the parameters have been moved from by now. The reason
  // comes without a final full stop, which is added here; the advice brings its own.
  notice.text = notice.reason + ". " + notice.advice;
  return notice;
}

TEST(StatusLine, AStandingNoticeIsTheStateWithItsFixThroughTheRetries) {
  const LineNotice busy =
      Notice(NoticeKind::CANNOT_OPEN,
             "cannot open /dev/ttyUSB0 (COM3): in use by another program (minicom, process 4711)",
             "Close that program, or pick another port in File > COM...");
  const LineNotice silent =
      Notice(NoticeKind::NO_ANSWER, "no controller answered on /dev/ttyS0 at 9600, 19200 baud",
             "Check the cable, or try the virtual controller with File > Start demo controller.");
  const LineNotice shared =
      Notice(NoticeKind::SHARED, "/dev/ttyUSB0 is also open in minicom, process 4711",
             "That program holds no lock: close it.");
  // `third` is the expected third line: the advice while there is no connection, the counters once
  // there is one. A CANNOT_OPEN notice hides the link's words until it connects, NO_ANSWER adds
  // the retry to its reason, and SHARED is appended to the connected text.
  const struct {
    const char* what;
    LineNotice notice;
    LinkState state;
    std::string text;
    std::string third;
    StatusTone tone;
  } cases[] = {
      {"busy, between attempts", busy, LinkState::OFFLINE, busy.reason, busy.advice,
       StatusTone::TROUBLE},
      {"busy, while the next attempt opens: the same words, no flicker", busy, LinkState::OPENING,
       busy.reason, busy.advice, StatusTone::TROUBLE},
      {"busy, while it searches", busy, LinkState::SEARCHING, busy.reason, busy.advice,
       StatusTone::TROUBLE},
      {"no answer, offline", silent, LinkState::OFFLINE, silent.reason, silent.advice,
       StatusTone::TROUBLE},
      {"no answer, the next attempt under way", silent, LinkState::SEARCHING,
       silent.reason + "; trying again at 19200 baud", silent.advice, StatusTone::TROUBLE},
      {"another reader while connected: the counters stay on the third line", shared,
       LinkState::CONNECTED, "connected at 19200 baud; " + shared.reason,
       "- images/s, 0 retransmissions, 0 time-outs, 0 CRC errors", StatusTone::TROUBLE},
      {"a notice of the past does not hide a connection", busy, LinkState::CONNECTED,
       "connected at 19200 baud", "- images/s, 0 retransmissions, 0 time-outs, 0 CRC errors",
       StatusTone::GOOD},
  };
  for (const auto& c : cases) {
    // A new maker per row has no image history, which is why the connected rows expect a dash for
    // the rate.
    StatusLineMaker maker;
    // The 19200 baud in the expected texts comes from here; the rows change only the state, the
    // image and the notice.
    StatusFacts facts = Connected(1000);
    facts.link.state = c.state;
    facts.link.image_shown = c.state == LinkState::CONNECTED;
    facts.notice = c.notice;
    const StatusLine line = maker.Make(facts, 1500);
    EXPECT_EQ(line.state, c.text) << c.what;
    EXPECT_EQ(line.Third(), c.third) << c.what;
    EXPECT_EQ(line.tone, c.tone) << c.what;
    // The tool tip and the details hold everything, the fix included.
    EXPECT_NE(line.Details().find(line.state), std::string::npos) << c.what;
    EXPECT_NE(line.Details().find(line.Third()), std::string::npos) << c.what;
  }
}

TEST(StatusLine, ARawTcpLineHasTheRateOfTheDeviceServer) {
  StatusFacts facts = Connected(1000);
  facts.device = "tcp://10.0.0.5:4002";
  // The rate in the facts is still 19200, but with rate_known false the texts must not quote it.
  facts.rate_known = LineRateIsSet(facts.device);
  StatusTone tone = StatusTone::WORKING;
  EXPECT_EQ(StatusStateText(facts, 1500, &tone), "connected (rate set by the device server)");
  facts.link.state = LinkState::SEARCHING;
  // With no rate of its own to try, the terminal is described as waiting instead of searching.
  EXPECT_EQ(StatusStateText(facts, 1500, &tone),
            "waiting for the controller (rate set by the device server)");
  facts.link.state = LinkState::PASSWORD;
  EXPECT_EQ(StatusStateText(facts, 1500, &tone),
            "connected (rate set by the device server): the controller asks for a password");
  // Every other line has its rate set by the terminal.
  for (const char* device : {"rfc2217://10.0.0.5:4001", "/dev/ttyUSB0", "COM3"}) {
    // An rfc2217 line also runs over the network, but that protocol lets the client set the baud
    // rate, so being remote does not decide the answer.
    EXPECT_TRUE(LineRateIsSet(device)) << device;
  }
  // The scheme is matched whatever its letter case, and a bracketed IPv6 host makes no difference.
  EXPECT_FALSE(LineRateIsSet("TCP://[::1]:4002"));
}

}  // namespace
}  // namespace kx7
