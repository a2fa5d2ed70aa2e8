// The virtual controller at work: its line, its frame log, its faults, and a
// thread that answers the terminal until it is stopped.
//
// The serving thread waits in epoll_wait() on the line, on a wake-up
// descriptor and on a monotonic timer set to the absolute time of the next
// thing due (the next chunk of a paced reply, a frame whose bytes stopped
// coming, the end of a silence), to the microsecond, so paced bytes go out on
// time however long the loop took. It spins only for the moment between an
// early wake and a reply's last byte (WakeLeadUs). It wakes once per chunk
// of a reply (none at the reply's start, when nothing is due yet) and once
// per request, which it takes with one read where the line hands it over
// whole; between two wakes it makes no system call that changes nothing.
// Bytes that arrive while the terminal's side runs at another rate than the
// controller's are ignored, and a reply is not sent while the rates differ:
// at the wrong rate the controller is silent. A rate change takes effect once
// its reply is out.
//
// Pacing (on unless --no-pacing) makes a pseudo-terminal behave like a real
// line, 10 bits a byte both ways. A pseudo-terminal hands over a request the
// moment the terminal writes it; a real line delivers its last byte only
// bytes x 10 bits / rate later. So a reply starts no earlier than the line
// would have delivered the last byte read with its request (bytes that come
// while the line is still busy with earlier ones queue behind them), and its
// bytes go out one by one at the line rate.
//
// A test starts it in-process (Start, SlavePath, Stop); kx7-controller runs
// the same server from its main(). Tests and benchmarks watch the traffic
// through Stats(), LastDisplayImage(), LastLampStatus() and an exchange
// observer.
//
// Threading: Start and Stop from one controlling thread; SetPasswordLock and
// TogglePasswordLock from any thread between the two; SetExchangeObserver
// and SetEndObserver only while the server is stopped; Running, Stats,
// Failure and the other getters from any thread. Both observers are called
// on the serving thread.
// Everything else belongs to the serving thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "controller/controller_options.h"
#include "controller/demo_app.h"

namespace kx7 {

// When byte `index` (from 0) of a reply that starts at start_us has fully
// gone out at `rate` baud, 10 bits a byte.
std::uint64_t PacedByteDoneUs(std::uint64_t start_us, std::size_t index, std::int32_t rate);
// How many bytes of a reply of `size` bytes have gone out by now_us.
std::size_t PacedBytesDue(std::uint64_t start_us, std::size_t size, std::int32_t rate,
                          std::uint64_t now_us);
// A paced reply goes out in chunks, one write each: a chunk is what the line
// carries in about `chunk_us`, at least one byte.
std::size_t PacedChunkBytes(std::int32_t rate, std::uint64_t chunk_us);
// The index of the byte whose due time ends the chunk after the first
// `written` bytes of a reply of `size` bytes (size > written): the next write
// waits until that byte has gone out on a real line, then sends every byte
// due, so no byte is ever ahead of the line and the reply's last byte leaves
// when a real line's would.
std::size_t PacedChunkEnd(std::size_t written, std::size_t size, std::int32_t rate,
                          std::uint64_t chunk_us);
// When a real line at `rate` has delivered the last of `count` bytes that a
// pseudo-terminal handed over at arrival_us, the line being busy with earlier
// bytes until line_free_us: they follow those, 10 bits a byte.
std::uint64_t PacedReceiveDoneUs(std::uint64_t line_free_us, std::uint64_t arrival_us,
                                 std::size_t count, std::int32_t rate);

// A timer goes off late by however long the kernel takes to run the thread
// again: a few microseconds on an idle machine, 0.1 ms and more on a busy or
// virtual one. The write with a reply's last byte is the one a terminal
// waits for, so the timer for it is set early by the median lateness of the
// last WAKE_HISTORY wakes and the rest is waited out on the clock: half the
// replies end on time, the others a few microseconds late instead of a
// wake's lateness, for at most MAX_WAKE_LEAD_US of a core per reply and a
// few tens on average.
inline constexpr std::size_t WAKE_HISTORY = 32;
inline constexpr std::uint64_t MAX_WAKE_LEAD_US = 250;
struct WakeLateness {
  std::array<std::uint32_t, WAKE_HISTORY> late_us{};  // a ring, the oldest overwritten
  std::size_t noted = 0;                              // wakes noted in all
};
void WakeLatenessNote(WakeLateness& record, std::uint64_t late_us);
// How early to set the timer for a reply's last write: 0 before any wake
// was noted, never more than MAX_WAKE_LEAD_US.
std::uint64_t WakeLeadUs(const WakeLateness& record);

struct ControllerStats {
  std::uint32_t requests = 0;          // good frames received
  std::uint32_t replies = 0;           // replies sent
  std::uint32_t garbage_bytes = 0;     // bytes that were no frame
  std::uint32_t wrong_rate_bytes = 0;  // bytes ignored as sent at another rate
  std::int32_t rate = 0;               // the controller's rate now
  bool password_locked = false;
  std::uint64_t bytes_received = 0;    // every byte read off the line, ignored ones too
  std::uint64_t bytes_sent = 0;        // every reply byte written to the line
  std::uint32_t ignored_requests = 0;  // good frames for another station, left unanswered
  // Display reads whose last segment has fully gone out (LastDisplayImage).
  std::uint32_t display_images = 0;
  // The demo program after the last request: its page, the last key it took
  // (the terminal core's numbering, 0 before the first) and how many keys.
  DemoPage demo_page = DemoPage::PROCESS;
  std::uint8_t demo_last_key = 0;
  std::uint32_t demo_keys = 0;
};

// One request and what the controller did with it, for an observer. Times
// are microseconds of std::chrono::steady_clock.
struct ControllerExchange {
  std::vector<std::uint8_t> request;  // the frame as it came off the line
  std::vector<std::uint8_t> reply;    // the bytes that went out (faults applied);
                                      // empty: no reply, fewer: cut short
  bool reply_complete = false;        // every byte of the reply went out
  std::int32_t rate = 0;              // the line rate of the exchange
  std::uint64_t arrival_us = 0;       // the request's first bytes were read
  std::uint64_t delivered_us = 0;     // a real line would have delivered its last byte
  std::uint64_t reply_start_us = 0;   // the reply was due to start
  std::uint64_t reply_done_us = 0;    // its last byte was written (or it was given up)
  bool display_image = false;         // the reply was the last segment of a display image
};
using ExchangeObserver = std::function<void(const ControllerExchange&)>;

class ControllerServer {
 public:
  ControllerServer();
  ~ControllerServer();
  ControllerServer(const ControllerServer&) = delete;
  ControllerServer& operator=(const ControllerServer&) = delete;

  // Opens the line and starts serving. No error, or the errno with the text
  // saying what failed and what to do.
  Outcome Start(const ControllerOptions& options);
  // Ends the serving thread and closes the line; harmless when not running.
  void Stop();

  // False once the serving thread has ended: stopped, closed after
  // --close-after, or the line failed (see Failure).
  [[nodiscard]] bool Running() const;
  // The device the terminal opens: the pseudo-terminal's slave, or --device.
  [[nodiscard]] const std::string& SlavePath() const;
  [[nodiscard]] std::uint64_t Seed() const;
  [[nodiscard]] ControllerStats Stats() const;
  // After the thread has ended: no error, or the errno of a failed line with
  // its text.
  [[nodiscard]] Outcome Failure() const;
  // True when the line was closed by --close-after.
  [[nodiscard]] bool ClosedAfterReplies() const;

  void SetPasswordLock(bool locked);
  void TogglePasswordLock();

  // The display image (140 bytes) of the last display read whose last
  // segment fully went out; all zero before the first.
  [[nodiscard]] std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> LastDisplayImage() const;
  // The two lamp-status bytes of the last lamp read fully sent; zero before.
  [[nodiscard]] std::array<std::uint8_t, 2> LastLampStatus() const;
  // Called once for every good frame received, when its exchange is over:
  // its reply fully out, cut short by a new request or given up, or at once
  // when it gets no reply. Only while the server is stopped; an empty
  // function removes it.
  void SetExchangeObserver(ExchangeObserver observer);
  // Called once as the serving thread ends, whatever ends it (Stop, the line
  // closed after --close-after, a failed line), after Running turned false:
  // a program that waits for the end needs no polling of Running. Only while
  // the server is stopped; an empty function removes it.
  void SetEndObserver(std::function<void()> observer);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx7
