#include "shell/demo.h"

#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>

namespace kx7 {
namespace {
constexpr int CONTROLLER_START_MS = 5000;
}  // namespace

QString FindControllerProgram() {
  const QString from_environment = qEnvironmentVariable("KX7_CONTROLLER");
  if (!from_environment.isEmpty()) return from_environment;
  const QDir here(QCoreApplication::applicationDirPath());
  for (const QString& candidate : {here.filePath(QStringLiteral("kx7-controller")),
                                   here.filePath(QStringLiteral("../controller/kx7-controller"))}) {
    if (QFileInfo(candidate).isExecutable()) return QFileInfo(candidate).canonicalFilePath();
  }
  return QStandardPaths::findExecutable(QStringLiteral("kx7-controller"));
}

QString DemoController::Start(int station_id, int baud) {
  const QString program = FindControllerProgram();
  if (program.isEmpty()) {
    return QStringLiteral(
        "--demo needs the virtual controller kx7-controller, which was not found next "
        "to kx7sim nor on the PATH. Build it (cmake --build build --target kx7-controller) or "
        "set KX7_CONTROLLER to its path.");
  }
  QTemporaryDir folder;
  if (!folder.isValid()) {
    return QStringLiteral("cannot make a temporary folder for the demo: %1")
        .arg(folder.errorString());
  }
  const QString path_file = folder.filePath(QStringLiteral("device"));
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The controller ends with this program, even when it is killed.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.start(
      program, {QStringLiteral("--station"), QString::number(station_id), QStringLiteral("--rate"),
                QString::number(baud), QStringLiteral("--path-file"), path_file});
  if (!process_.waitForStarted(CONTROLLER_START_MS)) {
    return QStringLiteral("cannot start %1: %2").arg(program, process_.errorString());
  }
  // The controller writes its device path once it listens.
  QString device;
  for (int waited = 0; waited < CONTROLLER_START_MS && device.isEmpty(); waited += 20) {
    if (process_.waitForFinished(20)) {
      return QStringLiteral("the virtual controller %1 stopped at once (exit status %2)")
          .arg(program)
          .arg(process_.exitCode());
    }
    QFile file(path_file);
    if (file.open(QIODevice::ReadOnly)) device = QString::fromLocal8Bit(file.readAll()).trimmed();
  }
  if (device.isEmpty()) {
    return QStringLiteral("the virtual controller %1 did not report its device").arg(program);
  }
  device_ = device.toStdString();
  return {};
}

DemoController::~DemoController() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(2000)) {
    process_.kill();
    process_.waitForFinished(1000);
  }
}

}  // namespace kx7
