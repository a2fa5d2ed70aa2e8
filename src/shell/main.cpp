// kx7sim: the TVR-KX7 terminal simulation.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <memory>

#include "base/report.h"
#include "base/version.h"
#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "shell/demo.h"
#include "shell/main_window.h"
#include "shell/quit_signals.h"
#include "terminal/terminal.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("kx7sim"));
  QApplication::setApplicationVersion(QString::fromLatin1(kx7::VERSION));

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

  // The composition root: the settings are loaded once, before the window
  // and the worker start; then one terminal on the POSIX ports and the
  // system clock, handed to the window.
  kx7::Settings settings;
  settings.Load();

  std::unique_ptr<kx7::DemoController> demo;
  if (parser.isSet(demo_option)) {
    // The stored settings decide which port, station and rate the terminal
    // uses; the controller starts where the terminal will look for it.
    const kx7::SettingsRecord record = settings.Read();
    demo = std::make_unique<kx7::DemoController>();
    const std::uint8_t baud_index =
        record.baud_index < kx7::BAUD_TABLE.size() ? record.baud_index : 0;
    const QString failure =
        demo->Start(record.station_id, record.com_port, kx7::BAUD_TABLE[baud_index]);
    if (!failure.isEmpty()) {
      kx7::ReportLine(failure.toStdString());
      return 1;
    }
  }

  kx7::PosixPortOpener port_opener;
  kx7::SystemClock clock;
  kx7::Terminal terminal(settings, port_opener, clock);
  kx7::MainWindow window(terminal);
  kx7::CloseOnQuitSignals(&window);
  window.show();
  const int status = QApplication::exec();
  return status;
}
