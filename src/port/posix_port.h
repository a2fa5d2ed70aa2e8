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
// anything touches it.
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
// to send them, well inside any reply time-out. Close() puts back the line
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

#include "base/cancel_event.h"
#include "base/unique_fd.h"
#include "port/port.h"

namespace kx7 {

// How a read waits for the bytes it still needs: sleeping their line time
// (the program's way), or waking for every byte as it comes (kept as the
// baseline of the benchmarks that measure the difference).
enum class ReadWaking : std::uint8_t { PER_FRAME, PER_BYTE };

class PosixPort final : public Port {
 public:
  // `device`: an open terminal descriptor that holds the flock and TIOCEXCL;
  // `cancel_event`: an eventfd that nothing has signalled yet;
  // `terminal_cancel`: the opening terminal's cancel event, which ends every
  // wait while it is thrown (null: none). The opener makes them; tests need no
  // other way in.
  PosixPort(UniqueFd device, UniqueFd cancel_event, ReadWaking waking = ReadWaking::PER_FRAME,
            const CancelEvent* terminal_cancel = nullptr);
  ~PosixPort() override;

  // A rate of BAUD_RATES (baud_rates.h: 1200 to 115200); any other is
  // EINVAL. Else the errno of tcgetattr() or tcsetattr(); a driver that keeps
  // other settings than asked for: EINVAL.
  int Configure(std::int32_t baud) override;
  int SetTimeouts(const PortTimeouts& timeouts) override;
  int Purge() override;
  int Write(const std::uint8_t* data, std::size_t n, std::size_t* written) override;
  int Read(std::uint8_t* data, std::size_t n, std::size_t* got) override;
  int SetRts(bool on) override;
  int SetDtr(bool on) override;
  int ClearBreak() override;
  // Restores the settings of the open, gives up the exclusive claim and
  // closes the device; again: 0. After it
  // every other operation answers EBADF.
  int Close() override;
  void CancelWait() override;

 private:
  int SetModemLine(int line, bool on);
  // CancelWait() came, or the terminal's cancel event is thrown.
  [[nodiscard]] bool CancelThrown() const;
  // Waits until the device is ready for `events`, the deadline passes
  // (ETIMEDOUT), CancelWait() comes (ECANCELED) or the line is gone (EIO).
  int WaitForDevice(short events, std::chrono::steady_clock::time_point deadline);
  // Bytes wait to be read (a look, no wait).
  [[nodiscard]] bool InputWaiting() const;
  // Sleeps until `until` unless CancelWait() comes (ECANCELED).
  int PauseUntil(std::chrono::steady_clock::time_point until);
  [[nodiscard]] std::chrono::steady_clock::time_point LastByteSeen(
      std::optional<std::chrono::steady_clock::time_point> paused_since, std::size_t received,
      std::chrono::steady_clock::time_point now) const;

  UniqueFd device_;
  UniqueFd cancel_event_;  // lives until the object goes: CancelWait() may race Close()
  std::atomic<bool> cancelled_{false};
  const CancelEvent* terminal_cancel_;
  PortTimeouts timeouts_{};
  std::int32_t line_baud_ = 0;  // the rate Configure() set; 0 before
  ReadWaking waking_;
  termios opening_settings_{};
  bool have_opening_settings_ = false;
};

class PosixPortOpener final : public PortOpener {
 public:
  explicit PosixPortOpener(ReadWaking waking = ReadWaking::PER_FRAME) : waking_(waking) {}
  // 0 and *out set, or the errno of the failing step (ENOENT, EACCES, EBUSY,
  // EWOULDBLOCK, ENOTTY, ...). A failed open leaves the other holder's claim
  // on the device as it was.
  int Open(const std::string& device_path, const CancelEvent& cancel,
           std::unique_ptr<Port>* out) override;

 private:
  ReadWaking waking_;
};

}  // namespace kx7
