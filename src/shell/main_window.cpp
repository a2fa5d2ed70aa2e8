#include "shell/main_window.h"

#include <QCloseEvent>
#include <QIcon>
#include <QMenuBar>

#include "display/display_buffer.h"
#include "link/vora_com.h"
#include "menu/menu_machine.h"
#include "panel/panel_state.h"
#include "settings/settings.h"
#include "shell/about_dialog.h"
#include "shell/desktop_menus.h"
#include "shell/port_dialog.h"
#include "shell/terminal_face.h"
#include "shell/zoom.h"
#include "terminal/worker.h"

namespace kx7 {
namespace {
DisplayBuffer display_buffer;
}  // namespace

TerminalControl RealTerminal() {
  return {TerminalStart, TerminalShutdown, TerminalPortChanged};
}

namespace {
QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {16, 24, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/kx7-%1.png").arg(size), QSize(size, size));
  }
  return icon;
}
}  // namespace

MainWindow::MainWindow(TerminalControl terminal) : terminal_(std::move(terminal)) {
  setWindowTitle(QStringLiteral("TVR-KX7 Simulation V1.54"));
  setWindowIcon(ProgramIcon());
  // A caption with system menu and minimise box: no sizing, no maximising.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->addAction(QStringLiteral("&COM..."), this, &MainWindow::OpenPortDialog);
  QMenu* help = menuBar()->addMenu(QStringLiteral("&?"));
  help->addAction(QStringLiteral("Inf&o..."), this, &MainWindow::OpenAboutDialog);

  // The shared objects, in the order the terminal starts them.
  DisplayInit(&display_buffer);
  LampsInit();
  PanelKeyReset();
  MenuReset();
  SettingsDefaults();
  SettingsRequest(SETTINGS_OPEN);
  VoraComListInit();

  face_ = new TerminalFace(this);
  setCentralWidget(face_);
  face_->SetZoom(LoadZoom());
  AddDesktopMenus(*this, *file, *help);
  setFixedSize(sizeHint());
  face_->setFocus();
  face_->StartTicking();
  if (terminal_.start) terminal_.start();
}

MainWindow::~MainWindow() { Shutdown(); }

void MainWindow::OpenPortDialog() {
  PortDialog dialog(this, terminal_.port_changed);
  dialog.exec();
}

void MainWindow::OpenAboutDialog() {
  AboutDialog dialog(this);
  dialog.exec();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
}

void MainWindow::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  SettingsRequest(SETTINGS_SAVE);
  face_->StopTicking();
  // Stops the worker before anything it uses goes away.
  if (terminal_.shutdown) terminal_.shutdown();
}

}  // namespace kx7
