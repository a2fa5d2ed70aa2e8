/*
 * Adds menu items to the main window and carries out what they trigger: saving or copying the
 * display, changing the zoom, and opening dialogs. A zoom the user picks goes through ApplyZoom,
 * which stores it, while a limit set by the screen goes through FitZoomToScreen, which does not;
 * both end in SetWindowZoom. The face holds the current zoom, and the menu items are found again
 * by object name instead of through kept pointers. The names given in AddDesktopMenus and those
 * looked up in SetWindowZoom must therefore stay the same.
 */
#include "shell/desktop_menus.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>

#include "base/report.h"
#include "base/version.h"
#include "shell/display_export.h"
#include "shell/key_map_dialog.h"
#include "shell/main_window.h"
#include "shell/terminal_face.h"
#include "shell/zoom.h"

namespace kx7 {
namespace {

// The menu owns the action it creates, so callers may use the returned pointer for as long as the
// menu lives. An empty shortcut leaves the item without a key.
QAction* Add(QMenu& menu, const QString& text, const char* object_name,
             const QKeySequence& shortcut) {
  QAction* action = menu.addAction(text);
  action->setObjectName(QString::fromLatin1(object_name));
  action->setShortcut(shortcut);
  return action;
}

// The suggested name carries the time at which the file dialog opened, but the display is read
// after the dialog closes, so the picture shows what the face holds at that later moment.
void SaveDisplayImage(MainWindow& window) {
  const QString path = QFileDialog::getSaveFileName(
      &window, QStringLiteral("Save display image"),
      QDir::home().filePath(DisplayImageFileName(QDateTime::currentDateTime())),
      QStringLiteral("PNG images (*.png)"));
  // Cancelling the dialog gives an empty path, which is no failure and gets no message.
  if (path.isEmpty()) return;
  const int zoom = window.Face()->Zoom();
  const QString failure =
      SaveDisplayPicture(DisplayPicture(*CurrentDisplayImage(*window.Face()), zoom), path);
  if (!failure.isEmpty())
    QMessageBox::warning(&window, QStringLiteral("Save display image"), failure);
}

// Sets the zoom and sizes the window to it; ticks the View item, offers the
// zooms that fit.
void SetWindowZoom(MainWindow& window, int factor) {
  // The face must have its new zoom before the size is asked for. Invalidating the layout drops
  // its cached size hint; otherwise the window could be fixed to the size of the former zoom.
  window.Face()->SetZoom(factor);
  if (QLayout* layout = window.layout()) layout->invalidate();
  window.setFixedSize(window.sizeHint());
  // The lookup finds nothing until AddDesktopMenus has run, so the zoom can be set before the
  // menus exist. setChecked() emits toggled but not triggered, so ticking the item here does not
  // call ApplyZoom again.
  if (auto* checked = window.findChild<QAction*>(QStringLiteral("zoom_%1").arg(factor * 100))) {
    checked->setChecked(true);
  }
  // Measured after the resize, because FittingZoom works from the window's present size hint and
  // zoom. If 2 fits, the items for 1 and 2 are enabled and the one for 3 is disabled.
  const int fitting = FittingZoom(window);
  for (const int offered : ZOOM_FACTORS) {
    if (auto* item = window.findChild<QAction*>(QStringLiteral("zoom_%1").arg(offered * 100))) {
      item->setEnabled(offered <= fitting);
    }
  }
  // At the largest fitting zoom a further step in would be cut back to the same factor, so the
  // item is greyed.
  if (auto* in = window.findChild<QAction*>(QStringLiteral("zoom_in"))) {
    in->setEnabled(factor < fitting);
  }
}

void ShowLicence(QWidget* parent) {
  QFile file(QStringLiteral(":/doc/LICENSE"));
  // If the resource cannot be opened, the dialog still appears and names the licence in place of
  // its text.
  const QString licence = file.open(QIODevice::ReadOnly | QIODevice::Text)
                              ? QString::fromUtf8(file.readAll())
                              : QStringLiteral("MIT License");
  // The dialog lives on the stack and exec() blocks until it closes. The widgets made with new
  // below are its children and are destroyed with it.
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("licence_dialog"));
  dialog.setWindowTitle(QStringLiteral("Licence"));
  auto* where = new QLabel(&dialog);
  where->setObjectName(QStringLiteral("licence_address"));
  where->setTextFormat(Qt::RichText);
  where->setOpenExternalLinks(true);
  where->setTextInteractionFlags(Qt::TextBrowserInteraction);
  const QString url = QString::fromLatin1(PROJECT_URL);
  where->setText(QStringLiteral("kx7sim %1 is free software under the MIT licence.<br>"
                                "Sources, releases and fault reports: <a href=\"%2\">%2</a>")
                     .arg(QString::fromLatin1(PROGRAM_VERSION), url.toHtmlEscaped()));
  auto* text = new QPlainTextEdit(licence, &dialog);
  text->setObjectName(QStringLiteral("licence_text"));
  text->setReadOnly(true);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  // The Close button has the reject role, so it is the box's rejected signal that ends exec().
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(where);
  // The stretch factor gives the licence text the spare height when the dialog is enlarged.
  layout->addWidget(text, 1);
  layout->addWidget(buttons);
  // The whole text without scrolling where the screen allows.
  const QFontMetrics metrics(text->font());
  // The longest line sets the width, measured in the fixed font that was given to the text widget
  // above.
  int widest = 0;
  for (const QString& line : licence.split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  // A text with 20 newlines has 21 lines and gets room for 22. The added 64 pixels each way leave
  // space for margins, frames and the scroll bar.
  QSize wanted(widest + 64,
               metrics.lineSpacing() * (static_cast<int>(licence.count(QLatin1Char('\n'))) + 2) +
                   where->sizeHint().height() + buttons->sizeHint().height() + 64);
  // A text larger than the screen is cut to the available area, and the text widget then scrolls.
  if (const QScreen* screen = parent->screen()) {
    wanted = wanted.boundedTo(screen->availableGeometry().size());
  }
  dialog.resize(wanted);
  dialog.exec();
}

// Follows the window from screen to screen: once the window has its
// platform window (at the first show), each move to another screen fits the
// zoom to that screen's area.
class ScreenFollower final : public QObject {
 public:
  // The window is both parent and watched object, so the follower needs no other owner and goes
  // when the window goes.
  explicit ScreenFollower(MainWindow& window) : QObject(&window), window_(window) {
    window.installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The platform window does not exist when the menus are built, so the connection waits for a
    // show event. The flag keeps later hide and show rounds from connecting a second time; if
    // there is no handle yet, the next show tries again.
    if (watched == &window_ && event->type() == QEvent::Show && !connected_) {
      if (QWindow* handle = window_.windowHandle()) {
        connected_ = true;
        connect(handle, &QWindow::screenChanged, this, [this] { FitZoomToScreen(window_); });
      }
    }
    // The event is only observed; returning true would keep the show event from the window itself.
    return false;
  }

 private:
  MainWindow& window_;
  bool connected_ = false;
};

}  // namespace

// Subtracting the face's share at the current zoom leaves the part of the window that does not
// scale, and LargestFittingZoom weighs that against the screen. Without a screen there is nothing
// to measure, so the default zoom is returned.
int FittingZoom(const MainWindow& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) return DEFAULT_ZOOM;
  const int zoom = window.Face()->Zoom();
  // What the window adds around the face: the menu bar and the status bar,
  // and the frame the window manager draws once the window is shown.
  QSize chrome = window.sizeHint() - QSize(CLIENT_WIDTH * zoom, CLIENT_HEIGHT * zoom);
  // Before the window is shown its frame is not known, so the result can be larger then than after
  // the first show.
  if (window.isVisible()) chrome += window.frameGeometry().size() - window.geometry().size();
  return LargestFittingZoom(chrome, screen->availableGeometry().size());
}

// Runs SetWindowZoom even if the zoom stays the same, because the set of enabled items may have
// changed with the screen. It does not enlarge: at zoom 1 on a screen that fits 3, the zoom stays
// 1.
void FitZoomToScreen(MainWindow& window) {
  SetWindowZoom(window, std::min(window.Face()->Zoom(), FittingZoom(window)));
}

// What is stored is the factor after both limits: asking for 3 where 2 fits applies 2 and saves 2.
// A failed save is reported, but the new zoom stays in force.
void ApplyZoom(MainWindow& window, int factor) {
  factor = std::min(ClampZoom(factor), FittingZoom(window));
  SetWindowZoom(window, factor);
  if (!SaveZoom(factor)) {
    ReportLine("cannot keep the zoom in " + ViewSettingsPath().toStdString() +
               "; it applies to this run only.");
  }
}

void AddDesktopMenus(MainWindow& window, QMenu& file, QMenu& help) {
  // Each connection names the window as its context, so Qt drops it when the window is destroyed
  // and the captured pointer is not used afterwards.
  MainWindow* const target = &window;
  file.addSeparator();
  QObject::connect(
      Add(file, QStringLiteral("&Save display image..."), "save_display_image", QKeySequence::Save),
      &QAction::triggered, target, [target] { SaveDisplayImage(*target); });
  file.addSeparator();
  QObject::connect(Add(file, QStringLiteral("&Quit"), "quit", QKeySequence(Qt::CTRL | Qt::Key_Q)),
                   &QAction::triggered, target, &QWidget::close);

  auto* edit = new QMenu(QStringLiteral("&Edit"), &window);
  // Both new menus are inserted directly before the help menu, so the one inserted first, Edit,
  // ends up to the left of View.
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
  // On another screen the window fits that one; the menu offers what fits.
  new ScreenFollower(window);
  // The available area can also change without a move to another screen, so the fit is worked out
  // anew each time the menu opens.
  QObject::connect(view, &QMenu::aboutToShow, target, [target] { FitZoomToScreen(*target); });
  // An action group is exclusive by default: ticking one zoom unticks the former one, which
  // SetWindowZoom relies on.
  auto* zooms = new QActionGroup(view);
  for (const int factor : ZOOM_FACTORS) {
    // Kept in a variable so that the bytes outlive constData() while Add copies them. Factor 2
    // gives "zoom_200", the name SetWindowZoom searches for.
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
  // The step starts from the face's zoom at the time of the click, and ApplyZoom then holds the
  // result to what fits.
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
                     // A new dialog is made for each use, and exec() keeps it on the stack until
                     // the user closes it.
                     KeyMapDialog dialog(target);
                     dialog.exec();
                   });
  QObject::connect(Add(help, QStringLiteral("&Licence..."), "licence", QKeySequence()),
                   &QAction::triggered, target, [target] { ShowLicence(target); });
  QObject::connect(Add(help, QStringLiteral("About &Qt"), "about_qt", QKeySequence()),
                   &QAction::triggered, target, [] { QApplication::aboutQt(); });
}

}  // namespace kx7
