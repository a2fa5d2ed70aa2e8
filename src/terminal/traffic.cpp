#include "terminal/traffic.h"

#include <unistd.h>

#include <cerrno>

#include "base/file_access.h"
#include "base/report.h"
#include "link/link.h"
#include "port/clock.h"

namespace kx7 {

std::string TrafficLine(const TrafficEntry& entry) {
  switch (entry.kind) {
    case TrafficKind::SENT:
      return FormatTraceLine(entry.ms, TRACE_TO_CONTROLLER, entry.bytes, {});
    case TrafficKind::RECEIVED:
      return FormatTraceLine(entry.ms, TRACE_TO_TERMINAL, entry.bytes, {});
    case TrafficKind::OUTCOME:
      break;
  }
  return FormatTraceLine(entry.ms, TRACE_OUTCOME, {},
                         OutcomeText(entry.outcome, entry.refusal_code));
}

void TrafficRing::Push(TrafficEntry entry) {
  std::lock_guard guard(lock_);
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
  entries_.clear();
}

std::size_t TrafficRing::Size() const {
  std::lock_guard guard(lock_);
  return entries_.size();
}

void TraceWriter::Closer::operator()(std::FILE* file) const {
  if (file != nullptr) std::fclose(file);
}

std::error_code TraceWriter::Open(const std::string& path, std::string* problem) {
  std::lock_guard guard(lock_);
  owned_.reset();
  file_ = nullptr;
  path_ = path;
  if (path == "-") {
    file_ = stderr;
    return {};
  }
  std::string why;
  const int fd = OpenFileForStream(path, &why);
  if (fd < 0) {
    const int error = errno;
    if (problem != nullptr) *problem = why;
    return {error, std::generic_category()};
  }
  std::FILE* file = ::fdopen(fd, "w");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    if (problem != nullptr) *problem = "cannot write " + path + ": " + ErrorText(error);
    return {error, std::generic_category()};
  }
  owned_.reset(file);
  file_ = file;
  return {};
}

void TraceWriter::Write(const std::string& line) {
  std::lock_guard guard(lock_);
  if (file_ == nullptr) return;
  const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                       std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
  if (written) return;
  const int error = errno;
  reporter_.Line("cannot write the trace to " +
                 (path_ == "-" ? std::string("standard error") : path_) + " (" + ErrorText(error) +
                 "); the trace stops here. Free space or choose another " + "file with --trace.");
  owned_.reset();
  file_ = nullptr;
}

bool TraceWriter::IsOpen() const {
  std::lock_guard guard(lock_);
  return file_ != nullptr;
}

TrafficTap::TrafficTap(Link& link)
    : link_(link), start_ms_(link.clock().NowMs()), trace_(link.reporter()) {}

TrafficTap::~TrafficTap() {
  link_.SetFrameTap(nullptr);
}

void TrafficTap::Install() {
  std::lock_guard guard(install_lock_);
  link_.SetFrameTap(ring_on_ || trace_on_ ? this : nullptr);
}

void TrafficTap::SetRingOn(bool on) {
  ring_on_ = on;
  Install();
}

std::error_code TrafficTap::StartTrace(const std::string& path, std::string* problem) {
  const std::error_code error = trace_.Open(path, problem);
  trace_on_ = !error;
  Install();
  return error;
}

void TrafficTap::Take(TrafficEntry entry) {
  if (trace_on_) trace_.Write(TrafficLine(entry));
  if (ring_on_) ring_.Push(std::move(entry));
}

void TrafficTap::OnFrame(std::uint64_t now_ms, FrameDirection direction,
                         std::span<const std::uint8_t> bytes) {
  TrafficEntry entry;
  entry.ms = now_ms >= start_ms_ ? now_ms - start_ms_ : 0;
  entry.kind = direction == FrameDirection::SENT ? TrafficKind::SENT : TrafficKind::RECEIVED;
  entry.bytes.assign(bytes.begin(), bytes.end());
  if (direction == FrameDirection::SENT) last_command_ = RequestCommandOf(bytes);
  entry.command = last_command_;
  Take(std::move(entry));
}

void TrafficTap::OnOutcome(std::uint64_t now_ms, ExchangeOutcome outcome,
                           std::uint8_t refusal_code) {
  TrafficEntry entry;
  entry.ms = now_ms >= start_ms_ ? now_ms - start_ms_ : 0;
  entry.kind = TrafficKind::OUTCOME;
  entry.outcome = outcome;
  entry.refusal_code = refusal_code;
  entry.command = last_command_;
  Take(std::move(entry));
}

}  // namespace kx7
