// The virtual controller at work: its line, its frame log, its faults, and a
// thread that answers the terminal until it is stopped.
//
// The serving thread waits in poll() on the line and on a wake-up descriptor,
// with a time-out only when something is due (the next byte of a paced
// reply, a frame whose bytes stopped coming, the end of a silence); it never
// spins. Bytes that arrive while the terminal's side runs at another rate
// than the controller's are ignored, and a reply is not sent while the rates
// differ: at the wrong rate the controller is silent. Replies go out at the
// line rate, 10 bits a byte, unless pacing is off; a rate change takes effect
// once its reply is out.
//
// A test starts it in-process (Start, SlavePath, Stop); kx7-controller runs
// the same server from its main().
//
// Threading: Start and Stop from one controlling thread; SetPasswordLock and
// TogglePasswordLock from any thread between the two; Running, Stats,
// Failure and the other getters from any thread. Everything else belongs to
// the serving thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "controller/controller_options.h"

namespace kx7 {

// When byte `index` (from 0) of a reply that starts at start_us has fully
// gone out at `rate` baud, 10 bits a byte.
std::uint64_t PacedByteDoneUs(std::uint64_t start_us, std::size_t index, std::int32_t rate);
// How many bytes of a reply of `size` bytes have gone out by now_us.
std::size_t PacedBytesDue(std::uint64_t start_us, std::size_t size, std::int32_t rate,
                          std::uint64_t now_us);

struct ControllerStats {
  std::uint32_t requests = 0;          // good frames received
  std::uint32_t replies = 0;           // replies sent
  std::uint32_t garbage_bytes = 0;     // bytes that were no frame
  std::uint32_t wrong_rate_bytes = 0;  // bytes ignored as sent at another rate
  std::int32_t rate = 0;               // the controller's rate now
  bool password_locked = false;
};

class ControllerServer {
 public:
  ControllerServer();
  ~ControllerServer();
  ControllerServer(const ControllerServer&) = delete;
  ControllerServer& operator=(const ControllerServer&) = delete;

  // Opens the line and starts serving. 0, or an errno number with *error
  // saying what failed and what to do.
  int Start(const ControllerOptions& options, std::string* error);
  // Ends the serving thread and closes the line; harmless when not running.
  void Stop();

  // False once the serving thread has ended: stopped, closed after
  // --close-after, or the line failed (see Failure).
  [[nodiscard]] bool Running() const;
  // The device the terminal opens: the pseudo-terminal's slave, or --device.
  [[nodiscard]] const std::string& SlavePath() const;
  [[nodiscard]] std::uint64_t Seed() const;
  [[nodiscard]] ControllerStats Stats() const;
  // After the thread has ended: 0, or the errno of a failed line with *message.
  int Failure(std::string* message) const;
  // True when the line was closed by --close-after.
  [[nodiscard]] bool ClosedAfterReplies() const;

  void SetPasswordLock(bool locked);
  void TogglePasswordLock();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kx7
