// A real ser2net for the tests and benchmarks of network lines: started on a
// free loopback port with a generated configuration that puts one serial
// device (the virtual controller's pseudo-terminal) behind one accepter, and
// stopped again.
//
// ser2net runs in the foreground (-n) without UUCP lock files (-u: a test
// has no business in /var/lock), from a YAML file in a private temporary
// folder. Start() returns once the accepter takes connections. A test that
// stops and starts it again gets the same port back.
//
// Threading: one thread drives a Ser2NetServer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/loopback_port.h"

namespace kx7::test {

enum class Ser2NetAccepter { RFC2217, RAW_TCP };

class Ser2NetServer {
 public:
  Ser2NetServer() = default;
  ~Ser2NetServer() {
    Stop();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  Ser2NetServer(const Ser2NetServer&) = delete;
  Ser2NetServer& operator=(const Ser2NetServer&) = delete;

  // Serves `device` at `line` (for example "9600n81") on a free port. An
  // empty text, or what went wrong.
  std::string Start(const std::string& device, Ser2NetAccepter accepter,
                    const std::string& line = "9600n81") {
    if (port_ == 0) {
      port_ = FreeLoopbackPort();
      if (port_ == 0) return "no free loopback port";
    }
    if (folder_.empty()) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "kx7-ser2net-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) return "mkdtemp failed";
      folder_ = pattern;
    }
    const std::string config = folder_ + "/ser2net.yaml";
    {
      std::ofstream out(config);
      out << "%YAML 1.1\n---\n"
          << "connection: &kx7line\n"
          << "  accepter: "
          << (accepter == Ser2NetAccepter::RFC2217 ? "telnet(rfc2217),tcp," : "tcp,")
          << "127.0.0.1," << port_ << "\n"
          << "  connector: serialdev," << device << "," << line << ",local\n"
          << "  options:\n"
          << "    kickolduser: true\n"
          // The line is a terminal's: a reply goes on at once, not after two
          // characters of waiting for more (ser2net's default for bulk data).
          << "    chardelay: false\n";
      if (!out) return "cannot write " + config;
    }
    return Launch(config);
  }

  // Ends ser2net (SIGTERM, then SIGKILL after a while) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  std::uint16_t Port() const { return port_; }
  std::string Rfc2217Target() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  std::string TcpTarget() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string Launch(const std::string& config) {
    const std::string log = folder_ + "/ser2net.log";
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      ::execlp("ser2net", "ser2net", "-n", "-u", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // ser2net takes the probe's connection, opens the device and lets it go again.
    while (!ListensOnLoopback(port_)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "ser2net ended at once (exit " + std::to_string(WEXITSTATUS(status)) +
               "; is the ser2net package installed?); see " + log;
      }
      if (std::chrono::steady_clock::now() > give_up) return "ser2net does not listen; see " + log;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Let the probe's connection go before the first real one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return {};
  }

  std::string folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kx7::test
