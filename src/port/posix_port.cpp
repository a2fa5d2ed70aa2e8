#include "port/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "base/baud_rates.h"
#include "base/report.h"
#include "port/port_deadline.h"
#include "port/terminal_in_use.h"

namespace kx7 {
namespace {

std::error_code Failed(std::errc error) {
  return std::make_error_code(error);
}

// The c_cflag bits that make the frame format and the flow control.
constexpr tcflag_t FRAME_BITS = CSIZE | PARENB | CSTOPB | CRTSCTS;

// A pseudo-terminal or a minimal USB adapter has no modem lines and no break
// control; its driver answers these, which is not a failure of the line.
bool LacksModemLines(int error) {
  return error == ENOTTY || error == EINVAL;
}

// 8N1: a start bit, 8 data bits and a stop bit for every byte.
constexpr std::int64_t BITS_PER_BYTE = 10;

// How long after its line time a reply's last byte may still be on its way
// through the kernel (a pseudo-terminal hands bytes over from a work queue)
// or the sender's timer; waking this much later saves a second wake-up for
// the last bytes.
constexpr std::chrono::microseconds REPLY_DUE_ALLOWANCE(100);

// How long the line takes to carry `bytes` bytes at `baud`; 0 while no rate
// is set, so that nothing waits on a guess.
std::chrono::nanoseconds LineTime(std::int32_t baud, std::size_t bytes) {
  if (baud <= 0) return {};
  return std::chrono::nanoseconds(static_cast<std::int64_t>(bytes) * BITS_PER_BYTE * 1'000'000'000 /
                                  baud);
}

}  // namespace

// When the last of `received` bytes came in. Read right after a wait on the
// device, that is now, as each byte is seen when it comes. Read after a pause
// for the line, the bytes came one after the other from the pause's start
// (the line was busy before it), so the last one came `received` byte times
// after it; never later than now.
Deadline PosixPort::LastByteSeen(std::optional<Deadline> paused_since, std::size_t received,
                                 Deadline now) const {
  if (!paused_since) return now;
  return std::min(now, *paused_since + LineTime(line_baud_, received));
}

PosixPort::PosixPort(UniqueFd device, UniqueFd cancel_event, ReadWaking waking,
                     const CancelEvent* terminal_cancel)
    : device_(std::move(device)),
      cancel_event_(std::move(cancel_event)),
      terminal_cancel_(terminal_cancel),
      waking_(waking) {
  // Kept to be put back at Close(), as serial tools do: a device opened by
  // mistake is not left raw and silent.
  have_opening_settings_ = device_.IsOpen() && ::tcgetattr(device_.Get(), &opening_settings_) == 0;
}

PosixPort::~PosixPort() {
  Close();
}

std::error_code PosixPort::Configure(std::int32_t baud) {
  if (!device_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  const speed_t code = SpeedOfBaud(baud);
  if (code == B0) return Failed(std::errc::invalid_argument);
  termios settings{};
  if (::tcgetattr(device_.Get(), &settings) != 0) return ErrnoCode(errno);
  // Raw: no echo, no line editing, no CR/LF translation, 8 bits kept whole.
  ::cfmakeraw(&settings);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
  settings.c_cflag &= ~FRAME_BITS;
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  // Every read waits in poll(); read() itself returns at once.
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, code) != 0 || ::cfsetospeed(&settings, code) != 0)
    return Failed(std::errc::invalid_argument);
  if (::tcsetattr(device_.Get(), TCSANOW, &settings) != 0) return ErrnoCode(errno);
  line_baud_ = 0;
  // tcsetattr() succeeds when any part was taken; a driver that refuses the
  // rate or the frame format must not pass for configured.
  termios taken{};
  if (::tcgetattr(device_.Get(), &taken) != 0) return ErrnoCode(errno);
  if (::cfgetospeed(&taken) != code || ::cfgetispeed(&taken) != code ||
      (taken.c_cflag & FRAME_BITS) != CS8) {
    return Failed(std::errc::invalid_argument);
  }
  line_baud_ = baud;
  return {};
}

std::error_code PosixPort::SetTimeouts(const PortTimeouts& timeouts) {
  if (!device_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  timeouts_ = timeouts;
  return {};
}

std::error_code PosixPort::Purge() {
  if (!device_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  reply_plan_.reset();
  return ::tcflush(device_.Get(), TCIOFLUSH) == 0 ? std::error_code() : ErrnoCode(errno);
}

bool PosixPort::CancelThrown() const {
  return cancelled_.load(std::memory_order_acquire) ||
         (terminal_cancel_ != nullptr && terminal_cancel_->Cancelled());
}

std::error_code PosixPort::WaitForDevice(short events, Deadline deadline) {
  if (CancelThrown()) return Failed(std::errc::operation_canceled);
  const int terminal = terminal_cancel_ != nullptr ? terminal_cancel_->Fd() : -1;
  return WaitReady(device_.Get(), events, {cancel_event_.Get(), terminal}, deadline);
}

PortIoResult PosixPort::Write(const std::uint8_t* data, std::size_t n) {
  PortIoResult result;
  std::size_t& written = result.bytes;
  if (data == nullptr && n > 0) return {0, Failed(std::errc::invalid_argument)};
  if (!device_.IsOpen()) return {0, Failed(std::errc::bad_file_descriptor)};
  if (CancelThrown()) return {0, Failed(std::errc::operation_canceled)};
  reply_plan_.reset();
  // The line starts carrying the bytes at once: the exchange purged it.
  last_write_ = MonotonicClock::now();
  last_write_bytes_ = n;
  const Deadline deadline = DeadlineFrom(last_write_, timeouts_.write_total_constant,
                                         timeouts_.write_total_multiplier, n);
  while (written < n) {
    const ssize_t sent = ::write(device_.Get(), data + written, n - written);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == 0) {  // a terminal never takes nothing: the line is gone
      result.error = Failed(std::errc::io_error);
      return result;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      result.error = ErrnoCode(errno);
      return result;
    }
    const std::error_code waited = WaitForDevice(POLLOUT, deadline);
    // A time-out is not an error: the caller sees the short count.
    if (waited != std::errc::timed_out) result.error = waited;
    if (waited) return result;
  }
  return result;
}

bool PosixPort::AwaitReply(std::uint32_t wait_ms, std::size_t reply_bytes) {
  if (waking_ != ReadWaking::PER_REPLY || reply_bytes == 0 || line_baud_ <= 0 ||
      !device_.IsOpen()) {
    return false;
  }
  ReplyPlan plan;
  plan.reads_from = MonotonicClock::now() + std::chrono::milliseconds(wait_ms);
  plan.request_done = last_write_ + LineTime(line_baud_, last_write_bytes_);
  plan.due = plan.request_done + LineTime(line_baud_, reply_bytes) + REPLY_DUE_ALLOWANCE;
  reply_plan_ = plan;
  return true;
}

PortIoResult PosixPort::Read(std::uint8_t* data, std::size_t n) {
  PortIoResult result;
  std::size_t& got = result.bytes;
  if (data == nullptr && n > 0) return {0, Failed(std::errc::invalid_argument)};
  if (!device_.IsOpen()) return {0, Failed(std::errc::bad_file_descriptor)};
  if (CancelThrown()) return {0, Failed(std::errc::operation_canceled)};
  // A read after an announced reply counts its time-outs from where it
  // would have started: after the reply wait, or when the line delivered the
  // last byte of the read before.
  const Deadline now = MonotonicClock::now();
  Deadline start = now;
  if (reply_plan_) {
    start = reply_plan_->slept ? reply_plan_->reads_from : std::max(now, reply_plan_->reads_from);
  }
  const Deadline total =
      DeadlineFrom(start, timeouts_.read_total_constant, timeouts_.read_total_multiplier, n);
  const std::chrono::milliseconds interval_limit(timeouts_.read_interval);
  if (reply_plan_ && now < std::max(reply_plan_->due, reply_plan_->reads_from)) {
    // The one sleep of the reply: until its last byte is due, not before
    // the reply wait is over, never past the read's total limit (a reply
    // longer than a short time-out: the next read sleeps the rest).
    reply_plan_->slept = true;
    reply_plan_->backlog = true;
    result.error = PauseUntil(std::min(std::max(reply_plan_->due, reply_plan_->reads_from), total));
    if (result.error) return result;
  }
  // The interval limit starts with the first byte.
  Deadline interval = NO_DEADLINE;
  // Set while the bytes read next came in during a pause for the line.
  std::optional<Deadline> paused_since;
  bool paused = false;
  while (got < n) {
    // After a pause what came meanwhile is taken at once; when nothing came,
    // the wait on the device follows, and what comes then is seen as it
    // comes.
    if (paused_since && !InputWaiting()) paused_since.reset();
    if (reply_plan_ && reply_plan_->backlog && !paused_since && !InputWaiting()) {
      reply_plan_->backlog = false;
    }
    const bool from_backlog = reply_plan_ && reply_plan_->backlog && !paused_since;
    if (!paused_since && !from_backlog) {
      const std::error_code waited = WaitForDevice(POLLIN, std::min(total, interval));
      // Fewer than n bytes without an error: the caller's time-out.
      if (waited != std::errc::timed_out) result.error = waited;
      if (waited) return result;
    }
    const ssize_t received = ::read(device_.Get(), data + got, n - got);
    if (received > 0) {
      got += static_cast<std::size_t>(received);
      const Deadline read_at = MonotonicClock::now();
      Deadline last_seen = LastByteSeen(paused_since, static_cast<std::size_t>(received), read_at);
      if (from_backlog) {
        reply_plan_->backlog_bytes += static_cast<std::size_t>(received);
        last_seen = std::min(
            read_at, reply_plan_->request_done + LineTime(line_baud_, reply_plan_->backlog_bytes));
      }
      if (timeouts_.read_interval != 0) interval = last_seen + interval_limit;
      if (reply_plan_) reply_plan_->reads_from = std::max(reply_plan_->reads_from, last_seen);
      paused_since.reset();
      // Bytes that waited through the reply's sleep and are not all of it:
      // the rest is overdue, not on its way at the line's pace, and is taken
      // as it comes.
      if (from_backlog) paused = true;
      if (got == n || waking_ == ReadWaking::PER_BYTE || paused) continue;
      // The rest cannot be here before the line has carried it: sleep that
      // long instead of waking for every byte, never past a deadline. Once:
      // what is missing after that is late, not on its way at the line's
      // pace (a sender that hands it over in one piece), and is taken as it
      // comes.
      paused = true;
      if (reply_plan_) reply_plan_->backlog = false;
      // One byte short: the last one is taken as it comes, not a moment late.
      const Deadline rest = read_at + LineTime(line_baud_, n - got - 1);
      result.error = PauseUntil(std::min({rest, total, interval}));
      if (result.error) return result;
      paused_since = read_at;
      continue;
    }
    // Nothing after poll() said there was something: end of file, hang-up.
    if (received == 0) {
      result.error = Failed(std::errc::io_error);
      return result;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (from_backlog) reply_plan_->backlog = false;
      continue;
    }
    result.error = ErrnoCode(errno);
    return result;
  }
  return result;
}

bool PosixPort::InputWaiting() const {
  pollfd device{device_.Get(), POLLIN, 0};
  return ::poll(&device, 1, 0) > 0 && (device.revents & POLLIN) != 0;
}

// A pause for the line ends early only for a cancel. It waits on a
// monotonic timer set to the absolute end, which wakes the thread when it is
// due; a poll() time-out would add its slack (50 us and more) to every
// reply.
std::error_code PosixPort::PauseUntil(Deadline until) {
  const int terminal = terminal_cancel_ != nullptr ? terminal_cancel_->Fd() : -1;
  if (CancelThrown()) return Failed(std::errc::operation_canceled);
  if (MonotonicClock::now() >= until) return {};
  if (!pause_timer_.IsOpen() && until != NO_DEADLINE) {
    pause_timer_.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  }
  if (pause_timer_.IsOpen() && until != NO_DEADLINE) {
    const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch());
    itimerspec setting{};
    setting.it_value = {static_cast<time_t>(at.count() / 1'000'000'000),
                        static_cast<long>(at.count() % 1'000'000'000)};
    if (::timerfd_settime(pause_timer_.Get(), TFD_TIMER_ABSTIME, &setting, nullptr) == 0) {
      for (;;) {
        std::array<pollfd, 3> watched{{{cancel_event_.Get(), POLLIN, 0},
                                       {terminal, POLLIN, 0},
                                       {pause_timer_.Get(), POLLIN, 0}}};
        const int ready = ::ppoll(watched.data(), watched.size(), nullptr, nullptr);
        if (ready < 0 && errno != EINTR) return ErrnoCode(errno);
        if (ready <= 0) continue;
        if (watched[0].revents != 0 || watched[1].revents != 0)
          return Failed(std::errc::operation_canceled);
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t drained =
            ::read(pause_timer_.Get(), &expirations, sizeof expirations);
        return {};
      }
    }
  }
  for (;;) {
    if (CancelThrown()) return Failed(std::errc::operation_canceled);
    const Deadline now = MonotonicClock::now();
    if (now >= until) return {};
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(until - now);
    const timespec timeout{static_cast<time_t>(left.count() / 1'000'000'000),
                           static_cast<long>(left.count() % 1'000'000'000)};
    std::array<pollfd, 2> cancel{{{cancel_event_.Get(), POLLIN, 0}, {terminal, POLLIN, 0}}};
    const int ready = ::ppoll(cancel.data(), cancel.size(), &timeout, nullptr);
    if (ready < 0 && errno != EINTR) return ErrnoCode(errno);
    if (ready > 0) return Failed(std::errc::operation_canceled);
  }
}

std::error_code PosixPort::SetModemLine(int line, bool on) {
  if (!device_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  int bits = line;
  if (::ioctl(device_.Get(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return {};
  return LacksModemLines(errno) ? std::error_code() : ErrnoCode(errno);
}

std::error_code PosixPort::SetRts(bool on) {
  return SetModemLine(TIOCM_RTS, on);
}

std::error_code PosixPort::SetDtr(bool on) {
  return SetModemLine(TIOCM_DTR, on);
}

std::error_code PosixPort::ClearBreak() {
  if (!device_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  if (::ioctl(device_.Get(), TIOCCBRK) == 0) return {};
  return LacksModemLines(errno) ? std::error_code() : ErrnoCode(errno);
}

std::error_code PosixPort::Close() {
  if (!device_.IsOpen()) return {};
  // TCSANOW: waiting for the output to drain could block on a stuck line.
  if (have_opening_settings_) ::tcsetattr(device_.Get(), TCSANOW, &opening_settings_);
  // The terminal may outlive this descriptor (the other side of a
  // pseudo-terminal keeps it): leave it open to the next open, ours included.
  ::ioctl(device_.Get(), TIOCNXCL);
  // The flock goes with the descriptor.
  return device_.Reset();
}

void PosixPort::CancelWait() {
  cancelled_.store(true, std::memory_order_release);
  // Never read back, so the eventfd stays readable: every later poll() ends too.
  if (cancel_event_.IsOpen()) ::eventfd_write(cancel_event_.Get(), 1);
}

PortOpenResult PosixPortOpener::Open(const std::string& device_path, const CancelEvent& cancel) {
  if (cancel.Cancelled()) return {Failed(std::errc::operation_canceled)};
  UniqueFd cancel_event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel_event.IsOpen()) return {ErrnoCode(errno)};
  UniqueFd device(::open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!device.IsOpen()) return {ErrnoCode(errno)};
  // A path from the user's ports.conf may name anything; only a terminal is
  // ever configured, written or read.
  if (::isatty(device.Get()) == 0) return {Failed(std::errc::inappropriate_io_control_operation)};
  // Nor is a terminal someone works in: a shell's, a terminal window's.
  if (SessionOfTerminal(device.Get()) != 0) return {Failed(std::errc::device_or_resource_busy)};
  // flock first: only the holder sets TIOCEXCL, so a refused second open
  // never clears the first holder's claim.
  if (::flock(device.Get(), LOCK_EX | LOCK_NB) != 0) return {ErrnoCode(errno)};
  if (::ioctl(device.Get(), TIOCEXCL) != 0) return {ErrnoCode(errno)};
  Port* port =
      new (std::nothrow) PosixPort(std::move(device), std::move(cancel_event), waking_, &cancel);
  if (port == nullptr) {
    // Nothing was constructed, so `device` still holds the descriptor.
    ::ioctl(device.Get(), TIOCNXCL);
    return {Failed(std::errc::not_enough_memory)};
  }
  return {{}, std::unique_ptr<Port>(port)};
}

}  // namespace kx7
