// kx7sim: the TVR-KX7 terminal simulation.
#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

#include "settings/settings.h"
#include "terminal/transfer.h"
#include "shell/demo.h"
#include "shell/main_window.h"
#include "shell/quit_signals.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kx7sim"));
  QApplication::setApplicationVersion(QStringLiteral("1.54"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "The TVR-KX7 operator terminal on a PC: mirrors the controller's display, forwards the "
      "keypad's keys and shows the two lamps. The serial port is chosen in File > COM...; "
      "COMn is /dev/ttyS<n-1> unless ~/.config/Kelvo/ports.conf says otherwise."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption demo_option(
      QStringLiteral("demo"),
      QStringLiteral("Start the virtual controller on a new pseudo-terminal and connect to it "
                     "(for this run only; ports.conf is not changed)."));
  parser.addOption(demo_option);
  parser.process(application);

  std::unique_ptr<kx7::DemoController> demo;
  if (parser.isSet(demo_option)) {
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
