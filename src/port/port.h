// The serial line seam: one open serial device, and the opener that makes one.
//
// Models what the link needs of a serial port: fixed line settings (8N1, no
// flow control, the rate asked for), read and write time-outs of the device's
// time-out block, purging, the RTS and DTR lines, and a wait that another
// thread can cancel. It knows nothing of frames. The POSIX implementation is
// posix_port.h; tests use a scripted fake.
//
// Threading: one thread uses a Port at a time, except CancelWait(), which any
// thread may call at any moment; from then on every wait on that port ends at
// once with ECANCELED. All results are 0 or an errno number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kx7 {

class CancelEvent;

// The device's time-out block, in milliseconds. A read of n bytes ends after
// read_total_constant + read_total_multiplier * n in all, or as soon as more
// than read_interval passes between two bytes (counted from the first byte;
// 0 = no interval limit). A write of n bytes may take
// write_total_constant + write_total_multiplier * n. A total whose constant
// and multiplier are both 0 sets no total limit; with no limit at all (the
// block as it starts) a read waits for its n bytes, a hang-up or CancelWait().
// What the far end said about a failure, beyond its errno: a device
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

struct PortTimeouts {
  std::uint32_t read_interval = 0;
  std::uint32_t read_total_multiplier = 0;
  std::uint32_t read_total_constant = 0;
  std::uint32_t write_total_multiplier = 0;
  std::uint32_t write_total_constant = 0;
};

class Port {
 public:
  virtual ~Port() = default;
  Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Raw 8 data bits, no parity, 1 stop bit, no flow control, at `baud`.
  virtual int Configure(std::int32_t baud) = 0;
  virtual int SetTimeouts(const PortTimeouts& timeouts) = 0;
  // Drops whatever waits in both directions.
  virtual int Purge() = 0;
  // Writes up to n bytes within the write time-out; *written tells how many
  // went out (fewer with result 0: the time-out passed).
  virtual int Write(const std::uint8_t* data, std::size_t n, std::size_t* written) = 0;
  // Reads up to n bytes within the time-outs; *got tells how many arrived.
  // Fewer than n bytes with result 0 is a time-out. A line that is gone
  // (hang-up, EIO) is an error, never a busy loop.
  virtual int Read(std::uint8_t* data, std::size_t n, std::size_t* got) = 0;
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
  virtual int SetRts(bool on) = 0;
  virtual int SetDtr(bool on) = 0;
  virtual int ClearBreak() = 0;
  virtual int Close() = 0;
  // Any thread: ends the current and every later wait with ECANCELED.
  virtual void CancelWait() = 0;
  // After a failed call: what the far end said about it (a device has no
  // words: empty).
  [[nodiscard]] virtual PortFailureDetail FailureDetail() const { return {}; }
};

// Opens a serial device by its path (for example /dev/ttyS0 or /dev/pts/7),
// exclusively. Result 0 and *out set, or an errno number.
//
// `cancel` is the opening terminal's cancel event (cancel_event.h): when it
// is thrown an open under way (a connect, a telnet negotiation) ends at once
// with ECANCELED, an open asked for while it is thrown fails so, and the
// port's own waits end as on CancelWait() for as long as it is thrown. It
// outlives the port. An opener keeps no state of any terminal: many
// terminals share one, from any thread at once.
class PortOpener {
 public:
  virtual ~PortOpener() = default;
  virtual int Open(const std::string& device_path, const CancelEvent& cancel,
                   std::unique_ptr<Port>* out) = 0;
  // Open(), and after a failure what the far end said about it (*detail is
  // cleared first; a device opener has nothing to add).
  virtual int OpenWithDetail(const std::string& device_path, const CancelEvent& cancel,
                             std::unique_ptr<Port>* out, PortFailureDetail* detail) {
    *detail = {};
    return Open(device_path, cancel, out);
  }
};

}  // namespace kx7
