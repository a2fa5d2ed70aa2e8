/*
 * Runs the virtual controller as a child process and learns its device path from a file the child
 * writes into a temporary folder. Launch starts the child and returns at once, and Poll then
 * reports how far it has come; Start joins the two for a caller that can block. Launch,
 * WaitForDevice and Start return an empty string for success and otherwise the message to show.
 * The destructor ends a child that is still running.
 */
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
// The first limits the whole wait for the device path, the second the time of close polling. A
// full wait looks about every millisecond up to 200 ms, then some (5000 - 200) / 20 = 240 times
// more.
constexpr int CONTROLLER_START_MS = 5000;
constexpr int CONTROLLER_QUICK_MS = 200;
}  // namespace

QString FindControllerProgram() {
  const QString from_environment = qEnvironmentVariable("KX7_CONTROLLER");
  // Taken without a check and ahead of the other places, so a wrong path here is reported by Poll
  // as a failed start, not by Launch as a missing program.
  if (!from_environment.isEmpty()) return from_environment;
  const QDir here(QCoreApplication::applicationDirPath());
  for (const QString& candidate : {here.filePath(QStringLiteral("kx7-controller")),
                                   here.filePath(QStringLiteral("../controller/kx7-controller"))}) {
    if (QFileInfo(candidate).isExecutable()) return QFileInfo(candidate).canonicalFilePath();
  }
  // Gives an empty string when the PATH has no such program, which Launch tests for.
  return QStandardPaths::findExecutable(QStringLiteral("kx7-controller"));
}

// Call it from a thread that lives as long as the demo: Linux sends the parent-death signal set
// below when the thread that started the child ends, not only when the whole process does.
QString DemoController::Launch(int station_id, int baud) {
  program_ = FindControllerProgram();
  if (program_.isEmpty()) {
    return QStringLiteral(
        "--demo needs the virtual controller kx7-controller, which was not found next "
        "to kx7sim nor on the PATH. Build it (cmake --build build --target kx7-controller) or "
        "set KX7_CONTROLLER to its path.");
  }
  // A new folder for each launch, so a device file found in it cannot be left over from an earlier
  // run.
  folder_ = std::make_unique<QTemporaryDir>();
  if (!folder_->isValid()) {
    return QStringLiteral("cannot make a temporary folder for the demo: %1")
        .arg(folder_->errorString());
  }
  const QString path_file = folder_->filePath(QStringLiteral("device"));
  process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The controller ends with this program, even when it is killed.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process_.setStandardOutputFile(QProcess::nullDevice());
  process_.start(
      program_, {QStringLiteral("--station"), QString::number(station_id), QStringLiteral("--rate"),
                 QString::number(baud), QStringLiteral("--path-file"), path_file});
  // Not waited for here: Poll() tells when it could not start.
  since_launch_.start();
  return {};
}

// The order of the checks matters. A known device is answered first, so READY stays READY even if
// the controller ends later, and the file is read before the process state, so a path already
// written counts even if the child has just stopped.
DemoController::Progress DemoController::Poll(QString* failure) {
  if (!device_.empty()) return Progress::READY;
  if (folder_ == nullptr) {
    *failure = QStringLiteral("the virtual controller was not started");
    return Progress::FAILED;
  }
  // The controller writes its device path once it listens.
  QFile file(folder_->filePath(QStringLiteral("device")));
  if (file.open(QIODevice::ReadOnly)) {
    const QString device = QString::fromLocal8Bit(file.readAll()).trimmed();
    // An empty file means the path is not written yet; like a missing file, it falls through to
    // the process checks and the time limit.
    if (!device.isEmpty()) {
      device_ = device.toStdString();
      // Deletes the folder, which has served its purpose. device_ must be set by then, or the next
      // Poll would take the null folder_ for a controller that was never started.
      folder_.reset();
      return Progress::READY;
    }
  }
  // Tested before NotRunning, which is also true after a failed start but would report an exit
  // status that no program gave.
  if (process_.error() == QProcess::FailedToStart) {
    *failure = QStringLiteral("cannot start %1: %2").arg(program_, process_.errorString());
    return Progress::FAILED;
  }
  if (process_.state() == QProcess::NotRunning) {
    *failure = QStringLiteral("the virtual controller %1 stopped at once (exit status %2)")
                   .arg(program_)
                   .arg(process_.exitCode());
    return Progress::FAILED;
  }
  if (since_launch_.elapsed() > CONTROLLER_START_MS) {
    *failure = QStringLiteral("the virtual controller %1 did not report its device").arg(program_);
    return Progress::FAILED;
  }
  return Progress::WAITING;
}

QString DemoController::WaitForDevice() {
  QString failure;
  for (;;) {
    switch (Poll(&failure)) {
      case Progress::READY:
        return {};
      case Progress::FAILED:
        return failure;
      // Waiting on the process instead of sleeping returns early when the controller ends, and
      // lets QProcess update its state without an event loop.
      case Progress::WAITING:
        // Looked at every millisecond at first: the controller takes a few.
        process_.waitForFinished(PollStepMs());
        break;
    }
  }
}

int DemoController::PollStepMs() const {
  return since_launch_.elapsed() < CONTROLLER_QUICK_MS ? 1 : 20;
}

// Can block for about five seconds; a caller that must keep its event loop running can use Launch
// and then Poll at intervals of PollStepMs.
QString DemoController::Start(int station_id, int baud) {
  const QString failure = Launch(station_id, baud);
  return failure.isEmpty() ? WaitForDevice() : failure;
}

// Asks the controller to end and kills it if it has not done so after two seconds, so this can
// block for up to about three seconds.
DemoController::~DemoController() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(2000)) {
    process_.kill();
    process_.waitForFinished(1000);
  }
}

}  // namespace kx7
