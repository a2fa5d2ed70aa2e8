// kx7-controller: the virtual controller as a program of its own.
//
// Parses and checks the options, starts the server, tells on standard output
// where the terminal connects, and waits for a signal: SIGINT, SIGTERM and
// SIGHUP end it cleanly, SIGUSR1 locks or unlocks the password. The signals
// are blocked in every thread and taken with sigwaitinfo, so no handler
// runs in the middle of the server's work. The serving thread sends SIGUSR2
// to the process as it ends (the line closed after --close-after, or
// failed), so the main thread sleeps until a signal and never wakes to look.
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

// The serving thread's word that it has ended.
constexpr int SERVER_ENDED_SIGNAL = SIGUSR2;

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
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SERVER_ENDED_SIGNAL}) {
    sigaddset(&signals, number);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  kx7::ControllerServer server;
  server.SetEndObserver([] { ::kill(::getpid(), SERVER_ENDED_SIGNAL); });
  if (const kx7::Outcome started = server.Start(options); !started.ok()) {
    kx7::ReportLine(started.text);
    return 1;
  }
  // The line's names first: a --path-file or --link that cannot be made is
  // refused before the controller says it listens. An empty path asks for
  // nothing: an empty record, which withdraws nothing.
  const auto publish = [&server](const std::string& path, auto publisher) {
    return path.empty() ? kx7::Result<kx7::PublishedPath>{} : publisher(path, server.SlavePath());
  };
  const kx7::Result<kx7::PublishedPath> path_file =
      publish(options.path_file, kx7::PublishPathFile);
  const kx7::Result<kx7::PublishedPath> line_link =
      path_file.ok() ? publish(options.link_path, kx7::PublishLineLink) : path_file;
  if (!line_link.ok()) {
    kx7::ReportLine(line_link.text);
    server.Stop();
    kx7::WithdrawPathFile(path_file.value);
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
    const int number = sigwaitinfo(&signals, nullptr);
    if (number == SIGUSR1) {
      server.TogglePasswordLock();
    } else if (number > 0 && number != SERVER_ENDED_SIGNAL) {
      break;
    }
  }
  // The link goes first: a terminal must not find it leading to a line that
  // is about to close.
  kx7::WithdrawLineLink(line_link.value);
  server.Stop();
  kx7::WithdrawPathFile(path_file.value);

  if (const kx7::Outcome failure = server.Failure(); !failure.ok()) {
    kx7::ReportLine(failure.text);
    return 1;
  }
  if (server.ClosedAfterReplies()) {
    kx7::ReportLine("closed the line after " + std::to_string(faults.close_after) + " replies");
  }
  return 0;
}
