// kx7sim: the TVR-KX7 terminal simulation.
#include <QApplication>

#include <cstdio>
#include <memory>

#include "kx7/version.h"
#include "settings/settings.h"
#include "terminal/transfer.h"
#include "shell/command_line.h"
#include "shell/demo.h"
#include "shell/main_window.h"
#include "shell/quit_signals.h"

int main(int argc, char* argv[]) {
  // Before Qt: --help and --version need no display.
  const kx7::CommandLineResult command_line = kx7::ParseCommandLine(argc, argv);
  switch (command_line.outcome) {
    case kx7::CommandLineOutcome::HELP:
      std::fputs(kx7::CommandLineHelpText().c_str(), stdout);
      return 0;
    case kx7::CommandLineOutcome::VERSION:
      std::fputs(kx7::CommandLineVersionText().c_str(), stdout);
      return 0;
    case kx7::CommandLineOutcome::BAD:
      std::fputs(kx7::CommandLineErrorText(command_line).c_str(), stderr);
      return kx7::COMMAND_LINE_USAGE_STATUS;
    case kx7::CommandLineOutcome::RUN:
      break;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kx7sim"));
  QApplication::setApplicationVersion(QString::fromLatin1(kx7::PROGRAM_VERSION));

  std::unique_ptr<kx7::DemoController> demo;
  if (command_line.options.demo) {
    // The stored settings decide which port, station and rate the terminal
    // uses; the controller starts where the terminal will look for it.
    kx7::SettingsDefaults();
    if (kx7::SettingsRequest(kx7::SETTINGS_OPEN) == 0) kx7::SettingsRequest(kx7::SETTINGS_APPLY);
    const kx7::SettingsRecord settings = kx7::SettingsRead();
    demo = std::make_unique<kx7::DemoController>();
    const std::uint8_t baud_index = settings.baud_index < kx7::BAUD_TABLE.size() ? settings.baud_index : 0;
    const QString failure =
        demo->Start(settings.station_id, settings.com_port, kx7::BAUD_TABLE[baud_index]);
    if (!failure.isEmpty()) {
      std::fprintf(stderr, "%s\n", failure.toLocal8Bit().constData());
      return 1;
    }
  }

  kx7::MainWindow window;
  kx7::CloseOnQuitSignals(&window);
  window.show();
  const int status = QApplication::exec();
  return status;
}
