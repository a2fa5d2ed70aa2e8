// The serial line on Linux: a termios device (a UART, a USB adapter, a
// pseudo-terminal) behind the Port seam.
//
// PosixPortOpener opens a device exclusively: O_NOCTTY so the device never
// becomes the program's controlling terminal, O_NONBLOCK so the open never
// waits for a carrier and every wait goes through poll(), TIOCEXCL so other
// users' opens fail with EBUSY, and flock() so that even root's second open
// fails (with EWOULDBLOCK; TIOCEXCL does not stop root). A path that is not a
// terminal is refused with ENOTTY, and a terminal that is the controlling
// terminal of a shell or program (terminal_in_use.h) with EBUSY, before
// anything touches it. These are the errno values of the error codes the port
// gives back (generic category, compared with std::errc).
//
// PosixPort keeps the line raw 8N1 with CLOCAL and CREAD and without any flow
// control, so every byte value passes both ways unchanged. Reads and writes
// keep the time-out block of PortTimeouts on the monotonic clock; the wait is
// a poll() on the device and on an eventfd, which CancelWait() signals. A
// hang-up, a line error or a read of 0 bytes after the device reported data
// means the line is gone: EIO, never a busy loop. A read that has some of
// its bytes does not wake for every further one: it sleeps, once, the time the line
// needs to carry the rest but one byte at the configured rate, then takes what came, so a
// frame costs a few wake-ups whatever its length. The pause never reaches past
// a deadline, and the interval limit counts from when the line delivered the
// last byte seen, so every time-out ends when it did with a wake per byte. A write is done when the
// driver has taken the bytes; at 9600 baud the line needs about 1 ms a byte
// to send them, well inside any reply time-out.
//
// After AwaitReply (in PER_REPLY) the port knows when the reply's last byte
// is due: the request's line time from the moment it was written, then the
// reply's. The next read sleeps until then, once, and finds the reply
// whole. Every time-out stays where it was: the reads' total limits count
// from the moment they would have started after the reply wait (the first at
// the end of the wait, each next one when the line delivered the last byte
// of the one before), and the bytes found after the sleep count as delivered
// at the line's pace from the end of the request, so the interval limit of a
// reply cut short ends when it would have with a wake per byte. A reply that
// is late is waited for as before. Close() puts back the line
// settings the device had when it was opened and gives the exclusive claim
// up, so the next open (the baud-rate search reopens) succeeds.
//
// It does not resolve port names (port_names.h), pause, or speak frames.
//
// Threading: one thread at a time uses a PosixPort; CancelWait() may come from
// any thread while the port object lives, also during or after Close().
#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/cancel_event.h"
#include "base/unique_fd.h"
#include "port/port.h"
#include "port/port_deadline.h"

namespace kx7 {

// How a read waits for the bytes it still needs. PER_REPLY (the program's
// way): after AwaitReply, the first read sleeps once until the request and
// the reply it announced can have crossed the line, as a UART's receive
// threshold would wake it, and otherwise as PER_FRAME. PER_FRAME: a read
// that has some of its bytes sleeps the line time of the rest. PER_BYTE: a
// read wakes for every byte as it comes. The last two are kept as the
// baselines of the benchmarks that measure the difference.
enum class ReadWaking : std::uint8_t { PER_REPLY, PER_FRAME, PER_BYTE };

class PosixPort final : public Port {
 public:
  // `device`: an open terminal descriptor that holds the flock and TIOCEXCL;
  // `cancel_event`: an eventfd that nothing has signalled yet;
  // `terminal_cancel`: the opening terminal's cancel event, which ends every
  // wait while it is thrown (null: none). The opener makes them; tests need no
  // other way in.
  PosixPort(UniqueFd device, UniqueFd cancel_event, ReadWaking waking = ReadWaking::PER_REPLY,
            const CancelEvent* terminal_cancel = nullptr);
  ~PosixPort() override;

  // A rate of BAUD_RATES (baud_rates.h: 1200 to 115200); any other is
  // EINVAL. Else the errno of tcgetattr() or tcsetattr(); a driver that keeps
  // other settings than asked for: EINVAL.
  std::error_code Configure(std::int32_t baud) override;
  std::error_code SetTimeouts(const PortTimeouts& timeouts) override;
  std::error_code Purge() override;
  PortIoResult Write(const std::uint8_t* data, std::size_t n) override;
  PortIoResult Read(std::uint8_t* data, std::size_t n) override;
  bool AwaitReply(std::uint32_t wait_ms, std::size_t reply_bytes) override;
  std::error_code SetRts(bool on) override;
  std::error_code SetDtr(bool on) override;
  std::error_code ClearBreak() override;
  // Restores the settings of the open, gives up the exclusive claim and
  // closes the device; again: no error. After it every other operation
  // answers EBADF.
  std::error_code Close() override;
  void CancelWait() override;

 private:
  std::error_code SetModemLine(int line, bool on);
  // CancelWait() came, or the terminal's cancel event is thrown.
  [[nodiscard]] bool CancelThrown() const;
  // Waits until the device is ready for `events`, the deadline passes
  // (ETIMEDOUT), CancelWait() comes (ECANCELED) or the line is gone (EIO).
  std::error_code WaitForDevice(short events, std::chrono::steady_clock::time_point deadline);
  // Bytes wait to be read (a look, no wait).
  [[nodiscard]] bool InputWaiting() const;
  // Sleeps until `until` unless CancelWait() comes (ECANCELED).
  std::error_code PauseUntil(std::chrono::steady_clock::time_point until);
  [[nodiscard]] std::chrono::steady_clock::time_point LastByteSeen(
      std::optional<std::chrono::steady_clock::time_point> paused_since, std::size_t received,
      std::chrono::steady_clock::time_point now) const;

  // What AwaitReply announced, until the next write or purge.
  struct ReplyPlan {
    Deadline reads_from;    // the next read's time-outs count from here
    Deadline due;           // the reply's last byte can be here
    Deadline request_done;  // the request's last byte left
    bool slept = false;     // a read has slept towards `due`
    // Bytes taken since the sleep without a wait on the device: they came
    // at the line's pace from request_done.
    bool backlog = false;
    std::size_t backlog_bytes = 0;
  };

  UniqueFd device_;
  UniqueFd cancel_event_;  // lives until the object goes: CancelWait() may race Close()
  UniqueFd pause_timer_;   // made at the first pause
  std::atomic<bool> cancelled_{false};
  const CancelEvent* terminal_cancel_;
  PortTimeouts timeouts_{};
  std::int32_t line_baud_ = 0;  // the rate Configure() set; 0 before
  ReadWaking waking_;
  Deadline last_write_{};  // when the last write began
  std::size_t last_write_bytes_ = 0;
  std::optional<ReplyPlan> reply_plan_;
  termios opening_settings_{};
  bool have_opening_settings_ = false;
};

class PosixPortOpener final : public PortOpener {
 public:
  explicit PosixPortOpener(ReadWaking waking = ReadWaking::PER_REPLY) : waking_(waking) {}
  // The port, or the errno of the failing step (ENOENT, EACCES, EBUSY,
  // EWOULDBLOCK, ENOTTY, ...). A failed open leaves the other holder's claim
  // on the device as it was.
  PortOpenResult Open(const std::string& device_path, const CancelEvent& cancel) override;

 private:
  ReadWaking waking_;
};

}  // namespace kx7
