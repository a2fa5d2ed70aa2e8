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

// How much of the line a paced reply's write carries: a real line's UART
// takes its bytes in bursts from a FIFO the driver fills now and then, not
// one by one, so the bytes of one burst reach the other end close together.
// Each burst costs the controller a wake; longer ones would cost fewer, but
// a terminal that wakes a moment before a reply's last burst then finds
// nothing of it instead of most of it, and waits once more.
inline constexpr std::uint64_t PACED_CHUNK_US = 25000;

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
