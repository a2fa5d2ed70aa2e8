// kx7sim: the TVR-KX7 terminal simulation.
#include <QApplication>

#include <cstdio>
#include <memory>

#include "base/report.h"
#include "base/version.h"
#include "port/device_discovery.h"
#include "port/network_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "shell/command_line.h"
#include "shell/demo.h"
#include "shell/main_window.h"
#include "shell/quit_signals.h"
#include "terminal/core_face.h"

int main(int argc, char* argv[]) {
  // First of all: a quit signal from here on closes the window once it is
  // shown, with everything cleaned up, instead of killing the start.
  kx7::CatchQuitSignals();
  // Before Qt: --help and --version need no display.
  const kx7::CommandLineResult command_line = kx7::ParseCommandLine(argc, argv);
  switch (command_line.outcome) {
    case kx7::CommandLineOutcome::HELP:
      std::fputs(kx7::CommandLineHelpText().c_str(), stdout);
      return 0;
    case kx7::CommandLineOutcome::VERSION:
      std::fputs(kx7::CommandLineVersionText().c_str(), stdout);
      return 0;
    case kx7::CommandLineOutcome::LIST_PORTS:
      return kx7::ListSerialDevices();
    case kx7::CommandLineOutcome::BAD:
      std::fputs(kx7::CommandLineErrorText(command_line).c_str(), stderr);
      return kx7::COMMAND_LINE_USAGE_STATUS;
    case kx7::CommandLineOutcome::RUN:
      break;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kx7sim"));
  QApplication::setApplicationVersion(QString::fromLatin1(kx7::PROGRAM_VERSION));

  // The composition root: the settings are loaded once, before the window
  // and the worker start; then one terminal on the POSIX ports and the
  // system clock, handed to the window.
  kx7::Settings settings(kx7::DefaultSettingsFolder());
  settings.Load();

  std::unique_ptr<kx7::DemoController> demo;
  if (command_line.options.demo) {
    // The stored settings decide which port, station and rate the terminal
    // uses; the controller starts where the terminal will look for it.
    const kx7::SettingsRecord record = settings.Read();
    demo = std::make_unique<kx7::DemoController>();
    const QString failure = demo->Start(record.station_id, kx7::SettingsRate(record));
    if (!failure.isEmpty()) {
      kx7::ReportLine(failure.toStdString());
      return 1;
    }
  }

  kx7::LineOpeners openers;  // devices and device servers on the network
  kx7::SystemClock clock;
  kx7::CoreSetup setup;
  setup.shared = &settings;
  // The demo's controller, or a device named on the command line, is this
  // run's device; the port dialog's OK drops it.
  setup.device = demo ? demo->Device() : command_line.options.port;
  kx7::BuiltCore built = kx7::BuildCore(setup, {openers.any, clock, {}});
  if (!built.core) {
    kx7::ReportLine(built.message);
    return 1;
  }
  kx7::CoreFace& terminal = *built.core;
  if (!command_line.options.trace.empty()) {
    std::string problem;
    if (terminal.StartTrace(command_line.options.trace, command_line.options.trace_limits,
                            &problem)) {
      kx7::ReportLine("cannot write the trace: " + problem +
                      "; choose a regular file in a folder you may write to.");
      return 1;
    }
  }
  kx7::MainWindow window(terminal);
  kx7::CloseOnQuitSignals(&window);
  window.show();
  const int status = QApplication::exec();
  return status;
}
