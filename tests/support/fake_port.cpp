/*
 * Simulates a serial line in memory: FakeLine holds the shared state behind one mutex, and each
 * FakePort opened on it works on that state. Write() stores the frame, gets the answer from the
 * script or the controller handler and appends it to incoming_, from which Read() takes its bytes.
 * A read that comes up short moves the fake clock instead of waiting, or really blocks while
 * hanging is switched on. Calls such as Configure() and Read() enter the journal first, then check
 * the port, then use up a planned failure, so refused calls show in the journal too.
 */
#include "support/fake_port.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "base/cancel_event.h"

namespace kx7 {
namespace {

std::error_code BadDescriptor() {
  return std::make_error_code(std::errc::bad_file_descriptor);
}

std::error_code Cancelled() {
  return std::make_error_code(std::errc::operation_canceled);
}

}  // namespace

void FakeLine::SetController(ControllerHandler handler) {
  std::lock_guard<std::mutex> hold(mutex_);
  handler_ = std::move(handler);
}

void FakeLine::QueueReply(std::vector<std::uint8_t> bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  scripted_.push_back(std::move(bytes));
}

// Each empty entry uses up one written frame, which then gets no bytes and does not reach the
// handler.
void FakeLine::QueueSilence(int frames) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (int i = 0; i < frames; ++i) scripted_.emplace_back();
}

// The bytes queue behind those still unread. A read that already hangs is not woken by them.
void FakeLine::Inject(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
}

// One failure is kept per operation: a second call before the first is used replaces it.
void FakeLine::FailNext(FakeOp op, std::error_code error) {
  std::lock_guard<std::mutex> hold(mutex_);
  failures_[op] = error;
}

// Unlike FailNext() with OPEN, this error stays for every later open until it is set to an empty
// error code.
void FakeLine::SetOpenError(std::error_code error) {
  std::lock_guard<std::mutex> hold(mutex_);
  open_error_ = error;
}

void FakeLine::SetFailureDetail(PortFailureDetail detail) {
  std::lock_guard<std::mutex> hold(mutex_);
  failure_detail_ = std::move(detail);
}

void FakeLine::SetShortWrite(std::size_t max_bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  short_write_ = max_bytes;
}

void FakeLine::SetCloseThrows(bool throws) {
  std::lock_guard<std::mutex> hold(mutex_);
  close_throws_ = throws;
}

void FakeLine::SetReadsHang(bool hang) {
  std::lock_guard<std::mutex> hold(mutex_);
  reads_hang_ = hang;
  // Releases the reads that hang when the flag is cleared; they then end as ordinary time-outs.
  read_hangs_.notify_all();
}

// The limit is real time, not the fake clock's. Returns true at once if a read hangs already,
// false if none does by the limit.
bool FakeLine::WaitUntilReadHangs(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return read_hangs_.wait_for(hold, limit, [this] { return hanging_reads_ > 0; });
}

std::vector<WrittenFrame> FakeLine::Frames() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_;
}

std::size_t FakeLine::FrameCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return frames_.size();
}

void FakeLine::ClearFrames() {
  std::lock_guard<std::mutex> hold(mutex_);
  frames_.clear();
}

std::vector<std::string> FakeLine::Journal() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return journal_;
}

void FakeLine::ClearJournal() {
  std::lock_guard<std::mutex> hold(mutex_);
  journal_.clear();
  announced_replies_.clear();
}

std::vector<std::size_t> FakeLine::AnnouncedReplies() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return announced_replies_;
}

FakeLineState FakeLine::State() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return state_;
}

std::vector<std::string> FakeLine::OpenedPaths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return opened_paths_;
}

// The caller holds mutex_. The entry is erased as it is handed out, so the call after the failing
// one succeeds again.
std::error_code FakeLine::TakeFailure(FakeOp op) {
  const auto found = failures_.find(op);
  if (found == failures_.end()) return {};
  const std::error_code error = found->second;
  failures_.erase(found);
  return error;
}

void FakeLine::Note(std::string entry) {
  if (recording_) journal_.push_back(std::move(entry));
}

// Off stops the journal, the written frames and the announced replies from growing; opened paths
// are still kept.
void FakeLine::SetRecording(bool on) {
  std::lock_guard<std::mutex> hold(mutex_);
  recording_ = on;
}

FakePort::~FakePort() {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  // A port dropped without Close() is counted out here; after Close() open_ is false, so it is not
  // counted twice.
  if (open_) --line_.state_.open_ports;
}

std::error_code FakePort::Configure(std::int32_t baud) {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.Note("configure " + std::to_string(baud));
  if (!open_) return BadDescriptor();
  if (const std::error_code error = line_.TakeFailure(FakeOp::CONFIGURE)) return error;
  // Write() stamps this rate on its frames, and a controller compares it with its own; a failed
  // call above leaves the old rate in force.
  baud_ = baud;
  line_.state_.baud = baud;
  return {};
}

std::error_code FakePort::SetTimeouts(const PortTimeouts& timeouts) {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.Note("timeouts " + std::to_string(timeouts.read_interval) + " " +
             std::to_string(timeouts.read_total_multiplier) + " " +
             std::to_string(timeouts.read_total_constant) + " " +
             std::to_string(timeouts.write_total_multiplier) + " " +
             std::to_string(timeouts.write_total_constant));
  if (!open_) return BadDescriptor();
  if (const std::error_code error = line_.TakeFailure(FakeOp::SET_TIMEOUTS)) return error;
  timeouts_ = timeouts;
  line_.state_.timeouts = timeouts;
  return {};
}

std::error_code FakePort::Purge() {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.Note("purge");
  if (!open_) return BadDescriptor();
  if (const std::error_code error = line_.TakeFailure(FakeOp::PURGE)) return error;
  // Drops what has arrived but was not read; scripted replies still wait for their frames.
  line_.incoming_.clear();
  return {};
}

PortIoResult FakePort::Write(const std::uint8_t* data, std::size_t n) {
  PortIoResult result;
  WrittenFrame frame;
  ControllerHandler handler;
  std::vector<std::uint8_t> reply;
  bool scripted = false;
  {
    std::lock_guard<std::mutex> hold(line_.mutex_);
    line_.Note("write " + std::to_string(n));
    if (!open_) return {0, BadDescriptor()};
    if (cancelled_) return {0, Cancelled()};
    if (const std::error_code error = line_.TakeFailure(FakeOp::WRITE)) return {0, error};
    // With a limit of 4, a write of 10 bytes reports 4 and no error, and both the record and the
    // handler see only those 4.
    result.bytes = std::min(n, line_.short_write_);
    frame.bytes.assign(data, data + result.bytes);
    frame.time_ms = line_.clock_.NowMs();
    frame.baud = baud_;
    if (line_.recording_) line_.frames_.push_back(frame);
    if (!line_.scripted_.empty()) {
      reply = std::move(line_.scripted_.front());
      line_.scripted_.pop_front();
      scripted = true;
    } else {
      handler = line_.handler_;
    }
  }
  // Runs on a copy of the handler with the line unlocked, so a handler may itself call the line,
  // for instance Inject(), without deadlock.
  if (!scripted && handler) reply = handler(frame);
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.incoming_.insert(line_.incoming_.end(), reply.begin(), reply.end());
  return result;
}

bool FakePort::AwaitReply(std::uint32_t wait_ms, std::size_t reply_bytes) {
  {
    std::lock_guard<std::mutex> hold(line_.mutex_);
    if (line_.recording_) line_.announced_replies_.push_back(reply_bytes);
  }
  // The lock is released first, because the port's own methods take the same mutex.
  return Port::AwaitReply(wait_ms, reply_bytes);
}

PortIoResult FakePort::Read(std::uint8_t* data, std::size_t n) {
  std::unique_lock<std::mutex> hold(line_.mutex_);
  line_.Note("read " + std::to_string(n));
  if (!open_) return {0, BadDescriptor()};
  if (cancelled_) return {0, Cancelled()};
  if (const std::error_code error = line_.TakeFailure(FakeOp::READ)) return {0, error};
  const std::size_t available = std::min(n, line_.incoming_.size());
  std::copy_n(line_.incoming_.begin(), available, data);
  line_.incoming_.erase(line_.incoming_.begin(),
                        line_.incoming_.begin() + static_cast<std::ptrdiff_t>(available));
  // A read that is filled completely costs no fake time.
  if (available == n) return {available, {}};
  if (line_.reads_hang_) {
    ++line_.hanging_reads_;
    line_.read_hangs_.notify_all();
    // The wait gives up the mutex, so CancelWait() and SetReadsHang() can get in to end it. Bytes
    // already taken are returned even on cancellation.
    line_.read_hangs_.wait(hold, [this] { return cancelled_ || !line_.reads_hang_; });
    --line_.hanging_reads_;
    if (cancelled_) return {available, Cancelled()};
  }
  // The interval limit starts with the first byte; before it only the total
  // limit counts.
  const std::uint64_t total = timeouts_.read_total_constant +
                              static_cast<std::uint64_t>(timeouts_.read_total_multiplier) * n;
  // With a constant of 100, a multiplier of 2 and n = 10 the total is 120: a read that got nothing
  // moves the clock by 120, one that got 3 bytes with an interval of 20 by only 20. An interval of
  // 0 leaves the total in force.
  const std::uint64_t waited = available > 0 && timeouts_.read_interval != 0
                                   ? std::min<std::uint64_t>(timeouts_.read_interval, total)
                                   : total;
  line_.clock_.Advance(waited);
  return {available, {}};
}

// The member pointer picks the flag to set, so RTS and DTR share the same checks; on failure the
// flag keeps its value.
std::error_code FakePort::SetModemLine(bool FakeLineState::*modem_line, const char* name, FakeOp op,
                                       bool on) {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.Note(std::string(name) + (on ? " 1" : " 0"));
  if (!open_) return BadDescriptor();
  if (const std::error_code error = line_.TakeFailure(op)) return error;
  line_.state_.*modem_line = on;
  return {};
}

std::error_code FakePort::SetRts(bool on) {
  return SetModemLine(&FakeLineState::rts, "rts", FakeOp::SET_RTS, on);
}

std::error_code FakePort::SetDtr(bool on) {
  return SetModemLine(&FakeLineState::dtr, "dtr", FakeOp::SET_DTR, on);
}

std::error_code FakePort::ClearBreak() {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.Note("clear break");
  return open_ ? std::error_code() : BadDescriptor();
}

std::error_code FakePort::Close() {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.Note("close");
  if (!open_) return {};
  // The port counts as closed before the throw or the planned error, so a failed close is not
  // repeated: a second call just succeeds.
  open_ = false;
  --line_.state_.open_ports;
  if (line_.close_throws_) throw std::runtime_error("fake close failure");
  return line_.TakeFailure(FakeOp::CLOSE);
}

void FakePort::CancelWait() {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.Note("cancel");
  // Later reads and writes on this port are refused as well, not just the one waiting now.
  cancelled_ = true;
  line_.read_hangs_.notify_all();
}

PortFailureDetail FakePort::FailureDetail() const {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  return line_.failure_detail_;
}

PortOpenResult FakePortOpener::Open(const std::string& device_path, const CancelEvent& cancel) {
  std::lock_guard<std::mutex> hold(line_.mutex_);
  line_.Note("open " + device_path);
  line_.opened_paths_.push_back(device_path);
  // Cancellation comes before the standing error, and that before the planned one, so a planned
  // OPEN failure is used up only when neither of the others applies.
  if (cancel.Cancelled()) return {Cancelled()};
  if (line_.open_error_) return {line_.open_error_};
  if (const std::error_code error = line_.TakeFailure(FakeOp::OPEN)) return {error};
  // Balanced by Close() or, failing that, by the port's destructor.
  ++line_.state_.open_ports;
  return {{}, std::make_unique<FakePort>(line_)};
}

}  // namespace kx7
