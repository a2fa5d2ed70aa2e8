// The status line: the link's state in words, for the window's status bar
// and any other front end.
//
// Models what a user must be able to read off the line at a glance: which
// port (COMn and the device or network target it stands for), the state
// (opening, searching at a rate, connected, the controller asks for a
// password, offline and why), the traffic while connected (images per
// second, retransmissions, time-outs and CRC errors since the connection),
// and stale data: once no valid reply has come for more than
// STALE_AFTER_MS while the display shows the controller's image, the line
// says so (StatusTone::STALE) until replies come again. A notice the
// terminal said about its line (port/line_notice.h: a port that does not
// open, a device away, no controller at any rate, another program on the
// device) stands in the state with its fix on the third line, and stays
// there through the retries, so the line does not flicker between the
// reason and "opening". The setup menu holding the display and the start
// before the first hand-over are said as such, never as a silent line. On
// a raw TCP line nothing sets the rate: the state says the device server
// sets it. It reads nothing itself: the facts and the time are passed in, so
// every rule runs on a test's clock.
//
// Threading: a StatusLineMaker keeps the images-per-second sample; one
// thread (the front end's) uses it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link/frame_tap.h"
#include "panel/terminal_status.h"
#include "port/line_notice.h"

namespace kx7 {

// No valid reply for longer than this while the image is shown: stale.
inline constexpr std::uint64_t STALE_AFTER_MS = 2000;
// Images per second are counted over at least this long.
inline constexpr std::uint64_t IMAGE_RATE_WINDOW_MS = 1000;

// What a status line is made from (Terminal::StatusFacts() gathers it).
struct StatusFacts {
  LinkReport link;
  LineCounts line;
  std::uint8_t com_port = 0;  // 0 for COM1
  std::string device;         // what the port stands for
  std::uint8_t station = 0;
  // False on a line whose rate the terminal cannot set (raw TCP).
  bool rate_known = true;
  LineNotice notice;  // the link's standing notice, kind NONE for none
};

enum class StatusTone : std::uint8_t {
  GOOD,     // connected, replies coming
  WORKING,  // opening, searching
  TROUBLE,  // offline, password, no reply for a while
  STALE,    // the display shows an image that is no longer current
};

struct StatusLine {
  std::string port;     // "COM1 = /dev/ttyUSB0, station 0"
  std::string state;    // "connected at 19200 baud", "STALE DATA: no reply for 5 s ..."
  std::string traffic;  // while connected: "11.8 images/s, 0 retransmissions, ..."
  std::string advice;   // what to do about the state's notice, whole sentences
  StatusTone tone = StatusTone::WORKING;
  // The whole line: the three parts joined by " | ", empty parts left out.
  [[nodiscard]] std::string Text() const;
  // The third line shown: the traffic while there is any, else the advice.
  [[nodiscard]] const std::string& Third() const { return traffic.empty() ? advice : traffic; }
  // Everything, one part a line: for a tool tip and a details pane.
  [[nodiscard]] std::string Details() const;
};

class StatusLineMaker {
 public:
  StatusLine Make(const StatusFacts& facts, std::uint64_t now_ms);

 private:
  std::uint32_t connection_ = 0;  // the connection the sample belongs to
  bool sampled_ = false;
  std::uint64_t sample_ms_ = 0;
  std::uint64_t sample_images_ = 0;
  double images_per_second_ = -1;  // negative: not measured yet
};

// The message line: "last message: " and the newest line said about the
// line, unless the state already says it (a standing notice shows its reason
// there); empty for none.
std::string MessageLine(const StatusLine& line, const std::vector<SaidLine>& said);

// The state part alone (no images per second).
std::string StatusStateText(const StatusFacts& facts, std::uint64_t now_ms, StatusTone* tone);

}  // namespace kx7
