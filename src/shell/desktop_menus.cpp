#include "shell/desktop_menus.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>

#include <cstdio>

#include "base/report.h"
#include "shell/display_export.h"
#include "shell/key_map_dialog.h"
#include "shell/main_window.h"
#include "shell/terminal_face.h"
#include "shell/zoom.h"

namespace kx7 {
namespace {

QAction* Add(QMenu& menu, const QString& text, const char* object_name,
             const QKeySequence& shortcut) {
  QAction* action = menu.addAction(text);
  action->setObjectName(QString::fromLatin1(object_name));
  action->setShortcut(shortcut);
  return action;
}

void SaveDisplayImage(MainWindow& window) {
  const QString path = QFileDialog::getSaveFileName(
      &window, QStringLiteral("Save display image"),
      QDir::home().filePath(DisplayImageFileName(QDateTime::currentDateTime())),
      QStringLiteral("PNG images (*.png)"));
  if (path.isEmpty()) return;
  const int zoom = window.Face()->Zoom();
  const QString failure =
      SaveDisplayPicture(DisplayPicture(*CurrentDisplayImage(*window.Face()), zoom), path);
  if (!failure.isEmpty())
    QMessageBox::warning(&window, QStringLiteral("Save display image"), failure);
}

}  // namespace

void ApplyZoom(MainWindow& window, int factor) {
  factor = ClampZoom(factor);
  window.Face()->SetZoom(factor);
  if (QLayout* layout = window.layout()) layout->invalidate();
  window.setFixedSize(window.sizeHint());
  if (auto* checked = window.findChild<QAction*>(QStringLiteral("zoom_%1").arg(factor * 100))) {
    checked->setChecked(true);
  }
  if (!SaveZoom(factor)) {
    ReportLine("cannot keep the zoom in " + ViewSettingsPath().toStdString() +
               "; it applies to this run only.");
  }
}

void AddDesktopMenus(MainWindow& window, QMenu& file, QMenu& help) {
  MainWindow* const target = &window;
  file.addSeparator();
  QObject::connect(
      Add(file, QStringLiteral("&Save display image..."), "save_display_image", QKeySequence::Save),
      &QAction::triggered, target, [target] { SaveDisplayImage(*target); });
  file.addSeparator();
  QObject::connect(Add(file, QStringLiteral("&Quit"), "quit", QKeySequence(Qt::CTRL | Qt::Key_Q)),
                   &QAction::triggered, target, &QWidget::close);

  auto* edit = new QMenu(QStringLiteral("&Edit"), &window);
  window.menuBar()->insertMenu(help.menuAction(), edit);
  QObject::connect(
      Add(*edit, QStringLiteral("Copy display &text"), "copy_display_text", QKeySequence::Copy),
      &QAction::triggered, target,
      [target] { QApplication::clipboard()->setText(CurrentDisplayText(*target->Face())); });
  QObject::connect(Add(*edit, QStringLiteral("Copy display &image"), "copy_display_image",
                       QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)),
                   &QAction::triggered, target, [target] {
                     QApplication::clipboard()->setImage(DisplayPicture(
                         *CurrentDisplayImage(*target->Face()), target->Face()->Zoom()));
                   });

  auto* view = new QMenu(QStringLiteral("&View"), &window);
  window.menuBar()->insertMenu(help.menuAction(), view);
  auto* zooms = new QActionGroup(view);
  for (const int factor : ZOOM_FACTORS) {
    const QByteArray name = QStringLiteral("zoom_%1").arg(factor * 100).toLatin1();
    QAction* action =
        Add(*view, QStringLiteral("Zoom &%1 %").arg(factor * 100), name.constData(),
            factor == DEFAULT_ZOOM ? QKeySequence(Qt::CTRL | Qt::Key_0) : QKeySequence());
    action->setCheckable(true);
    action->setChecked(factor == window.Face()->Zoom());
    zooms->addAction(action);
    QObject::connect(action, &QAction::triggered, target,
                     [target, factor] { ApplyZoom(*target, factor); });
  }
  view->addSeparator();
  QObject::connect(Add(*view, QStringLiteral("Zoom &in"), "zoom_in", QKeySequence::ZoomIn),
                   &QAction::triggered, target,
                   [target] { ApplyZoom(*target, StepZoom(target->Face()->Zoom(), +1)); });
  QObject::connect(Add(*view, QStringLiteral("Zoom &out"), "zoom_out", QKeySequence::ZoomOut),
                   &QAction::triggered, target,
                   [target] { ApplyZoom(*target, StepZoom(target->Face()->Zoom(), -1)); });
  view->addSeparator();
  QObject::connect(
      Add(*view, QStringLiteral("&Traffic..."), "traffic", QKeySequence(Qt::CTRL | Qt::Key_T)),
      &QAction::triggered, target, [target] { target->OpenTrafficWindow(); });

  help.addSeparator();
  QObject::connect(Add(help, QStringLiteral("&Keys..."), "key_map", QKeySequence::HelpContents),
                   &QAction::triggered, target, [target] {
                     KeyMapDialog dialog(target);
                     dialog.exec();
                   });
  QObject::connect(Add(help, QStringLiteral("About &Qt"), "about_qt", QKeySequence()),
                   &QAction::triggered, target, [] { QApplication::aboutQt(); });
}

}  // namespace kx7
