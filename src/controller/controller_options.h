// The virtual controller's settings and its command line.
//
// One table names every option, its value, its help text and how it is
// checked and stored, on the one parser of every program (base/options.h),
// so --help and the parser never disagree. Every value is
// checked; a bad one gives a sentence that names the option, the value and
// what is allowed.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "base/options.h"
#include "controller/controller_core.h"
#include "controller/fault_injector.h"

namespace kx7 {

// How much of the line a paced reply's write carries. The bytes of one
// write reach the other end together, as a USB adapter or a device server
// hands on a line's bytes in bursts; none arrives before a real line would
// have delivered it, and a reply's last byte arrives when a real line's
// would. Each write costs the controller a wake, so a burst is 100 ms of the
// line: every reply the terminal asks for is one write at 9600 baud and
// above (up to 96 bytes), a long one two at 4800. Its first bytes come later
// than off a wire, which a reader whose time-outs count from its request and
// from the first byte it got does not notice.
inline constexpr std::uint64_t PACED_CHUNK_US = 100000;

struct ControllerOptions {
  std::string device;     // empty: a new pseudo-terminal
  std::string path_file;  // empty: none
  std::string link_path;  // empty: none; a symbolic link to the line
  std::int32_t rate = 9600;
  ControllerConfig controller;
  bool type_given = false;
  std::uint32_t reply_delay_ms = 0;
  bool pacing = true;
  // Paced replies go out a chunk per write, a chunk being what the line
  // carries in this long (controller_server.h); 0: a byte per write, the
  // benchmarks' baseline.
  std::uint64_t paced_chunk_us = PACED_CHUNK_US;
  FaultConfig faults;
  bool seed_given = false;
  bool silent_for_given = false;
  std::string log_path;  // empty: none; "-": standard error
};

using ControllerOptionsResult = ParsedOptions<ControllerOptions>;

ControllerOptionsResult ParseControllerOptions(int argc, const char* const* argv);
std::string ControllerHelpText();

}  // namespace kx7
