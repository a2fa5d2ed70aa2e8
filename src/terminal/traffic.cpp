/*
 * Turns each frame and exchange outcome the link reports into a time-stamped entry, then hands it
 * to a trace, a bounded ring, or both. OnFrame and OnOutcome build the entry on the worker, and
 * Take passes it on according to two flags. Those flags also decide, through Install, whether the
 * tap is on the link. Readers poll the ring with the last sequence they have seen; the text
 * functions lay an entry out for the trace or the window.
 */
#include "terminal/traffic.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/report.h"
#include "link/link.h"
#include "port/clock.h"

namespace kx7 {

std::string TrafficLine(const TrafficEntry& entry) {
  switch (entry.kind) {
    case TrafficKind::SENT:
      return FormatTraceLine(entry.unix_ms, TRACE_TO_CONTROLLER, entry.bytes, {});
    case TrafficKind::RECEIVED:
      return FormatTraceLine(entry.unix_ms, TRACE_TO_TERMINAL, entry.bytes, {});
    case TrafficKind::OUTCOME:
      break;
  }
  return FormatTraceLine(entry.unix_ms, TRACE_OUTCOME, {},
                         OutcomeText(entry.outcome, entry.refusal_code));
}

std::vector<std::string> TrafficViewLines(const TrafficEntry& entry, TrafficTime time) {
  static constexpr std::size_t TIME_WIDTH = 13;  // "+00:01:02.250"
  static constexpr std::size_t KIND_WIDTH = 10;  // "received  "
  // Indexed by the value of TrafficKind, so the words must stay in the enum's order.
  static constexpr std::array<std::string_view, 3> KIND_WORDS{"sent", "received", "outcome"};
  std::string first =
      time == TrafficTime::CLOCK ? TraceClockText(entry.unix_ms) : TraceElapsedText(entry.ms);
  // Pads or cuts to 15 columns, so a 12-character clock time and a 13-character elapsed time start
  // the next column at the same place.
  first.resize(TIME_WIDTH + 2, ' ');
  std::string kind(KIND_WORDS.at(static_cast<std::size_t>(entry.kind)));
  kind.resize(KIND_WIDTH, ' ');
  first += kind;
  first += entry.kind == TrafficKind::OUTCOME ? OutcomeText(entry.outcome, entry.refusal_code)
                                              : DescribeFrame(entry.bytes);
  std::vector<std::string> lines{std::move(first)};
  const std::span<const std::uint8_t> bytes(entry.bytes);
  for (std::size_t at = 0; at < bytes.size(); at += TRAFFIC_BYTES_PER_ROW) {
    // The last row may be short: 20 bytes give a row of 16 at 0000 and a row of 4 at 0010.
    const auto row = bytes.subspan(at, std::min(TRAFFIC_BYTES_PER_ROW, bytes.size() - at));
    char offset[24];
    std::snprintf(offset, sizeof offset, "%04zX", at);
    std::string hex = HexText(row);
    // 47 columns: sixteen pairs of digits and the fifteen spaces between them. A short row is
    // padded, so its ASCII column still lines up.
    hex.resize(TRAFFIC_BYTES_PER_ROW * 3 - 1, ' ');
    lines.push_back(std::string(TIME_WIDTH + 2, ' ') + offset + "  " + hex + "  " + AsciiText(row));
  }
  return lines;
}

void TrafficRing::Push(TrafficEntry entry) {
  std::lock_guard guard(lock_);
  // Numbered under the same lock as the append, whatever the caller had set; Since() relies on
  // neighbours differing by exactly one.
  entry.sequence = next_sequence_++;
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::vector<TrafficEntry> TrafficRing::Since(std::uint64_t after) const {
  std::lock_guard guard(lock_);
  std::vector<TrafficEntry> out;
  // Sequences are consecutive in the ring, so the first one wanted is found
  // by arithmetic.
  std::size_t first = 0;
  // With sequences 5 to 9 held and `after` 6, the index is 6 - 5 + 1 = 2, which is entry 7. An
  // `after` of 9 or more is capped at the size and gives nothing; one below 5 gives the whole
  // ring.
  if (!entries_.empty() && after >= entries_.front().sequence) {
    first = static_cast<std::size_t>(
        std::min<std::uint64_t>(after - entries_.front().sequence + 1, entries_.size()));
  }
  out.reserve(entries_.size() - first);
  for (std::size_t at = first; at < entries_.size(); ++at) out.push_back(entries_[at]);
  return out;
}

void TrafficRing::Clear() {
  std::lock_guard guard(lock_);
  // The counter is left alone, so a reader's last seen sequence stays valid after clearing.
  entries_.clear();
}

std::size_t TrafficRing::Size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

Outcome TraceWriter::Open(const std::string& path, RotationLimits limits) {
  std::lock_guard guard(lock_);
  // The earlier trace ends here even if the new path then fails to open.
  file_.Close();
  path_ = path;
  to_stderr_ = path == "-";
  if (to_stderr_) return {};
  return file_.Open(path, limits);
}

void TraceWriter::Write(const std::string& line) {
  std::lock_guard guard(lock_);
  std::error_code failed;
  if (to_stderr_) {
    if (std::fwrite(line.data(), 1, line.size(), stderr) == line.size() &&
        std::fputc('\n', stderr) != EOF && std::fflush(stderr) == 0) {
      return;
    }
    // errno is taken at once, before another call can change it.
    failed = {errno, std::generic_category()};
  } else if (file_.IsOpen()) {
    failed = file_.WriteLine(line);
    if (!failed) return;
  } else {
    return;
  }
  reporter_.Line("cannot write the trace to " +
                 (to_stderr_ ? std::string("standard error") : path_) + " (" + failed.message() +
                 "); the trace stops here. Free space or choose another " + "file with --trace.");
  // With both targets off, later calls return early above, so the failure is reported once.
  file_.Close();
  to_stderr_ = false;
}

bool TraceWriter::IsOpen() const {
  std::lock_guard guard(lock_);
  return to_stderr_ || file_.IsOpen();
}

TrafficTap::TrafficTap(Link& link, std::int64_t start_unix_ms)
    : link_(link),
      start_ms_(link.clock().NowMs()),
      start_unix_ms_(start_unix_ms),
      trace_(link.reporter()) {}

TrafficTap::~TrafficTap() {
  // The link must outlive the tap, and must not keep a pointer to it.
  link_.SetFrameTap(nullptr);
}

void TrafficTap::Install() {
  // Callers set their flag before coming here, so with two at once the later one through the lock
  // sees both flags and its choice stands.
  std::lock_guard guard(install_lock_);
  link_.SetFrameTap(ring_on_ || trace_on_ ? this : nullptr);
}

void TrafficTap::SetRingOn(bool on) {
  ring_on_ = on;
  Install();
}

Outcome TrafficTap::StartTrace(const std::string& path, RotationLimits limits) {
  Outcome opened = trace_.Open(path, limits);
  trace_on_ = opened.ok();
  Install();
  return opened;
}

void TrafficTap::Take(TrafficEntry entry) {
  // The trace goes first because the ring takes the entry by move.
  if (trace_on_) trace_.Write(TrafficLine(entry));
  if (ring_on_) ring_.Push(std::move(entry));
}

void TrafficTap::OnFrame(std::uint64_t now_ms, FrameDirection direction,
                         std::span<const std::uint8_t> bytes) {
  TrafficEntry entry;
  // A clock reading before the start counts as 0, since the unsigned difference would wrap. Start
  // 1000 and now 1250 give 250, which is also added to the starting time of day.
  entry.ms = now_ms >= start_ms_ ? now_ms - start_ms_ : 0;
  entry.unix_ms = start_unix_ms_ + static_cast<std::int64_t>(entry.ms);
  entry.kind = direction == FrameDirection::SENT ? TrafficKind::SENT : TrafficKind::RECEIVED;
  entry.bytes.assign(bytes.begin(), bytes.end());
  // Updated before it is copied below, so a request carries its own command and the replies and
  // outcome after it inherit that.
  if (direction == FrameDirection::SENT) last_command_ = RequestCommandOf(bytes);
  entry.command = last_command_;
  Take(std::move(entry));
}

void TrafficTap::OnOutcome(std::uint64_t now_ms, ExchangeOutcome outcome,
                           std::uint8_t refusal_code) {
  TrafficEntry entry;
  entry.ms = now_ms >= start_ms_ ? now_ms - start_ms_ : 0;
  entry.unix_ms = start_unix_ms_ + static_cast<std::int64_t>(entry.ms);
  entry.kind = TrafficKind::OUTCOME;
  entry.outcome = outcome;
  entry.refusal_code = refusal_code;
  entry.command = last_command_;
  Take(std::move(entry));
}

}  // namespace kx7
