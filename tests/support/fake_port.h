// A serial line for tests: FakeLine is the wire with a scriptable device at
// its far end, FakePortOpener opens FakePorts onto it.
//
// Every port the link opens through the opener is a FakePort on the same
// FakeLine, so a controller keeps its state while the link closes and
// reopens ports (the baud-rate search). The line records every frame the
// link writes (bytes, fake time, the rate of the port that wrote it) and a
// journal of every port call ("open /dev/ttyS0", "configure 9600",
// "clear break", "rts 1", "dtr 0", "timeouts 700 4 700 4 2000", "purge",
// "write 9", "read 2", "cancel", "close"), so tests can check order as well
// as content.
//
// How to script the far end. Each frame written is answered, in this order:
//   1. by the next scripted reply, if any: QueueReply(bytes) sends exactly
//      those bytes (a good reply from MakeReply(), a short or garbled one,
//      or {} for silence);
//   2. else by the controller handler set with SetController(): a function
//      (WrittenFrame) -> bytes, for example FakeController::Handler() from
//      fake_controller.h, which answers the type query, the rate query and
//      change, reads in segments and writes, and hears only at its rate;
//   3. else not at all: the line is silent.
// What the far end sends waits in the line until the link reads or purges
// it. A read that finds fewer bytes than it asks for ends on the fake clock
// as the port's time-outs say: with nothing there after read_total_constant
// + read_total_multiplier * n ms, after some bytes after read_interval ms.
// SetReadsHang(true) makes such a read block in real time instead, until
// the port's CancelWait() (a close or shut-down from another thread).
// FailNext(op, error) makes the next call of that kind fail with that code; SetShortWrite(),
// SetCloseThrows() and SetOpenError() cover the remaining failures.
// AwaitReply() leaves the pause to the link, as a port without a line pace
// does; the reply lengths announced to it are kept apart from the journal
// (AnnouncedReplies()).
//
// Threading: every member may be called from any thread; the handler runs
// on the thread that writes, without the line's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "port/port.h"
#include "support/fake_clock.h"

namespace kx7 {

// One frame the link wrote.
struct WrittenFrame {
  std::vector<std::uint8_t> bytes;
  std::uint64_t time_ms = 0;  // fake time of the write
  std::int32_t baud = 0;      // rate of the port that wrote it
};

// The far end's answer to one frame: the bytes it sends back ({} = silent).
using ControllerHandler = std::function<std::vector<std::uint8_t>(const WrittenFrame& frame)>;

enum class FakeOp { OPEN, CONFIGURE, SET_TIMEOUTS, PURGE, WRITE, READ, SET_RTS, SET_DTR, CLOSE };

// The modem lines and settings of the port opened last.
struct FakeLineState {
  bool rts = false;
  bool dtr = false;
  std::int32_t baud = 0;
  PortTimeouts timeouts;
  int open_ports = 0;  // FakePorts open now
};

class FakeLine {
 public:
  explicit FakeLine(FakeClock& clock) : clock_(clock) {}
  FakeLine(const FakeLine&) = delete;
  FakeLine& operator=(const FakeLine&) = delete;

  // The far end.
  void SetController(ControllerHandler handler);
  void QueueReply(std::vector<std::uint8_t> bytes);
  void QueueSilence(int frames);
  // Bytes that arrive unasked (noise); a purge drops them.
  void Inject(const std::vector<std::uint8_t>& bytes);

  // Failures.
  void FailNext(FakeOp op, std::error_code error);
  void SetOpenError(std::error_code error);   // every open fails (none: none fails)
  void SetShortWrite(std::size_t max_bytes);  // writes take at most this many
  void SetCloseThrows(bool throws);
  void SetReadsHang(bool hang);
  // What every port of the line tells as the far end's words after a failure.
  void SetFailureDetail(PortFailureDetail detail);
  // True once a read blocks (SetReadsHang), waiting at most `limit`.
  bool WaitUntilReadHangs(std::chrono::milliseconds limit);

  // What happened.
  std::vector<WrittenFrame> Frames() const;
  std::size_t FrameCount() const;
  void ClearFrames();
  std::vector<std::string> Journal() const;
  void ClearJournal();
  FakeLineState State() const;
  std::vector<std::string> OpenedPaths() const;
  // The reply lengths the link announced, one per request, in order (0: the
  // link did not know it).
  std::vector<std::size_t> AnnouncedReplies() const;
  // Off: neither frames nor the journal are kept (long runs such as benchmarks).
  void SetRecording(bool on);

 private:
  friend class FakePort;
  friend class FakePortOpener;

  std::error_code TakeFailure(FakeOp op);  // with mutex_ held
  void Note(std::string entry);            // with mutex_ held

  FakeClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable read_hangs_;
  ControllerHandler handler_;
  std::deque<std::vector<std::uint8_t>> scripted_;
  std::deque<std::uint8_t> incoming_;
  std::map<FakeOp, std::error_code> failures_;
  std::error_code open_error_;
  std::size_t short_write_ = SIZE_MAX;
  bool close_throws_ = false;
  bool reads_hang_ = false;
  PortFailureDetail failure_detail_;
  bool recording_ = true;
  int hanging_reads_ = 0;
  std::vector<WrittenFrame> frames_;
  std::vector<std::string> journal_;
  std::vector<std::string> opened_paths_;
  std::vector<std::size_t> announced_replies_;
  FakeLineState state_;
};

class FakePort final : public Port {
 public:
  explicit FakePort(FakeLine& line) : line_(line) {}
  ~FakePort() override;

  std::error_code Configure(std::int32_t baud) override;
  std::error_code SetTimeouts(const PortTimeouts& timeouts) override;
  std::error_code Purge() override;
  PortIoResult Write(const std::uint8_t* data, std::size_t n) override;
  PortIoResult Read(std::uint8_t* data, std::size_t n) override;
  bool AwaitReply(std::uint32_t wait_ms, std::size_t reply_bytes) override;
  std::error_code SetRts(bool on) override;
  std::error_code SetDtr(bool on) override;
  std::error_code ClearBreak() override;
  std::error_code Close() override;
  void CancelWait() override;
  [[nodiscard]] PortFailureDetail FailureDetail() const override;

 private:
  std::error_code SetModemLine(bool FakeLineState::*modem_line, const char* name, FakeOp op,
                               bool on);

  FakeLine& line_;
  bool open_ = true;        // guarded by the line's mutex
  bool cancelled_ = false;  // guarded by the line's mutex
  std::int32_t baud_ = 0;   // guarded by the line's mutex
  PortTimeouts timeouts_;   // guarded by the line's mutex
};

class FakePortOpener final : public PortOpener {
 public:
  explicit FakePortOpener(FakeLine& line) : line_(line) {}
  // operation_canceled when `cancel` is thrown (after the journal's "open").
  PortOpenResult Open(const std::string& device_path, const CancelEvent& cancel) override;

 private:
  FakeLine& line_;
};

}  // namespace kx7
