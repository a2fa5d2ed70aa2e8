// The CPU time another process has used, as the benchmarks report it: user
// plus system time from /proc/PID/stat, in seconds.
//
// Threading: a plain function of the file system, any thread.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace kx7::bench {

// utime + stime of `pid` in seconds; 0 when the process is gone or its stat
// line cannot be read.
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The command's name may hold spaces and parentheses: the fields start
  // after its last ')' with the state (field 3); utime and stime are 14 and 15.
  const std::size_t after_name = text.rfind(')');
  if (after_name == std::string::npos || after_name + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(after_name + 2));
  std::string skip;
  for (int field = 3; field < 14; ++field) fields >> skip;
  unsigned long long user = 0;
  unsigned long long system = 0;
  if (!(fields >> user >> system)) return 0;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace kx7::bench
