// The line's traffic as the terminal sees it: the ring of the last frames
// the traffic window shows, the trace file (kx7sim --trace), and the frame
// tap on the link that feeds both.
//
// Models what a technician watches: every frame sent and received and how
// each attempt of an exchange ended, stamped with the milliseconds since
// the terminal was made and the time of day, written in the shared trace
// lines (wire/frame_text.h). A trace file may be kept below a size by
// rotation (base/rotating_file.h), so that one left running for days stays
// within the disk it is given. The ring keeps the last TRAFFIC_RING_CAPACITY entries
// and so bounds its memory. The tap is on the link only while someone
// watches (the ring is switched on, or a trace is written): otherwise the
// exchange pays nothing for it. It decides nothing about the line.
//
// Threading: the tap's callbacks run on the worker; everything else may be
// called from any thread (the front end reads the ring while the worker
// fills it). The ring and the trace each have their own lock, never held
// while calling out.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "base/report.h"
#include "base/result.h"
#include "base/rotating_file.h"
#include "link/frame_tap.h"
#include "wire/frame_text.h"

namespace kx7 {

class Link;

inline constexpr std::size_t TRAFFIC_RING_CAPACITY = 10000;

enum class TrafficKind : std::uint8_t { SENT, RECEIVED, OUTCOME };

struct TrafficEntry {
  std::uint64_t sequence = 0;  // counts up from 1 over the ring's life, also across Clear()
  std::uint64_t ms = 0;        // since the start of the traffic record
  std::int64_t unix_ms = 0;    // the time of day: the record's start plus `ms`
  TrafficKind kind = TrafficKind::SENT;
  std::vector<std::uint8_t> bytes;  // sent, received
  ExchangeOutcome outcome = ExchangeOutcome::REPLY;
  std::uint8_t refusal_code = 0;
  // The command of the request the entry belongs to (a reply and an outcome
  // belong to the request sent before them); -1 when unknown.
  int command = -1;
};

// The entry's trace line (without newline).
std::string TrafficLine(const TrafficEntry& entry);

// How the traffic window stamps its lines: the time of day ("14:03:07.503",
// local) or the time since the record began ("+00:01:02.250").
enum class TrafficTime : std::uint8_t { CLOCK, SINCE_START };

// The bytes a row of the window's dump shows.
inline constexpr std::size_t TRAFFIC_BYTES_PER_ROW = 16;

// The entry as the traffic window lays it out, to be read by a person on a
// screen of ordinary width: first the time, what it is and the decoded frame
// (or the outcome in words), then the bytes, 16 a row, each row with its
// offset, the hex and the bytes as ASCII:
//
//   14:03:07.503  sent      REQ kind=READ rep=0 st=0 seg=0 cmd=14 addr=0000 len=0
//                 0000  45 07 00 00 0E 00 00 5F 12                        E......_.
//   14:03:07.530  received  RSP ok seg=0 len=140
//                 0000  65 8E 00 00 ...
//   14:03:07.530  outcome   reply
std::vector<std::string> TrafficViewLines(const TrafficEntry& entry, TrafficTime time);

class TrafficRing {
 public:
  explicit TrafficRing(std::size_t capacity = TRAFFIC_RING_CAPACITY) : capacity_(capacity) {}
  void Push(TrafficEntry entry);
  // The entries with a sequence above `after`, oldest first.
  [[nodiscard]] std::vector<TrafficEntry> Since(std::uint64_t after) const;
  void Clear();
  [[nodiscard]] std::size_t Size() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex lock_;
  std::deque<TrafficEntry> entries_;  // under lock_
  std::uint64_t next_sequence_ = 1;   // under lock_
};

// Where the trace goes: a file we opened (rotated within `limits`), or
// standard error. Each line is written whole and flushed. A failed write or
// rotation is said once and ends the trace.
class TraceWriter {
 public:
  // A failed write is said to `reporter`.
  explicit TraceWriter(Reporter reporter = {}) : reporter_(std::move(reporter)) {}
  // "-" is standard error (never rotated). Only a new or regular file is
  // written (never through a symbolic link at the path, never a FIFO or
  // device: those are EINVAL and left alone, base/file_access.h). A
  // failure's error is the open's errno, its text a sentence that names the
  // path.
  Outcome Open(const std::string& path, RotationLimits limits = {});
  void Write(const std::string& line);
  [[nodiscard]] bool IsOpen() const;

 private:
  const Reporter reporter_;
  mutable std::mutex lock_;
  RotatingFile file_;       // under lock_
  bool to_stderr_ = false;  // under lock_
  std::string path_;        // under lock_
};

class TrafficTap final : public FrameTap {
 public:
  // `start_unix_ms`: the time of day now, the anchor of the entries' times.
  explicit TrafficTap(Link& link, std::int64_t start_unix_ms = TraceWallClockMs());
  ~TrafficTap() override;
  TrafficTap(const TrafficTap&) = delete;
  TrafficTap& operator=(const TrafficTap&) = delete;

  // The traffic window is open (true): the ring is filled.
  void SetRingOn(bool on);
  // Starts the trace; a failure says why the file cannot be written.
  Outcome StartTrace(const std::string& path, RotationLimits limits = {});
  TrafficRing& Ring() { return ring_; }
  [[nodiscard]] const TrafficRing& Ring() const { return ring_; }

  void OnFrame(std::uint64_t now_ms, FrameDirection direction,
               std::span<const std::uint8_t> bytes) override;
  void OnOutcome(std::uint64_t now_ms, ExchangeOutcome outcome, std::uint8_t refusal_code) override;

 private:
  void Take(TrafficEntry entry);
  void Install();

  Link& link_;
  const std::uint64_t start_ms_;
  const std::int64_t start_unix_ms_;
  TrafficRing ring_;
  TraceWriter trace_;  // says its failures through the link's reporter
  std::atomic<bool> ring_on_{false};
  std::atomic<bool> trace_on_{false};
  int last_command_ = -1;  // worker only
  std::mutex install_lock_;
};

}  // namespace kx7
