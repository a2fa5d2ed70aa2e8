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

struct ControllerOptions {
  std::string device;     // empty: a new pseudo-terminal
  std::string path_file;  // empty: none
  std::string link_path;  // empty: none; a symbolic link to the line
  std::int32_t rate = 9600;
  ControllerConfig controller;
  bool type_given = false;
  std::uint32_t reply_delay_ms = 0;
  bool pacing = true;
  // Paced replies go out a chunk per write (controller_server.h); false: a
  // byte per write, the benchmarks' baseline.
  bool chunked_writes = true;
  FaultConfig faults;
  bool seed_given = false;
  bool silent_for_given = false;
  std::string log_path;  // empty: none; "-": standard error
};

using ControllerOptionsResult = ParsedOptions<ControllerOptions>;

ControllerOptionsResult ParseControllerOptions(int argc, const char* const* argv);
std::string ControllerHelpText();

}  // namespace kx7
