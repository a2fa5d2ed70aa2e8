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
#include "shell/deferred_icon_style.h"
#include "shell/main_window.h"
#include "shell/quit_signals.h"
#include "terminal/controller_launcher.h"
#include "terminal/core_face.h"

int main(int argc, char* argv[]) {
  // First of all: a quit signal from here on closes the window once it is
  // shown, with everything cleaned up, instead of killing the start.
  kx7::CatchQuitSignals();
  // Before Qt: --help and --version need no display.
  const kx7::CommandLineResult command_line = kx7::ParseCommandLine(argc, argv);
  switch (command_line.outcome) {
    case kx7::OptionsOutcome::HELP:
      std::fputs(kx7::CommandLineHelpText().c_str(), stdout);
      return 0;
    case kx7::OptionsOutcome::VERSION:
      std::fputs(kx7::CommandLineVersionText().c_str(), stdout);
      return 0;
    case kx7::OptionsOutcome::LIST_PORTS:
      return kx7::ListSerialDevices();
    case kx7::OptionsOutcome::BAD:
      std::fputs(kx7::CommandLineErrorText(command_line).c_str(), stderr);
      return kx7::COMMAND_LINE_USAGE_STATUS;
    case kx7::OptionsOutcome::RUN:
      break;
  }

  // The composition root: the settings are loaded once, before the window
  // and the worker start; then one terminal on the POSIX ports and the
  // system clock, handed to the window. What the command line asks for
  // (the trace file, the demo's controller) is checked and started before
  // the window system is touched.
  kx7::Settings settings(kx7::DefaultSettingsFolder());
  settings.Load();

  kx7::LineOpeners openers;  // devices and device servers on the network
  kx7::SystemClock clock;
  kx7::CoreSetup setup;
  setup.shared = &settings;
  kx7::Result<std::unique_ptr<kx7::CoreFace>> built =
      kx7::BuildCore(setup, {openers.any, clock, {}});
  if (!built.ok()) {
    kx7::ReportLine(built.text);
    return 1;
  }
  kx7::CoreFace& terminal = *built.value;
  if (command_line.options.rate != 0) terminal.SetRate(command_line.options.rate);
  // The trace first: a file that cannot be written is refused before
  // anything starts.
  if (!command_line.options.trace.empty()) {
    if (const kx7::Outcome traced =
            terminal.StartTrace(command_line.options.trace, command_line.options.trace_limits);
        !traced.ok()) {
      kx7::ReportLine("cannot write the trace file " + command_line.options.trace + " (" +
                      traced.text + "); choose a regular file in a folder you may write to.");
      return 1;
    }
  }

  std::unique_ptr<kx7::ControllerProcess> demo;
  if (command_line.options.demo) {
    // The controller starts where the terminal will look for it: the
    // settings' station, at the rate this run asks for.
    demo = std::make_unique<kx7::ControllerProcess>();
    if (const kx7::Outcome started = demo->Start(
            {kx7::RunningProgramFolder(), settings.Read().station_id, terminal.WantedRate()});
        !started.ok()) {
      kx7::ReportLine(started.text);
      return 1;
    }
  }
  // The demo's controller, or a device named on the command line, is this
  // run's device; the port dialog's OK drops it.
  terminal.SetDevice(demo ? demo->Device() : command_line.options.port);

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kx7sim"));
  QApplication::setApplicationVersion(QString::fromLatin1(kx7::PROGRAM_VERSION));
  kx7::UseDeferredIcons();
  kx7::MainWindow window(terminal, kx7::CoreStart::WITH_WORKER, std::move(demo));
  kx7::CloseOnQuitSignals(&window);
  window.show();
  const int status = QApplication::exec();
  return status;
}
