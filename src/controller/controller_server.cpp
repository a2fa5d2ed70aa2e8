#include "controller/controller_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/report.h"
#include "controller/controller_line.h"
#include "controller/frame_log.h"

namespace kx7 {
namespace {

constexpr std::uint64_t BITS_PER_BYTE = 10;  // start bit, 8 data bits, stop bit
constexpr std::uint64_t NEVER = UINT64_MAX;
// What woke the serving thread: the tags of its three descriptors.
enum WakeSource : std::uint32_t { LINE_READY, WAKE_READY, TIMER_READY };
constexpr int WAITED_FOR = 3;
constexpr std::size_t READ_CHUNK = 512;
// How long --close-after lets the terminal take the last reply.
constexpr int CLOSE_LINGER_MS = 1000;

enum PasswordRequest : int {
  PASSWORD_NONE = -1,
  PASSWORD_UNLOCK = 0,
  PASSWORD_LOCK = 1,
  PASSWORD_TOGGLE = 2
};

std::uint64_t NowUs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t ClockSeed() {
  const auto wall =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  return wall ^ (static_cast<std::uint64_t>(::getpid()) << 32U);
}

std::string RateText(std::int32_t rate) {
  return rate > 0 ? std::to_string(rate) + " baud" : std::string("an unknown rate");
}

// The first line of the log: who answers where, and the seed to repeat a run.
std::string DescribeSetup(const ControllerOptions& options, const std::string& path) {
  char type[24];
  if (options.controller.type_1) {
    std::snprintf(type, sizeof type, "type 1");
  } else {
    std::snprintf(type, sizeof type, "type word 0x%04X", options.controller.type_word);
  }
  return "controller on " + path + ": station " + std::to_string(options.controller.station) +
         ", " + RateText(options.rate) + ", " + type +
         (options.pacing ? ", paced" : ", not paced") + ", fault seed " +
         std::to_string(options.faults.seed);
}

using DisplayImage = std::array<std::uint8_t, DISPLAY_IMAGE_BYTES>;
using LampStatus = std::array<std::uint8_t, 2>;

// One reply on its way out.
struct Outgoing {
  std::vector<std::uint8_t> wire;  // the bytes as they go on the line, faults applied
  std::size_t written = 0;
  std::uint64_t start_us = 0;
  std::int32_t rate = 0;  // it goes out at this rate
  std::int32_t rate_after = 0;
  std::string summary;     // what the reply says, before any fault
  std::string fault_note;  // what the faults did to it
  bool logged = false;
  ControllerExchange exchange;        // for the observer, filled in as it goes
  std::optional<DisplayImage> image;  // the last segment of this display image
  std::optional<LampStatus> lamps;    // a lamp-status reply with these bytes
};

// Reply byte 2 is the status, byte 3 segments_left, data from byte 4.
constexpr std::size_t REPLY_STATUS_AT = 2;
constexpr std::size_t REPLY_SEGMENTS_AT = 3;
constexpr std::size_t REPLY_DATA_AT = 4;

bool CarriedOut(const std::vector<std::uint8_t>& frame, std::size_t data_bytes) {
  return frame.size() >= REPLY_DATA_AT + data_bytes + 2 &&
         frame[REPLY_STATUS_AT] == REPLY_STATUS_OK;
}

// The reply ends a display read: the image that read took its segments from.
std::optional<DisplayImage> ImageCompleted(const ControllerRequest& request,
                                           const std::vector<std::uint8_t>& frame,
                                           const SegmentedRead& read) {
  const bool image_read = request.command == COMMAND_DISPLAY &&
                          (request.kind == FRAME_READ || request.kind == FRAME_CONTINUE);
  if (!image_read || !CarriedOut(frame, 1) || frame[REPLY_SEGMENTS_AT] != 0 ||
      read.command != COMMAND_DISPLAY || read.station != request.station ||
      read.data.size() != DISPLAY_IMAGE_BYTES) {
    return std::nullopt;
  }
  DisplayImage image{};
  std::copy(read.data.begin(), read.data.end(), image.begin());
  return image;
}

std::optional<LampStatus> LampsReplied(const ControllerRequest& request,
                                       const std::vector<std::uint8_t>& frame) {
  if (request.command != COMMAND_LAMP_STATUS || request.kind != FRAME_READ || !CarriedOut(frame, 2))
    return std::nullopt;
  return LampStatus{frame[REPLY_DATA_AT], frame[REPLY_DATA_AT + 1]};
}

}  // namespace

std::uint64_t PacedByteDoneUs(std::uint64_t start_us, std::size_t index, std::int32_t rate) {
  if (rate <= 0) return start_us;
  // Rounded up, so that PacedBytesDue at this moment counts the byte as out.
  const std::uint64_t bits = (static_cast<std::uint64_t>(index) + 1) * BITS_PER_BYTE * 1000000;
  const auto baud = static_cast<std::uint64_t>(rate);
  return start_us + (bits + baud - 1) / baud;
}

std::size_t PacedBytesDue(std::uint64_t start_us, std::size_t size, std::int32_t rate,
                          std::uint64_t now_us) {
  if (rate <= 0 || now_us < start_us) return rate <= 0 ? size : 0;
  const std::uint64_t bits = (now_us - start_us) * static_cast<std::uint64_t>(rate) / 1000000;
  return static_cast<std::size_t>(std::min<std::uint64_t>(bits / BITS_PER_BYTE, size));
}

std::size_t PacedChunkBytes(std::int32_t rate, std::uint64_t chunk_us) {
  if (rate <= 0) return 1;
  const std::uint64_t bytes = chunk_us * static_cast<std::uint64_t>(rate) / 1000000 / BITS_PER_BYTE;
  return static_cast<std::size_t>(std::max<std::uint64_t>(bytes, 1));
}

std::size_t PacedChunkEnd(std::size_t written, std::size_t size, std::int32_t rate,
                          std::uint64_t chunk_us) {
  return std::min(written + PacedChunkBytes(rate, chunk_us), size) - 1;
}

std::uint64_t PacedReceiveDoneUs(std::uint64_t line_free_us, std::uint64_t arrival_us,
                                 std::size_t count, std::int32_t rate) {
  const std::uint64_t from = std::max(line_free_us, arrival_us);
  return count == 0 ? from : PacedByteDoneUs(from, count - 1, rate);
}

void WakeLatenessNote(WakeLateness& record, std::uint64_t late_us) {
  record.late_us[record.noted % WAKE_HISTORY] =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(late_us, UINT32_MAX));
  ++record.noted;
}

std::uint64_t WakeLeadUs(const WakeLateness& record) {
  const std::size_t count = std::min(record.noted, WAKE_HISTORY);
  if (count == 0) return 0;
  std::array<std::uint32_t, WAKE_HISTORY> sorted = record.late_us;
  const auto median = sorted.begin() + static_cast<std::ptrdiff_t>(count / 2);
  std::nth_element(sorted.begin(), median, sorted.begin() + static_cast<std::ptrdiff_t>(count));
  return std::min<std::uint64_t>(*median, MAX_WAKE_LEAD_US);
}

struct ControllerServer::Impl {
  // Set by Start before the thread runs; read-only while it runs.
  ControllerOptions options;
  ControllerLine line;
  FrameLog log;
  UniqueFd wake;
  // The serving thread's alarm: a monotonic timer set to the absolute time
  // of the next thing due, so a wait ends on time however long the loop
  // took to get to it, and without the slack of a poll() time-out.
  UniqueFd timer;
  // The line, `wake` and `timer` in one epoll set, made once: a wait looks at
  // no descriptor that has nothing to say, and a wake-up by the timer polls
  // none of them.
  UniqueFd waiter;
  std::uint64_t start_us = 0;
  std::thread thread;

  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  std::atomic<int> password_request{PASSWORD_NONE};
  std::atomic<std::uint32_t> requests{0};
  std::atomic<std::uint32_t> replies{0};
  std::atomic<std::uint32_t> garbage_bytes{0};
  std::atomic<std::uint32_t> wrong_rate_bytes{0};
  std::atomic<std::int32_t> rate{0};
  std::atomic<bool> password_locked{false};
  std::atomic<bool> closed_after{false};
  std::atomic<std::uint64_t> bytes_received{0};
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::uint32_t> ignored_requests{0};
  std::atomic<std::uint32_t> display_images{0};
  std::atomic<DemoPage> demo_page{DemoPage::PROCESS};
  std::atomic<std::uint8_t> demo_last_key{0};
  std::atomic<std::uint32_t> demo_keys{0};

  mutable std::mutex failure_lock;
  int failure = 0;
  std::string failure_text;

  mutable std::mutex shown_lock;  // the two records below
  DisplayImage last_image{};
  LampStatus last_lamps{};

  ExchangeObserver observer;           // set while stopped only
  std::function<void()> end_observer;  // set while stopped only

  // The serving thread's own.
  ControllerCore core;
  FrameReceiver receiver;
  FaultInjector faults;
  std::optional<Outgoing> sending;  // the reply on its way out
  bool waiting_to_write = false;
  bool silent = false;
  bool silence_done = false;
  std::uint64_t silent_until_us = NEVER;
  // Pacing of what comes in: when a real line would have delivered the last
  // byte read so far, and when the frame being received began to arrive.
  std::uint64_t receive_free_us = 0;
  std::uint64_t frame_arrival_us = 0;
  std::uint64_t timer_set_us = NEVER;  // what `timer` is set to
  bool timer_set_ahead = false;        // it was set to a time still to come
  // How late the timer's wakes were, and how early the timer for a reply's
  // last write is set now: WakeLeadUs of the record, kept from wake to wake.
  WakeLateness wake_lateness;
  std::uint64_t wake_lead_us = 0;
  // The timer stands for a reply's last write this early (0: it does not).
  std::uint64_t armed_lead_us = 0;
  bool watching_writes = false;                // the line is watched for room to write too
  std::vector<ReceiverEvent> receiver_events;  // reused from read to read
  std::vector<std::uint8_t> incoming;          // the bytes of one read, reused

  [[nodiscard]] std::uint64_t MsOf(std::uint64_t now_us) const {
    return (now_us - start_us) / 1000;
  }
  void Note(std::uint64_t now_us, const std::string& text) { FrameLogNote(log, now_us, text); }
  // Makes the serving thread look at `stop` and `password_request` now.
  void Wake() const {
    const std::uint64_t one = 1;
    if (wake.IsOpen()) [[maybe_unused]]
      const ssize_t woken = ::write(wake.Get(), &one, sizeof one);
  }

  void Fail(int code, const std::string& text) {
    const std::lock_guard<std::mutex> hold(failure_lock);
    failure = code;
    failure_text = text;
  }

  void Serve();
  void ApplyPasswordRequest(std::uint64_t now_us);
  void EndSilence(std::uint64_t now_us);
  bool ReadLine(std::uint64_t now_us);
  // `bytes` (faults may take some away) came off the line at now_us.
  void Incoming(std::vector<std::uint8_t>& bytes, std::uint64_t now_us);
  void HandleEvents(std::vector<ReceiverEvent>& events, std::uint64_t now_us,
                    std::uint64_t delivered_us);
  void PublishDemo();
  void Observe(const ControllerExchange& exchange) const {
    if (observer) observer(exchange);
  }
  // The reply on its way out is given up after `written` bytes.
  void GiveUpReply(std::uint64_t now_us);
  void DropUnsentReply(std::uint64_t now_us);
  void Schedule(ControllerReply& reply, const ControllerRequest& request,
                ControllerExchange exchange);
  bool WriteDue(std::uint64_t now_us);
  bool ReplyDone(std::uint64_t now_us);
  // When the next thing is due, to the microsecond (a paced byte must not go
  // out a millisecond late), or NEVER.
  [[nodiscard]] std::uint64_t NextDueUs() const;
  // When the paced write with the reply's last byte is due, if that is the
  // next write; NEVER otherwise.
  [[nodiscard]] std::uint64_t ReplyEndDueUs() const;
  // Woken early for a reply's last write: waits out the rest on the clock
  // and answers the time then; otherwise `now_us`.
  [[nodiscard]] std::uint64_t AwaitReplyEnd(std::uint64_t now_us) const;
  // Sets the timer for the next thing due, early for a reply's last write.
  bool ArmTimer();
  // Sets the timer to `due_us` (NEVER: off) unless it is set so already.
  bool SetTimer(std::uint64_t due_us);
  // Watches the line for room to write as well as for bytes, or not.
  bool WatchLine(bool for_writing);
  // Makes `waiter` and puts the three descriptors in it: 0 or the errno.
  int MakeWaiter();
};

void ControllerServer::Impl::ApplyPasswordRequest(std::uint64_t now_us) {
  const int request = password_request.exchange(PASSWORD_NONE);
  if (request == PASSWORD_NONE) return;
  const bool locked = request == PASSWORD_TOGGLE ? !ControllerPasswordLocked(core, MsOf(now_us))
                                                 : request == PASSWORD_LOCK;
  ControllerSetPasswordLock(core, locked);
  password_locked = locked;
  Note(now_us, locked ? "password lock on: display and access check refused with code 101"
                      : "password lock off");
}

void ControllerServer::Impl::EndSilence(std::uint64_t now_us) {
  if (silent && now_us >= silent_until_us) {
    silent = false;
    Note(now_us, "silence over: answering again");
  }
}

bool ControllerServer::Impl::ReadLine(std::uint64_t now_us) {
  std::uint8_t buffer[READ_CHUNK];
  for (;;) {
    const ssize_t got = ::read(line.fd.Get(), buffer, sizeof buffer);
    if (got > 0) {
      incoming.assign(buffer, buffer + got);
      Incoming(incoming, now_us);
      // Less than the buffer holds: the line had no more. Whatever comes
      // later wakes the poll again; asking now would only hear EAGAIN.
      if (static_cast<std::size_t>(got) < sizeof buffer) return true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    const int code = got == 0 ? EIO : errno;
    Fail(code,
         "the line " + line.path + " is gone: " + ErrorText(code) + " (was the device unplugged?)");
    return false;
  }
}

void ControllerServer::Impl::Incoming(std::vector<std::uint8_t>& bytes, std::uint64_t now_us) {
  bytes_received += bytes.size();
  // The line carries these bytes whatever becomes of them; a pseudo-terminal
  // hands them over at once, a real line one after the other.
  const std::uint64_t delivered_us =
      options.pacing ? PacedReceiveDoneUs(receive_free_us, now_us, bytes.size(), core.rate)
                     : now_us;
  receive_free_us = delivered_us;
  if (receiver.pending.empty()) frame_arrival_us = now_us;
  if (const std::size_t lost = FaultIncoming(faults, &bytes); lost > 0) {
    Note(now_us, "fault: " + std::to_string(lost) + " byte(s) from the terminal lost");
  }
  if (bytes.empty()) return;
  const std::int32_t terminal_rate = LineTerminalRate(line);
  if (terminal_rate != core.rate) {
    wrong_rate_bytes += static_cast<std::uint32_t>(bytes.size());
    ReceiverReset(receiver, "spoilt by bytes at another rate", &receiver_events);
    HandleEvents(receiver_events, now_us, now_us);
    FrameLogBytes(log, now_us, LOG_TO_CONTROLLER, bytes,
                  "ignored: sent at " + RateText(terminal_rate) + ", the controller runs at " +
                      RateText(core.rate));
    return;
  }
  if (silent) {
    FrameLogBytes(log, now_us, LOG_TO_CONTROLLER, bytes, "ignored: the controller is silent");
    return;
  }
  ReceiverFeed(receiver, bytes, MsOf(now_us), &receiver_events);
  HandleEvents(receiver_events, now_us, delivered_us);
}

// `delivered_us`: when a real line would have delivered the last byte of the
// requests among `events`; no reply starts before.
void ControllerServer::Impl::HandleEvents(std::vector<ReceiverEvent>& events, std::uint64_t now_us,
                                          std::uint64_t delivered_us) {
  for (ReceiverEvent& event : events) {
    if (event.kind == ReceiverEventKind::GARBAGE) {
      garbage_bytes += static_cast<std::uint32_t>(event.bytes.size());
      FrameLogBytes(log, now_us, LOG_TO_CONTROLLER, event.bytes,
                    "garbage (" + event.reason + "), no reply");
      continue;
    }
    ++requests;
    // The words are made only for a log: no log, no text per frame.
    if (FrameLogEnabled(log)) {
      FrameLogBytes(log, now_us, LOG_TO_CONTROLLER, event.request.raw,
                    DescribeRequest(event.request));
    }
    DropUnsentReply(now_us);
    ControllerExchange exchange;
    // The exchange's bytes are copied only for someone who looks at them.
    if (observer) exchange.request = event.request.raw;
    exchange.rate = core.rate;
    exchange.arrival_us = std::min(frame_arrival_us, now_us);
    exchange.delivered_us = delivered_us;
    frame_arrival_us = now_us;  // a further frame in the same bytes began here
    ControllerReply reply = ControllerHandle(core, event.request, MsOf(now_us));
    password_locked = core.password_locked;
    PublishDemo();
    if (!reply.note.empty()) Note(now_us, reply.note);
    if (!reply.frame.empty()) {
      Schedule(reply, event.request, std::move(exchange));
      continue;
    }
    // Silence: the frame was for another station.
    ++ignored_requests;
    exchange.reply_start_us = exchange.reply_done_us = delivered_us;
    exchange.reply_complete = true;
    Observe(exchange);
  }
  events.clear();
}

void ControllerServer::Impl::PublishDemo() {
  demo_page = core.demo.page;
  demo_last_key = core.demo.last_key;
  demo_keys = core.demo.keys;
}

void ControllerServer::Impl::GiveUpReply(std::uint64_t now_us) {
  Outgoing& out = *sending;
  out.exchange.reply.assign(out.wire.begin(),
                            out.wire.begin() + static_cast<std::ptrdiff_t>(out.written));
  out.exchange.reply_done_us = now_us;
  Observe(out.exchange);
  sending.reset();
}

// A new request means the terminal has given up waiting for what is still
// to go out: a line carries one conversation at a time, so the rest goes.
void ControllerServer::Impl::DropUnsentReply(std::uint64_t now_us) {
  if (!sending) return;
  Note(now_us,
       sending->written > 0
           ? "reply cut after " + std::to_string(sending->written) + " bytes: a new request came"
           : std::string("reply dropped before it went out: a new request came"));
  GiveUpReply(now_us);
}

void ControllerServer::Impl::Schedule(ControllerReply& reply, const ControllerRequest& request,
                                      ControllerExchange exchange) {
  Outgoing out;
  if (FrameLogEnabled(log)) out.summary = DescribeReply(reply.frame);
  out.image = ImageCompleted(request, reply.frame, core.read);
  out.lamps = LampsReplied(request, reply.frame);
  out.wire = std::move(reply.frame);
  const ReplyFaults done = FaultReply(faults, &out.wire);
  if (done.corrupted) {
    char text[80];
    std::snprintf(text, sizeof text, "fault: byte %zu corrupted (XOR %02X)", done.corrupted_at,
                  done.corrupted_mask);
    out.fault_note = text;
  }
  if (done.lost > 0) {
    out.fault_note +=
        (out.fault_note.empty() ? "fault: " : ", ") + std::to_string(done.lost) + " byte(s) lost";
  }
  out.rate = core.rate;
  out.rate_after = reply.rate_after;
  out.start_us = exchange.delivered_us + static_cast<std::uint64_t>(options.reply_delay_ms) * 1000;
  exchange.reply_start_us = out.start_us;
  exchange.display_image = out.image.has_value();
  out.exchange = std::move(exchange);
  sending = std::move(out);
}

// A reply is fully out: count it, change rate, and apply --silent-after and
// --close-after. False when the line is closed now.
bool ControllerServer::Impl::ReplyDone(std::uint64_t now_us) {
  Outgoing& out = *sending;
  const std::int32_t rate_after = out.rate_after;
  if (out.image || out.lamps) {
    const std::lock_guard<std::mutex> hold(shown_lock);
    if (out.image) last_image = *out.image;
    if (out.lamps) last_lamps = *out.lamps;
  }
  if (out.image) ++display_images;
  if (observer) out.exchange.reply = out.wire;
  out.exchange.reply_complete = true;
  out.exchange.reply_done_us = now_us;
  Observe(out.exchange);
  sending.reset();
  const std::uint32_t sent = ++replies;
  if (rate_after > 0 && rate_after != core.rate) {
    LineDrain(line);
    ControllerSetRate(core, rate_after);
    if (const std::error_code failed = LineSetRate(line, rate_after); failed) {
      Fail(failed.value(), "cannot change " + line.path + " to " + RateText(rate_after) + ": " +
                               ErrorText(failed.value()));
      return false;
    }
    rate = rate_after;
    Note(now_us, "the controller runs at " + RateText(rate_after) + " now");
  }
  const FaultConfig& config = faults.config;
  if (config.close_after > 0 && sent >= config.close_after) {
    LineLetTerminalRead(line, CLOSE_LINGER_MS);
    Note(now_us, "closing the line after " + std::to_string(sent) + " replies");
    LineClose(&line);
    closed_after = true;
    return false;
  }
  if (config.silent_after > 0 && sent >= config.silent_after && !silence_done) {
    silence_done = true;
    silent = true;
    silent_until_us = config.silent_for_ms > 0 ? now_us + config.silent_for_ms * 1000ULL : NEVER;
    Note(now_us, config.silent_for_ms > 0
                     ? "silent for " + std::to_string(config.silent_for_ms) + " ms after " +
                           std::to_string(sent) + " replies"
                     : "silent for good after " + std::to_string(sent) + " replies");
  }
  return true;
}

bool ControllerServer::Impl::WriteDue(std::uint64_t now_us) {
  waiting_to_write = false;
  if (!sending || now_us < sending->start_us) return true;
  Outgoing& out = *sending;
  if (const std::int32_t terminal_rate = LineTerminalRate(line); terminal_rate != out.rate) {
    Note(now_us, "reply not sent: the terminal's side runs at " + RateText(terminal_rate) +
                     ", the controller at " + RateText(out.rate));
    GiveUpReply(now_us);
    return true;
  }
  if (!out.logged) {
    out.logged = true;
    FrameLogBytes(log, now_us, LOG_TO_TERMINAL, out.wire, out.summary);
    if (!out.fault_note.empty()) Note(now_us, out.fault_note);
  }
  const std::size_t due = options.pacing
                              ? PacedBytesDue(out.start_us, out.wire.size(), out.rate, now_us)
                              : out.wire.size();
  while (out.written < due) {
    const ssize_t put = ::write(line.fd.Get(), out.wire.data() + out.written, due - out.written);
    if (put > 0) {
      out.written += static_cast<std::size_t>(put);
      bytes_sent += static_cast<std::uint64_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waiting_to_write = true;
      return true;
    }
    const int code = put < 0 ? errno : EIO;
    Fail(code, "cannot write to " + line.path + ": " + ErrorText(code));
    return false;
  }
  return out.written < out.wire.size() || ReplyDone(now_us);
}

std::uint64_t ControllerServer::Impl::NextDueUs() const {
  std::uint64_t deadline = NEVER;
  if (sending && !waiting_to_write) {
    const Outgoing& out = *sending;
    // Paced, nothing goes out before its first chunk is due: the reply's
    // start needs no wake of its own.
    const std::size_t wait_for =
        PacedChunkEnd(out.written, out.wire.size(), out.rate, options.paced_chunk_us);
    deadline = options.pacing ? PacedByteDoneUs(out.start_us, wait_for, out.rate) : out.start_us;
  }
  if (const std::uint64_t expire_ms = ReceiverDeadlineMs(receiver); expire_ms != 0) {
    deadline = std::min(deadline, start_us + expire_ms * 1000);
  }
  if (silent) deadline = std::min(deadline, silent_until_us);
  return deadline;
}

std::uint64_t ControllerServer::Impl::ReplyEndDueUs() const {
  if (!options.pacing || !sending || waiting_to_write) return NEVER;
  const Outgoing& out = *sending;
  const std::size_t wait_for =
      PacedChunkEnd(out.written, out.wire.size(), out.rate, options.paced_chunk_us);
  return wait_for + 1 == out.wire.size() ? PacedByteDoneUs(out.start_us, wait_for, out.rate)
                                         : NEVER;
}

std::uint64_t ControllerServer::Impl::AwaitReplyEnd(std::uint64_t now_us) const {
  if (armed_lead_us == 0) return now_us;
  const std::uint64_t due = ReplyEndDueUs();
  if (due == NEVER || now_us >= due || due - now_us > armed_lead_us) return now_us;
  // At most armed_lead_us: the clock is read without a system call.
  while (now_us < due) now_us = NowUs();
  return now_us;
}

bool ControllerServer::Impl::ArmTimer() {
  std::uint64_t due = NextDueUs();
  armed_lead_us = 0;
  if (const std::uint64_t reply_end = ReplyEndDueUs(); reply_end != NEVER && wake_lead_us > 0) {
    armed_lead_us = wake_lead_us;
    due = std::min(due, reply_end - std::min(reply_end, wake_lead_us));
  }
  return SetTimer(due);
}

bool ControllerServer::Impl::SetTimer(std::uint64_t due_us) {
  if (due_us == timer_set_us) return true;
  itimerspec setting{};
  if (due_us != NEVER) {
    // NowUs() counts on the monotonic clock from its zero, as the timer
    // does; 0 would switch the timer off.
    const std::uint64_t at = std::max<std::uint64_t>(due_us, 1);
    setting.it_value = {static_cast<time_t>(at / 1000000), static_cast<long>(at % 1000000 * 1000)};
  }
  if (::timerfd_settime(timer.Get(), TFD_TIMER_ABSTIME, &setting, nullptr) != 0) {
    const int code = errno;
    Fail(code, std::string("setting the controller's timer failed: ") + ErrorText(code));
    return false;
  }
  timer_set_us = due_us;
  // A timer set to a moment already past goes off at once: its wake says
  // nothing of how late the kernel runs the thread.
  timer_set_ahead = due_us != NEVER && due_us > NowUs();
  return true;
}

int ControllerServer::Impl::MakeWaiter() {
  wake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  timer.Reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  waiter.Reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!wake.IsOpen() || !timer.IsOpen() || !waiter.IsOpen()) return errno;
  // The timer for its edge: each time it goes off is one event, and a timer
  // that went off stays quiet until it is set again.
  const struct {
    int fd;
    std::uint32_t events;
    WakeSource tag;
  } watched[WAITED_FOR] = {{line.fd.Get(), EPOLLIN, LINE_READY},
                           {wake.Get(), EPOLLIN, WAKE_READY},
                           {timer.Get(), EPOLLIN | EPOLLET, TIMER_READY}};
  for (const auto& each : watched) {
    epoll_event interest{};
    interest.events = each.events;
    interest.data.u32 = each.tag;
    if (::epoll_ctl(waiter.Get(), EPOLL_CTL_ADD, each.fd, &interest) != 0) return errno;
  }
  return 0;
}

bool ControllerServer::Impl::WatchLine(bool for_writing) {
  if (for_writing == watching_writes) return true;
  epoll_event interest{};
  interest.events = EPOLLIN | (for_writing ? EPOLLOUT : 0U);
  interest.data.u32 = LINE_READY;
  if (::epoll_ctl(waiter.Get(), EPOLL_CTL_MOD, line.fd.Get(), &interest) != 0) {
    const int code = errno;
    Fail(code, std::string("watching the line failed: ") + ErrorText(code));
    return false;
  }
  watching_writes = for_writing;
  return true;
}

void ControllerServer::Impl::Serve() {
  while (!stop) {
    std::uint64_t now_us = AwaitReplyEnd(NowUs());
    ApplyPasswordRequest(now_us);
    EndSilence(now_us);
    if (ReceiverDeadlineMs(receiver) != 0) {
      ReceiverExpire(receiver, MsOf(now_us), &receiver_events);
      HandleEvents(receiver_events, now_us, now_us);
    }
    if (!WriteDue(now_us)) break;
    if (!ArmTimer()) break;
    if (!WatchLine(waiting_to_write)) break;

    epoll_event ready[WAITED_FOR];
    const int count = ::epoll_wait(waiter.Get(), ready, WAITED_FOR, -1);
    if (count < 0 && errno != EINTR) {
      const int code = errno;
      Fail(code, std::string("waiting on the line failed: ") + ErrorText(code));
      break;
    }
    bool line_ready = false;
    for (int i = 0; i < count; ++i) {
      switch (ready[i].data.u32) {
        case LINE_READY:
          line_ready = true;
          break;
        case WAKE_READY: {
          std::uint64_t drained = 0;
          [[maybe_unused]] const ssize_t got = ::read(wake.Get(), &drained, sizeof drained);
          break;
        }
        default:
          // The timer went off. It is watched for the edge, so a timer that
          // has gone off needs neither a read nor switching off: it is off.
          if (timer_set_ahead) {
            const std::uint64_t woke_us = NowUs();
            WakeLatenessNote(wake_lateness, woke_us > timer_set_us ? woke_us - timer_set_us : 0);
            wake_lead_us = WakeLeadUs(wake_lateness);
          }
          timer_set_us = NEVER;
          timer_set_ahead = false;
          break;
      }
    }
    if (line_ready && !ReadLine(NowUs())) break;
  }
  running = false;
  if (end_observer) end_observer();
}

ControllerServer::ControllerServer() : impl_(std::make_unique<Impl>()) {}

ControllerServer::~ControllerServer() {
  Stop();
}

Outcome ControllerServer::Start(const ControllerOptions& options) {
  Stop();
  Impl& s = *impl_;
  s.options = options;
  if (!options.seed_given) s.options.faults.seed = ClockSeed();
  if (Outcome opened = options.device.empty()
                           ? LineOpenPty(s.line, options.rate)
                           : LineOpenSerial(s.line, options.device, options.rate);
      !opened.ok()) {
    return opened;
  }
  if (const int code = s.MakeWaiter(); code != 0) {
    LineClose(&s.line);
    s.wake.Reset();
    s.timer.Reset();
    s.waiter.Reset();
    return Outcome::Failed(
        ErrnoCode(code),
        std::string("cannot make an event, timer or epoll descriptor: ") + ErrorText(code));
  }
  s.timer_set_us = NEVER;
  s.timer_set_ahead = false;
  s.wake_lateness = WakeLateness{};
  s.wake_lead_us = 0;
  s.armed_lead_us = 0;
  s.watching_writes = false;
  s.receiver_events.clear();
  s.start_us = NowUs();
  if (Outcome logged = FrameLogOpen(s.log, options.log_path, s.start_us, TraceWallClockMs());
      !logged.ok()) {
    LineClose(&s.line);
    return logged;
  }
  ControllerInit(s.core, options.controller, options.rate, 0);
  FaultInit(s.faults, s.options.faults);
  s.receiver = FrameReceiver{};
  s.sending.reset();
  s.silent = false;
  s.silence_done = false;
  s.silent_until_us = NEVER;
  s.stop = false;
  s.closed_after = false;
  s.requests = 0;
  s.replies = 0;
  s.garbage_bytes = 0;
  s.wrong_rate_bytes = 0;
  s.rate = options.rate;
  s.password_locked = s.core.password_locked;
  s.bytes_received = 0;
  s.bytes_sent = 0;
  s.ignored_requests = 0;
  s.display_images = 0;
  s.PublishDemo();
  s.receive_free_us = 0;
  s.frame_arrival_us = 0;
  {
    const std::lock_guard<std::mutex> hold(s.shown_lock);
    s.last_image = {};
    s.last_lamps = {};
  }
  s.Fail(0, {});

  s.Note(s.start_us, DescribeSetup(s.options, s.line.path));

  s.running = true;
  s.thread = std::thread([&s] { s.Serve(); });
  return {};
}

void ControllerServer::Stop() {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  s.stop = true;
  s.Wake();
  s.thread.join();
  s.running = false;
  LineClose(&s.line);
  s.wake.Reset();
  s.timer.Reset();
  s.waiter.Reset();
  s.log = FrameLog{};
}

bool ControllerServer::Running() const {
  return impl_->running;
}

const std::string& ControllerServer::SlavePath() const {
  return impl_->line.path;
}

std::uint64_t ControllerServer::Seed() const {
  return impl_->options.faults.seed;
}

ControllerStats ControllerServer::Stats() const {
  const Impl& s = *impl_;
  ControllerStats stats;
  stats.requests = s.requests;
  stats.replies = s.replies;
  stats.garbage_bytes = s.garbage_bytes;
  stats.wrong_rate_bytes = s.wrong_rate_bytes;
  stats.rate = s.rate;
  stats.password_locked = s.password_locked;
  stats.bytes_received = s.bytes_received;
  stats.bytes_sent = s.bytes_sent;
  stats.ignored_requests = s.ignored_requests;
  stats.display_images = s.display_images;
  stats.demo_page = s.demo_page;
  stats.demo_last_key = s.demo_last_key;
  stats.demo_keys = s.demo_keys;
  return stats;
}

std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> ControllerServer::LastDisplayImage() const {
  const std::lock_guard<std::mutex> hold(impl_->shown_lock);
  return impl_->last_image;
}

std::array<std::uint8_t, 2> ControllerServer::LastLampStatus() const {
  const std::lock_guard<std::mutex> hold(impl_->shown_lock);
  return impl_->last_lamps;
}

void ControllerServer::SetExchangeObserver(ExchangeObserver observer) {
  if (impl_->thread.joinable()) return;  // only while stopped
  impl_->observer = std::move(observer);
}

void ControllerServer::SetEndObserver(std::function<void()> observer) {
  if (impl_->thread.joinable()) return;  // only while stopped
  impl_->end_observer = std::move(observer);
}

Outcome ControllerServer::Failure() const {
  const std::lock_guard<std::mutex> hold(impl_->failure_lock);
  if (impl_->failure == 0) return {};
  return Outcome::Failed(ErrnoCode(impl_->failure), impl_->failure_text);
}

bool ControllerServer::ClosedAfterReplies() const {
  return impl_->closed_after;
}

void ControllerServer::SetPasswordLock(bool locked) {
  impl_->password_request = locked ? PASSWORD_LOCK : PASSWORD_UNLOCK;
  impl_->Wake();
}

void ControllerServer::TogglePasswordLock() {
  impl_->password_request = PASSWORD_TOGGLE;
  impl_->Wake();
}

}  // namespace kx7
