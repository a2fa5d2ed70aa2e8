// The serial line seam: one open serial device, and the opener that makes one.
//
// Models what the link needs of a serial port: fixed line settings (8N1, no
// flow control, the rate asked for), read and write time-outs of the device's
// time-out block, purging, the RTS and DTR lines, and a wait that another
// thread can cancel. It knows nothing of frames. The POSIX implementation is
// posix_port.h; tests use a scripted fake.
//
// Every failure is a std::error_code: an errno value in the generic category
// (base/report.h's ErrnoCode), compared with std::errc. A cancel is
// std::errc::operation_canceled. Reads and writes give their byte count with
// it, an open the port with it; nothing comes back through a pointer.
//
// Threading: one thread uses a Port at a time, except CancelWait(), which any
// thread may call at any moment; from then on every wait on that port ends at
// once with std::errc::operation_canceled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace kx7 {

class CancelEvent;

// What the far end said about a failure, beyond its error code: a device
// server's own words before it ended the connection (one line of printable
// text, at most FAR_END_WORDS_MAX characters), or the rate it set when asked
// for another. Empty (0) where it said nothing.
struct PortFailureDetail {
  static constexpr std::size_t FAR_END_WORDS_MAX = 200;
  std::string far_end_words;
  std::uint32_t rate_asked = 0;
  std::uint32_t rate_answered = 0;

  [[nodiscard]] bool Empty() const { return far_end_words.empty() && rate_asked == 0; }
};

// The device's time-out block, in milliseconds. A read of n bytes ends after
// read_total_constant + read_total_multiplier * n in all, or as soon as more
// than read_interval passes between two bytes (counted from the first byte;
// 0 = no interval limit). A write of n bytes may take
// write_total_constant + write_total_multiplier * n. A total whose constant
// and multiplier are both 0 sets no total limit; with no limit at all (the
// block as it starts) a read waits for its n bytes, a hang-up or CancelWait().
struct PortTimeouts {
  std::uint32_t read_interval = 0;
  std::uint32_t read_total_multiplier = 0;
  std::uint32_t read_total_constant = 0;
  std::uint32_t write_total_multiplier = 0;
  std::uint32_t write_total_constant = 0;
};

// What a read or a write did: how many bytes went, and the error that ended
// it. No error with fewer bytes than asked for is a time-out.
struct PortIoResult {
  std::size_t bytes = 0;
  std::error_code error;
};

class Port {
 public:
  virtual ~Port() = default;
  Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Raw 8 data bits, no parity, 1 stop bit, no flow control, at `baud`.
  virtual std::error_code Configure(std::int32_t baud) = 0;
  virtual std::error_code SetTimeouts(const PortTimeouts& timeouts) = 0;
  // Drops whatever waits in both directions.
  virtual std::error_code Purge() = 0;
  // Writes up to n bytes within the write time-out; the count tells how many
  // went out (fewer without an error: the time-out passed).
  virtual PortIoResult Write(const std::uint8_t* data, std::size_t n) = 0;
  // Reads up to n bytes within the time-outs into `data`; the count tells how
  // many arrived. Fewer than n bytes without an error is a time-out. A line
  // that is gone (hang-up: std::errc::io_error) is an error, never a busy
  // loop.
  virtual PortIoResult Read(std::uint8_t* data, std::size_t n) = 0;
  // Right after a request is written, before its reply is read: the reads
  // that follow are to start `wait_ms` from now, and `reply_bytes` bytes are
  // expected back (0: not known). A port that knows its line's pace may take
  // the wait into its next read and return true: that read then sleeps, once,
  // until the line can have carried the request and the whole reply, with
  // every time-out of the reads reckoned as if they had started after the
  // wait. The expectation is a hint: a reply of another length, late or cut
  // short, is read as the time-outs say. This default returns false: the
  // caller pauses `wait_ms` itself.
  virtual bool AwaitReply(std::uint32_t wait_ms, std::size_t reply_bytes) {
    static_cast<void>(wait_ms);
    static_cast<void>(reply_bytes);
    return false;
  }
  // Modem lines; a device without them (a pseudo-terminal) is not an error.
  virtual std::error_code SetRts(bool on) = 0;
  virtual std::error_code SetDtr(bool on) = 0;
  virtual std::error_code ClearBreak() = 0;
  virtual std::error_code Close() = 0;
  // Any thread: ends the current and every later wait with
  // std::errc::operation_canceled.
  virtual void CancelWait() = 0;
  // After a failed call: what the far end said about it (a device has no
  // words: empty).
  [[nodiscard]] virtual PortFailureDetail FailureDetail() const { return {}; }
};

// What an open gives back: the port, or the error and what the far end said
// about it (a device opener has nothing to add: empty).
struct PortOpenResult {
  std::error_code error;
  std::unique_ptr<Port> port{};  // set exactly when there is no error
  PortFailureDetail detail{};
};

// Opens a serial device by its path (for example /dev/ttyS0 or /dev/pts/7),
// exclusively.
//
// `cancel` is the opening terminal's cancel event (cancel_event.h): when it
// is thrown an open under way (a connect, a telnet negotiation) ends at once
// with std::errc::operation_canceled, an open asked for while it is thrown
// fails so, and the
// port's own waits end as on CancelWait() for as long as it is thrown. It
// outlives the port. An opener keeps no state of any terminal: many
// terminals share one, from any thread at once.
class PortOpener {
 public:
  virtual ~PortOpener() = default;
  virtual PortOpenResult Open(const std::string& device_path, const CancelEvent& cancel) = 0;
};

}  // namespace kx7
