// The hostile-server soak: kx7-term (script mode, the real program) on an
// rfc2217:// line whose device server attacks it, cycling through what a
// hostile or broken server does:
//   flood      agrees to COM-PORT-OPTION, then sends random bytes without pause
//   ff-flood   agrees, then sends IAC IAC (0xFF data) without pause
//   options    sends option requests without pause and reads nothing
//   close      accepts and closes at once
//   reset      accepts and resets the connection
//   wrong-rate agrees, then answers every SET-BAUDRATE with another rate
//   refuse     says "Port's device already in use" and closes
// each for an equal share of the run, then sends SIGTERM and times the exit.
//
// Reports, per attack: connections a second; for the run: the terminal's
// resident set at the start (idle, against a silent server) and its peak
// (VmHWM), its CPU share, and the time from SIGTERM to its exit.
//
// Run (from the build folder):
//   benchmarks/soak/kx7_hostile_server_soak [SECONDS]      (default 180)
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process_cpu.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr unsigned char IAC = 255, DO = 253, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char COM_PORT = 44;

enum class Attack { SILENT, FLOOD, FF_FLOOD, OPTIONS, CLOSE, RESET, WRONG_RATE, REFUSE };
// The phases of the run, in order. SILENT is left out because it serves only for the idle figures
// taken before them.
constexpr std::array<Attack, 7> ATTACKS = {Attack::FLOOD, Attack::FF_FLOOD, Attack::OPTIONS,
                                           Attack::CLOSE, Attack::RESET,    Attack::WRONG_RATE,
                                           Attack::REFUSE};

const char* NameOf(Attack attack) {
  switch (attack) {
    case Attack::SILENT:
      return "silent";
    case Attack::FLOOD:
      return "flood";
    case Attack::FF_FLOOD:
      return "ff-flood";
    case Attack::OPTIONS:
      return "options";
    case Attack::CLOSE:
      return "close";
    case Attack::RESET:
      return "reset";
    case Attack::WRONG_RATE:
      return "wrong-rate";
    case Attack::REFUSE:
      return "refuse";
  }
  return "?";
}

// send may take only part of the bytes, so the loop goes on from where it stopped. It blocks while
// the peer's window is full, and returns false once the connection is gone; MSG_NOSIGNAL makes
// that an error instead of a signal.
bool SendAll(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t went = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (went <= 0) return false;
    at += static_cast<std::size_t>(went);
  }
  return true;
}

// One thread accepts, and each connection gets a detached thread of its own that runs Serve. They
// share only the atomics below, through which Soak switches the behaviour and reads the count.
class HostileServer {
 public:
  HostileServer() {
    // Close-on-exec keeps the listener out of the kx7-term process that Soak forks later; the
    // accepted sockets get the same flag.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still 0, so the kernel picks a free one and getsockname reads it
    // back into the same structure.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      std::perror("kx7_hostile_server_soak: listen");
      std::exit(1);
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~HostileServer() {
    // The order matters: the flag goes up before shutdown wakes the blocked accept, so the loop
    // sees it and ends. The socket is closed only after the join, and the last wait keeps the
    // members alive for the detached threads still using them.
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    ::close(listener_);
    while (serving_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  int Port() const { return port_; }
  void SetAttack(Attack attack) { attack_ = attack; }
  std::uint64_t Connections() const { return connections_; }

 private:
  void Accept() {
    while (!stop_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept goes back to the stop check, which is how the shutdown in the destructor
      // ends this loop.
      if (client < 0) continue;
      ++connections_;
      // Counted before the thread exists, so the destructor cannot see zero while one is about to
      // start. The thread's decrement comes last, since the object may be gone right after it.
      ++serving_;
      std::thread([this, client, attack = attack_.load()] {
        Serve(client, attack);
        --serving_;
      }).detach();
    }
  }

  // A connection keeps the behaviour it was accepted with and ends when another is set. This is
  // looked at only between calls, so a thread blocked in recv or send notices the change when that
  // call returns.
  bool Running(Attack attack) const { return !stop_ && attack_ == attack; }

  void Serve(int client, Attack attack) {
    std::mt19937 random(static_cast<unsigned>(client) * 7919U);
    std::vector<unsigned char> block(16384);
    switch (attack) {
      case Attack::SILENT:
        while (Running(attack) && ::recv(client, block.data(), block.size(), 0) > 0) {
        }
        break;
      case Attack::FLOOD:
      case Attack::FF_FLOOD: {
        if (!SendAll(client, {IAC, DO, COM_PORT})) break;
        // The block is filled once and sent over and over. Its even length keeps the IAC pairs
        // whole across repeats: 16384 bytes are 8192 escaped 0xFF data bytes.
        for (unsigned char& byte : block) {
          byte = attack == Attack::FF_FLOOD ? IAC : static_cast<unsigned char>(random());
        }
        while (Running(attack) && SendAll(client, block)) {
        }
        break;
      }
      case Attack::OPTIONS: {
        // 5461 three-byte requests fit, and the one byte left over stays 0. DO and WILL alternate
        // over options 1 to 40: IAC DO 1, IAC WILL 2, and so on, so COM_PORT (44) is never among
        // them.
        for (std::size_t i = 0; i + 3 <= block.size(); i += 3) {
          block[i] = IAC;
          block[i + 1] = (i / 3) % 2 == 0 ? DO : WILL;
          block[i + 2] = static_cast<unsigned char>(1 + (i / 3) % 40);
        }
        while (Running(attack) && SendAll(client, block)) {
        }
        break;
      }
      case Attack::CLOSE:
        break;
      case Attack::RESET: {
        // Lingering for zero seconds makes the close below send a reset instead of an orderly end.
        const linger abort_it{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_it, sizeof abort_it);
        break;
      }
      case Attack::WRONG_RATE: {
        if (!SendAll(client, {IAC, DO, COM_PORT})) break;
        // Every SET-BAUDRATE (IAC SB 44 1 ...) is answered with 1200 baud.
        std::vector<unsigned char> seen;
        while (Running(attack)) {
          const ssize_t got = ::recv(client, block.data(), block.size(), 0);
          if (got <= 0) break;
          seen.insert(seen.end(), block.begin(), block.begin() + got);
          // Written as i + 3 < size because size() - 3 would wrap round to a huge number on a
          // short buffer.
          for (std::size_t i = 0; i + 3 < seen.size(); ++i) {
            if (seen[i] == IAC && seen[i + 1] == SB && seen[i + 2] == COM_PORT &&
                seen[i + 3] == 1) {
              // 101 is the server's answer to command 1, and the rate follows as four bytes, high
              // byte first: 0x04B0 = 1200.
              SendAll(client, {IAC, SB, COM_PORT, 101, 0, 0, 0x04, 0xB0, IAC, SE});
            }
          }
          // A request can be split between two reads, so the last three bytes stay: 255 250 44 now
          // and 1 next time still match. Three bytes cannot hold a whole match, so no request is
          // answered twice.
          if (seen.size() > 3) seen.erase(seen.begin(), seen.end() - 3);
        }
        break;
      }
      case Attack::REFUSE: {
        const std::string words = "Port's device already in use\r\n";
        SendAll(client, std::vector<unsigned char>(words.begin(), words.end()));
        break;
      }
    }
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<Attack> attack_{Attack::SILENT};
  std::atomic<std::uint64_t> connections_{0};
  std::atomic<int> serving_{0};
  std::thread acceptor_;
};

// A /proc/PID/status field in KiB (VmRSS, VmHWM).
long StatusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon keeps a field from matching a longer name. strtol skips the blanks before the
    // number and stops at the unit; without such a line the result is -1, which the std::max calls
    // in Soak pass over.
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

int Soak(double seconds) {
  std::string folder = (std::filesystem::temp_directory_path() / "kx7-hostile-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::string script = folder + "/wait.kx7";
  // The temporary stream is flushed and closed at the end of this statement, so the script is
  // complete before the fork. Its long sleep keeps the program running.
  std::ofstream(script) << "sleep 3600000\n";

  HostileServer server;
  const std::string target = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
  const pid_t term = ::fork();
  if (term == 0) {
    ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
    const std::string log = folder + "/term.log";
    if (std::freopen(log.c_str(), "w", stdout) == nullptr ||
        std::freopen(log.c_str(), "a", stderr) == nullptr) {
      ::_exit(126);
    }
    ::execl(KX7_TERM_PROGRAM, KX7_TERM_PROGRAM, "--port", target.c_str(), "--script",
            script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Idle: connected to a server that agrees to nothing and sends nothing.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long idle_kib = StatusKiB(term, "VmRSS");
  // Taken after the idle wait, so the CPU share leaves out the program's start.
  const double cpu_start = kx7::bench::ProcessCpuSeconds(term);
  const auto start = Steady::now();

  // With the default 180 s and seven phases, about 25.7 s each.
  const double share = seconds / static_cast<double>(ATTACKS.size());
  std::printf("hostile-server soak: %.0f s against %s, %.0f s an attack\n", seconds, target.c_str(),
              share);
  long peak_kib = idle_kib;
  for (const Attack attack : ATTACKS) {
    server.SetAttack(attack);
    const std::uint64_t before = server.Connections();
    const auto phase_end = Steady::now() + std::chrono::duration<double>(share);
    while (Steady::now() < phase_end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      peak_kib = std::max(peak_kib, StatusKiB(term, "VmRSS"));
    }
    std::printf("  %-10s %6.1f connections a second, RSS now %ld KiB\n", NameOf(attack),
                static_cast<double>(server.Connections() - before) / share,
                StatusKiB(term, "VmRSS"));
  }
  // The kernel's own high-water mark catches peaks between the 200 ms samples. It has to be read
  // while the program still runs.
  peak_kib = std::max(peak_kib, StatusKiB(term, "VmHWM"));
  const double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  const double cpu = kx7::bench::ProcessCpuSeconds(term) - cpu_start;

  // The exit under the last attack's fire: a server that floods us again.
  server.SetAttack(Attack::OPTIONS);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto asked = Steady::now();
  ::kill(term, SIGTERM);
  int status = 0;
  // Polling every millisecond sets the resolution of the exit time. After 60 s the program is
  // killed and reaped, and the status printed is then 128 + 9 = 137.
  while (::waitpid(term, &status, WNOHANG) == 0) {
    if (Steady::now() - asked > std::chrono::seconds(60)) {
      ::kill(term, SIGKILL);
      ::waitpid(term, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double exit_ms = std::chrono::duration<double, std::milli>(Steady::now() - asked).count();

  std::printf("RSS: idle %ld KiB, peak %ld KiB (%+ld KiB)\n", idle_kib, peak_kib,
              peak_kib - idle_kib);
  std::printf("CPU: %.1f s in %.0f s (%.0f %% of one core)\n", cpu, elapsed, 100.0 * cpu / elapsed);
  std::printf("exit on SIGTERM: %.0f ms (status %d)\n", exit_ms,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  // Only now that the program has been waited for, as its log and configuration live in this
  // folder.
  std::filesystem::remove_all(folder);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 180;
  if (argc > 1) {
    char* end = nullptr;
    seconds = std::strtod(argv[1], &end);
    // Refuses text without a number, trailing characters as in "90s", and zero, which would make
    // each share zero and divide by it.
    if (end == argv[1] || *end != '\0' || seconds <= 0) {
      std::fprintf(stderr, "kx7_hostile_server_soak: SECONDS must be a positive number, not '%s'\n",
                   argv[1]);
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  return Soak(seconds);
}
