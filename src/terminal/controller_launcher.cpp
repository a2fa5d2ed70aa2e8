#include "terminal/controller_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "base/report.h"

namespace kx7 {
namespace {

using namespace std::chrono_literals;
constexpr auto START_LIMIT = 5s;
constexpr auto STOP_LIMIT = 2s;
constexpr auto POLL_STEP = 20ms;
// The controller tells its device a few milliseconds after its start: looked
// for every millisecond at first, so the window does not wait a whole coarse
// step longer than the controller takes.
constexpr auto QUICK_POLL_STEP = 1ms;
constexpr auto QUICK_POLL_FOR = 200ms;

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::string Canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Waits for the child without blocking; true when it has ended (and is reaped).
bool Reaped(pid_t pid, int* status) {
  return ::waitpid(pid, status, WNOHANG) == pid;
}

// What the controller said, as the end of a message.
std::string LogText(const std::string& log_file) {
  std::ifstream log(log_file);
  std::string text;
  for (std::string line; std::getline(log, line);) text += "\n  " + line;
  return text.empty() ? "; run it alone to see why." : ":" + text;
}

}  // namespace

std::string FindControllerProgram(const std::string& program_folder) {
  if (const char* from_environment = std::getenv("KX7_CONTROLLER");
      from_environment != nullptr && *from_environment != '\0') {
    return from_environment;
  }
  if (!program_folder.empty()) {
    for (const char* relative : {"/kx7-controller", "/../controller/kx7-controller"}) {
      const std::string candidate = program_folder + relative;
      if (IsExecutableFile(candidate)) return Canonical(candidate);
    }
  }
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string folder = rest.substr(0, colon);
    rest = colon == std::string::npos ? "" : rest.substr(colon + 1);
    if (folder.empty()) continue;  // an empty entry would mean the working folder
    const std::string candidate = folder + "/kx7-controller";
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

std::string RunningProgramFolder() {
  std::vector<char> buffer(4096);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return {};
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

Outcome ControllerProcess::Start(const ControllerLaunch& launch) {
  Stop();
  const std::string program = FindControllerProgram(launch.program_folder);
  if (program.empty()) {
    return Outcome::Failed(
        ErrnoCode(ENOENT),
        "the demo needs the virtual controller kx7-controller, which was not found next to this "
        "program nor on the PATH. Build it (cmake --build build --target kx7-controller) or set "
        "KX7_CONTROLLER to its path.");
  }
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern =
      std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
      "/kx7-demo-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    const int code = errno;
    return Outcome::Failed(ErrnoCode(code), "cannot make a temporary folder for the demo (" +
                                                pattern + "): " + ErrorText(code) +
                                                ". Set TMPDIR to a writable folder.");
  }
  folder_ = pattern;
  const std::string path_file = folder_ + "/device";
  // Its messages would land in the middle of the screen: they go to a log,
  // shown when the start fails.
  const std::string log_file = folder_ + "/controller.log";
  const std::string station = std::to_string(launch.station);
  const std::string baud = std::to_string(launch.baud);
  std::vector<const char*> arguments{program.c_str(), "--station",   station.c_str(),   "--rate",
                                     baud.c_str(),    "--path-file", path_file.c_str(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int code = errno;
    Stop();
    return Outcome::Failed(ErrnoCode(code),
                           "cannot start the virtual controller: " + ErrorText(code));
  }
  if (pid == 0) {
    // The child: only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    // A process group of its own: Ctrl+C in the user's terminal (or a signal
    // to the front end's group) reaches the front end alone, which then ends
    // the terminal first and the controller after it, so the line does not
    // vanish under a terminal that would say it went away.
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(number, SIG_DFL);
    // Its standard output (the device path) would land in our screen.
    const int null_device = ::open("/dev/null", O_WRONLY);
    if (null_device >= 0) ::dup2(null_device, STDOUT_FILENO);
    const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) ::dup2(log, STDERR_FILENO);
    ::execv(program.c_str(), const_cast<char* const*>(arguments.data()));
    ::_exit(127);
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (Reaped(pid_, &status)) {
      pid_ = -1;
      Outcome stopped = Outcome::Failed(
          ErrnoCode(ECHILD),
          "the virtual controller " + program + " stopped at once (" +
              (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                 : "signal " + std::to_string(WTERMSIG(status))) +
              ")" + LogText(log_file));
      Stop();  // removes the log
      return stopped;
    }
    std::ifstream file(path_file);
    std::string device;
    if (file && std::getline(file, device) && !device.empty()) {
      device_ = device;
      return {};
    }
    const bool quick = std::chrono::steady_clock::now() < deadline - START_LIMIT + QUICK_POLL_FOR;
    std::this_thread::sleep_for(quick ? QUICK_POLL_STEP : POLL_STEP);
  }
  Outcome silent = Outcome::Failed(ErrnoCode(ETIMEDOUT),
                                   "the virtual controller " + program +
                                       " did not report its device within 5 s" + LogText(log_file));
  Stop();  // removes the log
  return silent;
}

bool ControllerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (!Reaped(pid_, &status)) return true;
  pid_ = -1;
  return false;
}

void ControllerProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + STOP_LIMIT;
    bool ended = false;
    while (!(ended = Reaped(pid_, &status)) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(POLL_STEP);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!folder_.empty()) {
    // The controller removes its path file at exit; one killed may not have.
    ::unlink((folder_ + "/device").c_str());
    ::unlink((folder_ + "/controller.log").c_str());
    ::rmdir(folder_.c_str());
    folder_.clear();
  }
  device_.clear();
}

}  // namespace kx7
