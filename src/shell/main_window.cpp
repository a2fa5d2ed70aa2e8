/*
 * Puts the terminal's face, menus, status bar and dialogs together in one window and manages the
 * demo controller's process. The constructor builds the parts, then starts the tick and, if asked,
 * the worker. Starting or stopping the demo changes the terminal's run device and then reconnects,
 * and the menu entry is redrawn from the state of the process. Closing and destruction both go
 * through Shutdown(), which does its work once.
 */
#include "shell/main_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>

#include "base/report.h"
#include "base/version.h"
#include "shell/about_dialog.h"
#include "shell/desktop_menus.h"
#include "shell/png_resource.h"
#include "shell/port_dialog.h"
#include "shell/status_bar.h"
#include "shell/terminal_face.h"
#include "shell/traffic_window.h"
#include "shell/zoom.h"
#include "terminal/core_face.h"

namespace kx7 {
namespace {
// Decoded here, not by QIcon::addFile(), which asks every image format
// plugin about each file (png_resource.h).
QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48}) {
    icon.addPixmap(QPixmap::fromImage(ReadPng(QStringLiteral(":/icons/kx7-%1.png").arg(size))));
  }
  return icon;
}
}  // namespace

// `demo` is moved into demo_ before the body runs, so ShowDemoState() already finds a controller
// started by the caller and offers to stop it.
MainWindow::MainWindow(CoreFace& terminal, CoreStart start, std::unique_ptr<ControllerProcess> demo)
    : terminal_(terminal), demo_(std::move(demo)) {
  setWindowTitle(QStringLiteral("TVR-KX7 Simulation V") + QString::fromLatin1(PROGRAM_VERSION));
  setWindowIcon(ProgramIcon());
  // A caption with system menu and minimise box: no sizing, no maximising.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&COM..."), this, &MainWindow::OpenPortDialog);
  demo_action_ = file->addAction(QStringLiteral("Start &demo controller"));
  demo_action_->setObjectName(QStringLiteral("demo_controller"));
  demo_action_->setCheckable(true);
  // `triggered` comes from the user's action and not from setChecked(), so ShowDemoState() can set
  // the check mark without starting or stopping anything.
  connect(demo_action_, &QAction::triggered, this, &MainWindow::ToggleDemo);
  ShowDemoState();
  QMenu* help = menuBar()->addMenu(QStringLiteral("&?"));
  help->addAction(QStringLiteral("Inf&o..."), this, &MainWindow::OpenAboutDialog);

  face_ = new TerminalFace(terminal_, this);
  setCentralWidget(face_);
  face_->SetZoom(LoadZoom());
  status_bar_ = new StatusBar(terminal_, this);
  setStatusBar(status_bar_);
  AddDesktopMenus(*this, *file, *help);
  // A kept zoom too large for this screen is not used; the window fits.
  FitZoomToScreen(*this);
  face_->setFocus();
  face_->StartTicking();
  if (start == CoreStart::WITH_WORKER) StartWorker();
}

// A failure is only reported: the window stays open and usable, but without a connection.
void MainWindow::StartWorker() {
  if (const std::error_code failed = terminal_.Start()) {
    ReportLine("cannot start the terminal's worker thread (" + failed.message() +
               "); the terminal will not connect. Close other programs or raise the process "
               "limit, then start again.");
  }
}

// Covers a window destroyed without a close event; after a close this call does nothing.
MainWindow::~MainWindow() {
  Shutdown();
}

void MainWindow::OpenPortDialog() {
  PortDialog dialog(this, terminal_);
  dialog.exec();
}

void MainWindow::OpenAboutDialog() {
  AboutDialog dialog(this);
  dialog.exec();
}

TrafficWindow* MainWindow::OpenTrafficWindow() {
  if (traffic_ == nullptr) traffic_ = new TrafficWindow(terminal_, this);
  traffic_->show();
  traffic_->raise();
  traffic_->activateWindow();
  return traffic_;
}

bool MainWindow::DemoRunning() const {
  return demo_ != nullptr && demo_->Running();
}

// A click on a checkable action flips its mark before any handler runs, so the mark is set again
// here from the process itself. The device name is read only while the controller runs.
void MainWindow::ShowDemoState() {
  const bool running = DemoRunning();
  demo_action_->setChecked(running);
  demo_action_->setText(running ? QStringLiteral("Stop &demo controller")
                                : QStringLiteral("Start &demo controller"));
  demo_action_->setToolTip(running
                               ? QStringLiteral("The virtual controller runs on %1")
                                     .arg(QString::fromStdString(demo_->Device()))
                               : QStringLiteral("Try the terminal with the virtual controller"));
}

// An empty text means success, also when the controller was already running. The device is set
// only after the start has succeeded, and Reconnect() comes last so that it uses the new device. A
// failed start leaves the terminal's line as it was.
QString MainWindow::StartDemo() {
  if (DemoRunning()) return {};
  if (demo_ == nullptr) demo_ = std::make_unique<ControllerProcess>();
  // It starts where the terminal will look: the settings' station, at the
  // rate the terminal asks for.
  if (const Outcome started = demo_->Start(
          {RunningProgramFolder(), terminal_.SettingsNow().station_id, terminal_.WantedRate()});
      !started.ok()) {
    ShowDemoState();
    return QString::fromStdString(started.text);
  }
  terminal_.SetDevice(demo_->Device());
  terminal_.Reconnect();
  ShowDemoState();
  return {};
}

void MainWindow::StopDemo() {
  if (demo_ == nullptr) return;
  // Asked before Stop(), so the answer cannot depend on what stopping does to the device name. If
  // the port dialog has meanwhile dropped the demo's device, the terminal uses another line and is
  // not reconnected.
  const bool ours = terminal_.RunDevice() == demo_->Device();
  demo_->Stop();
  if (ours) {
    terminal_.SetDevice({});
    terminal_.Reconnect();
  }
  ShowDemoState();
}

// Goes by the process, not by the check mark, which the click has already changed. StartDemo()
// shows no message itself; the failure is shown here and also written as a report line.
void MainWindow::ToggleDemo() {
  if (DemoRunning()) {
    StopDemo();
    return;
  }
  if (const QString failure = StartDemo(); !failure.isEmpty()) {
    ReportLine(failure.toStdString());
    QMessageBox::warning(this, QStringLiteral("Start demo controller"), failure);
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
}

// The flag is set first, so a second call from the destructor, or one that arrives during the
// steps below, returns at once. A failed save is reported and does not hold up the rest. The demo
// stops last, after the terminal that may be connected to it.
void MainWindow::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  if (const std::error_code failed = terminal_.SaveSettings()) {
    ReportLine("the settings could not be saved (" + failed.message() +
               "); this run's changes are lost. Make the settings folder writable and change "
               "them again.");
  }
  face_->StopTicking();
  if (traffic_ != nullptr) traffic_->close();
  // Stops the worker before anything it uses goes away, then its line.
  terminal_.Shutdown();
  if (demo_ != nullptr) demo_->Stop();
}

}  // namespace kx7
