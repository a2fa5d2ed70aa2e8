// kx7-controller: the virtual controller as a program of its own.
//
// Parses and checks the options, starts the server, tells on standard output
// where the terminal connects, and waits for a signal: SIGINT, SIGTERM and
// SIGHUP end it cleanly, SIGUSR1 locks or unlocks the password. The signals
// are blocked in every thread and taken with sigtimedwait, so no handler
// runs in the middle of the server's work.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/report.h"
#include "base/version.h"
#include "controller/controller_options.h"
#include "controller/controller_server.h"
#include "controller/line_link.h"

namespace {

constexpr long WAIT_NS = 200L * 1000 * 1000;

// Written to a neighbour first and renamed, so a script that waits for the
// file never reads half a path.
int WritePathFile(const std::string& file, const std::string& path, std::string* error) {
  const std::string partial = file + "." + std::to_string(::getpid()) + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) {
    const int code = errno;
    *error = "cannot write " + partial + ": " + kx7::ErrorText(code);
    return code;
  }
  const bool written = std::fprintf(out, "%s\n", path.c_str()) > 0;
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed || std::rename(partial.c_str(), file.c_str()) != 0) {
    const int code = errno != 0 ? errno : EIO;
    std::remove(partial.c_str());
    *error = "cannot write " + file + ": " + kx7::ErrorText(code);
    return code;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  kx7::SetReportProgram("kx7-controller");
  const kx7::ControllerOptionsResult parsed = kx7::ParseControllerOptions(argc, argv);
  switch (parsed.outcome) {
    case kx7::OptionsOutcome::HELP:
      std::fputs(kx7::ControllerHelpText().c_str(), stdout);
      return 0;
    case kx7::OptionsOutcome::VERSION:
      std::fputs(kx7::VersionText("kx7-controller").c_str(), stdout);
      return 0;
    case kx7::OptionsOutcome::BAD:
      std::fputs(kx7::OptionsErrorText("kx7-controller", parsed.error).c_str(), stderr);
      return kx7::COMMAND_LINE_USAGE_STATUS;
    case kx7::OptionsOutcome::LIST_PORTS:  // no option of the controller's ends in it
    case kx7::OptionsOutcome::RUN:
      break;
  }
  const kx7::ControllerOptions& options = parsed.options;

  sigset_t signals;
  sigemptyset(&signals);
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&signals, number);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  kx7::ControllerServer server;
  if (const kx7::Outcome started = server.Start(options); !started.ok()) {
    kx7::ReportLine(started.text);
    return 1;
  }
  // The line's names first: a --path-file or --link that cannot be made is
  // refused before the controller says it listens.
  std::string error;
  if (!options.path_file.empty() &&
      WritePathFile(options.path_file, server.SlavePath(), &error) != 0) {
    kx7::ReportLine(error);
    server.Stop();
    return 1;
  }
  if (!options.link_path.empty() &&
      kx7::PublishLineLink(options.link_path, server.SlavePath(), &error) != 0) {
    kx7::ReportLine(error);
    server.Stop();
    if (!options.path_file.empty()) std::remove(options.path_file.c_str());
    return 1;
  }

  std::printf("kx7-controller: listening on %s\n", server.SlavePath().c_str());
  std::fflush(stdout);
  kx7::ReportLine("station " + std::to_string(options.controller.station) + " at " +
                  std::to_string(options.rate) + " baud; Ctrl+C ends it");
  const kx7::FaultConfig& faults = options.faults;
  if (faults.corrupt_ppm > 0 || faults.drop_ppm > 0) {
    const std::string seed = std::to_string(server.Seed());
    kx7::ReportLine("fault seed " + seed + " (repeat the run with --seed " + seed + ")");
  }
  while (server.Running()) {
    const timespec wait{0, WAIT_NS};
    const int number = sigtimedwait(&signals, nullptr, &wait);
    if (number == SIGUSR1) {
      server.TogglePasswordLock();
    } else if (number > 0) {
      break;
    }
  }
  // The link goes first: a terminal must not find it leading to a line that
  // is about to close.
  if (!options.link_path.empty()) kx7::WithdrawLineLink(options.link_path, server.SlavePath());
  server.Stop();
  if (!options.path_file.empty()) std::remove(options.path_file.c_str());

  if (const kx7::Outcome failure = server.Failure(); !failure.ok()) {
    kx7::ReportLine(failure.text);
    return 1;
  }
  if (server.ClosedAfterReplies()) {
    kx7::ReportLine("closed the line after " + std::to_string(faults.close_after) + " replies");
  }
  return 0;
}
