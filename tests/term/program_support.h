// Helpers of the tests that run kx7-term as a program: a shell command with
// its output and exit status, a private folder (the settings' home, so the
// user's settings are never touched), and waiting with a generous bound.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "support/wait_for.h"

namespace kx7::test {

struct CommandResult {
  int status = -1;  // the exit status, -1 when it did not exit normally
  std::string output;
};

// Runs `command` with /bin/sh; standard output (and standard error when the
// command sends it there) comes back.
inline CommandResult RunShell(const std::string& command) {
  CommandResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, got);
  }
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string ReadWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/kx7-term-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (!path_.empty()) RunShell("rm -rf '" + path_ + "'");
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Whether process `pid` still runs as `name` (a reaped child's number may be
// reused by an unrelated process).
inline bool Running(pid_t pid, const std::string& name) {
  const std::string comm = ReadWhole("/proc/" + std::to_string(pid) + "/comm");
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t state_at = stat.rfind(')');
  const bool zombie =
      state_at != std::string::npos && state_at + 2 < stat.size() && stat[state_at + 2] == 'Z';
  return comm.rfind(name.substr(0, 15), 0) == 0 && !zombie;
}

}  // namespace kx7::test
