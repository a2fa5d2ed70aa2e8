// What the terminal has told the user about its line, kept where the front
// ends can show it.
//
// Standard error is not where a user of the desktop menu looks, so every
// message about the line (a port that cannot be opened and why, a device
// that went away or is back, no controller answering at any rate, another
// program reading the same device) is said once on standard error as before
// and also kept here: the one notice that stands now (its reason and the fix
// in words, both whole) and the last lines said, newest last. A notice stands
// until its condition ends (an open succeeds, a controller answers); the
// status line and kx7-term's message line read it.
//
// The fix names the front end's own way to change the port or to try the
// virtual controller (FrontEndWords): the window's menu items, or kx7-term's
// command line. It does not decide when to speak: the reporters of the link
// (port_messages.h, device_presence.h) and of the connection attempt do.
//
// Threading: any thread; one lock, never held while writing the line.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "base/report.h"

namespace kx7 {

// How a front end lets its user act: each a phrase that ends a sentence.
struct FrontEndWords {
  // Another device for the terminal.
  std::string change_port = "pick another port in File > COM...";
  // The virtual controller instead of a real one.
  std::string try_demo = "try the virtual controller with File > Start demo controller";
};

// The words kx7-term uses (it has no menus: the command line names the line).
FrontEndWords TextFrontEndWords();

enum class NoticeKind : std::uint8_t {
  NONE,
  CANNOT_OPEN,  // the port does not open (permission, missing, busy, network)
  DEVICE_AWAY,  // a device that was open went away; waiting for it
  NO_ANSWER,    // the port opened at every rate, but no controller answered
  SHARED,       // open, but another program holds the device too (without a lock)
};

struct LineNotice {
  NoticeKind kind = NoticeKind::NONE;
  std::string reason;  // "cannot open /dev/ttyUSB0 (COM1): Permission denied"
  std::string advice;  // what to do, whole sentences; may be empty
  std::string text;    // the line standard error got
  // Counts the notices said; a front end sees a new one by a new number.
  std::uint64_t serial = 0;
};

// One line said, for a message line or a log.
struct SaidLine {
  std::uint64_t serial = 0;
  std::string text;
};

class LineNotices {
 public:
  // `reporter` speaks for the terminal (base/report.h).
  explicit LineNotices(Reporter reporter = {}, FrontEndWords words = {})
      : reporter_(std::move(reporter)), words_(std::move(words)) {}

  // Set by the front end before the terminal starts.
  void SetWords(FrontEndWords words);
  [[nodiscard]] FrontEndWords Words() const;

  // Says `notice.text` (the reporter's line) and makes it the standing notice.
  void Say(LineNotice notice);
  // A line that stands for nothing ("the device ... is back"): said and kept
  // in the recent lines; the standing notice of `ends` (if any) goes.
  void SayPassing(const std::string& text, NoticeKind ends);
  // The condition of `kind` is over: a standing notice of that kind goes.
  void End(NoticeKind kind);

  [[nodiscard]] LineNotice Current() const;
  // The lines said, oldest first, at most RECENT_LINES.
  [[nodiscard]] std::vector<SaidLine> Recent() const;

  static constexpr std::size_t RECENT_LINES = 20;

 private:
  void KeepLocked(const std::string& text);

  const Reporter reporter_;
  mutable std::mutex lock_;
  FrontEndWords words_;          // under lock_
  LineNotice current_;           // under lock_
  std::deque<SaidLine> recent_;  // under lock_
  std::uint64_t serial_ = 0;     // under lock_
};

// The first letter made a capital: a phrase used to start a sentence.
std::string Sentence(std::string phrase);
// The text with a full stop at its end, unless it has one ("File > COM...").
std::string WithFullStop(std::string text);

}  // namespace kx7
