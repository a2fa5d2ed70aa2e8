// What the user is told about a device that goes away and comes back, for
// sequences of open outcomes.
#include "port/device_presence.h"

#include <cerrno>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/report.h"
#include "support/report_capture.h"

namespace kx7 {
namespace {

// One attempt to open a device: the path tried, its outcome, where an empty code means success,
// and the expected answer.
struct Open {
  std::string path;
  std::error_code error;
  // True only for a failure that the "went away" message covers, including repeats that print
  // nothing. A successful open answers false even when it prints "is back".
  bool said_here;  // what NoteOpen answers
};

TEST(DevicePresenceTest, SaysOncePerChangeWhatHappenedToTheDevice) {
  const std::string usb = "/dev/serial/by-id/usb-FTDI_A1-if00-port0";
  const std::string away = "kx7sim: the device " + usb + " went away; waiting for it to come back";
  const std::string back = "kx7sim: the device " + usb + " is back";
  struct Case {
    const char* name;
    std::vector<Open> opens;
    std::vector<std::string> lines;
  };
  // ENOENT, ENODEV and ENXIO count as a missing device, but only after the same path has been
  // opened once. EBUSY and EACCES do not. An EACCES in between does not end the absence either, so
  // the next success still says "is back".
  const Case cases[] = {
      {"pulled, several attempts, plugged in again",
       {{usb, {}, false},
        {usb, ErrnoCode(ENOENT), true},
        {usb, ErrnoCode(ENOENT), true},
        {usb, ErrnoCode(ENODEV), true},
        {usb, {}, false},
        {usb, {}, false}},
       {away, back}},
      {"pulled twice: said each time",
       {{usb, {}, false},
        {usb, ErrnoCode(ENOENT), true},
        {usb, {}, false},
        {usb, ErrnoCode(ENXIO), true},
        {usb, {}, false}},
       {away, back, away, back}},
      {"back, but not ours yet (udev sets the group late): left to the open messages",
       {{usb, {}, false},
        {usb, ErrnoCode(ENOENT), true},
        {usb, ErrnoCode(EACCES), false},
        {usb, {}, false}},
       {away, back}},
      {"never there: the open message says so, not this",
       {{usb, ErrnoCode(ENOENT), false}, {usb, ErrnoCode(ENOENT), false}},
       {}},
      {"another device chosen meanwhile: nothing comes back",
       {{usb, {}, false},
        {usb, ErrnoCode(ENOENT), true},
        {"/dev/ttyS0", {}, false},
        {usb, ErrnoCode(ENOENT), false}},
       {away}},
      {"a busy device is not a missing one",
       {{usb, {}, false}, {usb, ErrnoCode(EBUSY), false}},
       {}},
      {"a network target is no device",
       {{"tcp://10.0.0.5:4001", {}, false}, {"tcp://10.0.0.5:4001", ErrnoCode(ENOENT), false}},
       {}},
  };
  for (const Case& c : cases) {
    // Each case gets its own capture, notices and reporter, since the reporter remembers the
    // device from one open to the next. They are declared in the order in which each is built on
    // the one before.
    test::ReportCapture said;
    LineNotices notices(said.Voice());
    DevicePresenceReporter presence(notices);
    for (std::size_t i = 0; i < c.opens.size(); ++i) {
      const Open& open = c.opens[i];
      EXPECT_EQ(presence.NoteOpen(open.path, open.error), open.said_here)
          << c.name << ", open " << i;
    }
    // The answers were checked open by open; the printed lines are compared as a whole, so an
    // extra or repeated line fails as well.
    std::vector<std::string> lines;
    std::istringstream text(said.Text());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

TEST(DevicePresenceTest, AwayStandsAsTheNoticeUntilTheDeviceIsBack) {
  test::ReportCapture said;
  LineNotices notices(said.Voice());
  DevicePresenceReporter presence(notices);
  const std::string usb = "/dev/ttyUSB0";
  presence.NoteOpen(usb, {});
  presence.NoteOpen(usb, ErrnoCode(ENOENT));
  // A copy, kept to compare its serial number after the next failure.
  const LineNotice away = notices.Current();
  EXPECT_EQ(away.kind, NoticeKind::DEVICE_AWAY);
  EXPECT_EQ(away.reason, "the device /dev/ttyUSB0 went away");
  EXPECT_EQ(away.advice,
            "Waiting for it to come back: plug it in again, or pick another port in File > COM...");
  presence.NoteOpen(usb, ErrnoCode(ENOENT));
  // The same serial number shows that the repeated failure did not raise a second notice.
  EXPECT_EQ(notices.Current().serial, away.serial);
  presence.NoteOpen(usb, {});
  // The device's return withdraws the standing notice; no new one takes its place.
  EXPECT_EQ(notices.Current().kind, NoticeKind::NONE);
  const std::vector<SaidLine> recent = notices.Recent();
  // Three outcomes followed the first open, but the repeated failure added no line, so two remain.
  // These texts lack the program name that the printed lines start with.
  ASSERT_EQ(recent.size(), 2U);
  EXPECT_EQ(recent[0].text, "the device /dev/ttyUSB0 went away; waiting for it to come back");
  EXPECT_EQ(recent[1].text, "the device /dev/ttyUSB0 is back");
  // Later lines get higher serial numbers, so a reader can tell which ones are new.
  EXPECT_LT(recent[0].serial, recent[1].serial);
}

}  // namespace
}  // namespace kx7
