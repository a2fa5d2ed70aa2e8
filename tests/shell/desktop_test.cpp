// The desktop program's additions on a real window: zoom, the glass margin,
// copying and saving the display, the key map.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "base/version.h"
#include "controller/demo_app.h"
#include "display/display_buffer.h"
#include "display/renderer.h"
#include "panel/keys.h"
#include "shell/desktop_menus.h"
#include "shell/display_export.h"
#include "shell/key_input.h"
#include "shell/key_map_dialog.h"
#include "shell/main_window.h"
#include "shell/shell_fixture.h"
#include "shell/terminal_face.h"
#include "shell/zoom.h"

namespace kx7 {
namespace {

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(ViewSettingsPath());  // every test starts at 100 %
    window_ = std::make_unique<MainWindow>(terminal(), CoreStart::WITHOUT_WORKER);
    face_ = window_->Face();
    face_->StopTicking();
  }
  Terminal& terminal() { return shell_.terminal; }
  void TearDown() override {
    window_.reset();
    QFile::remove(ViewSettingsPath());
  }
  QAction* Action(const char* name) {
    return window_->findChild<QAction*>(QString::fromLatin1(name));
  }
  QImage Grab() { return face_->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The demo controller's CHARSETS page in the terminal's display, as the
  // core copies an image in.
  void ShowCharsetsPage() {
    DemoApp app;
    DemoInit(app, 0);
    app.page = DemoPage::CHARSETS;
    const auto image = DemoDisplayImage(app, 0);
    terminal().display.CopyImageIn(image);
  }

  test::ShellTerminal shell_;
  std::unique_ptr<MainWindow> window_;
  TerminalFace* face_ = nullptr;
};

TEST_F(DesktopTest, ZoomScalesTheFaceAndClicksLandOnTheSameKeys) {
  ApplyZoom(*window_, 2);
  EXPECT_EQ(face_->size(), QSize(2 * CLIENT_WIDTH, 2 * CLIENT_HEIGHT));
  EXPECT_TRUE(Action("zoom_200")->isChecked());
  struct Case {
    QPoint at;  // zoom 200 % widget pixels
    std::uint8_t key;
  };
  const Case cases[] = {
      {{380, 660}, KEY_OK},      {{200, 520}, KEY_DEL}, {{580, 790}, KEY_STAR},
      {{151, 520}, KEY_NONE},  // DEL's left edge at 100 % (75) is outside
      {{100, 640}, KEY_ESC_ALT},
  };
  for (const Case& c : cases) {
    QTest::mousePress(face_, Qt::LeftButton, Qt::NoModifier, c.at);
    EXPECT_EQ(face_->PendingKey(), c.key) << c.at.x() << "," << c.at.y();
    QTest::mouseRelease(face_, Qt::LeftButton, Qt::NoModifier, c.at);
    face_->Tick();  // hands the key on, so the next case starts without one
  }
  // The lamps grow with it: the red lamp's middle at 200 %.
  terminal().lamps.SetRed(LAMP_ON);
  face_->Tick();
  EXPECT_EQ(Grab().pixel(2 * 341, 2 * 112), qRgb(255, 20, 0));
}

// The window decodes the panel pictures of the scale it draws at, when it
// first draws there, and lets the other scales go: at 100 % on a plain
// screen the 2x and 3x files (most of the start-up and memory) never load.
TEST_F(DesktopTest, OnlyTheScaleDrawnIsDecodedAndAZoomChangeLetsTheOldOneGo) {
  // The pictures drawn with no key pressed: the frame, the keypad and the
  // five keys of their own ("&", DEL, ALT, ESC, "*").
  constexpr int UNPRESSED = 7;
  EXPECT_EQ(face_->Art().DecodedAt(1) + face_->Art().DecodedAt(2) + face_->Art().DecodedAt(3), 0)
      << "nothing is decoded before the first paint";
  static_cast<void>(Grab());
  EXPECT_EQ(face_->Art().DecodedAt(1), UNPRESSED);
  EXPECT_EQ(face_->Art().DecodedAt(2), 0);
  EXPECT_EQ(face_->Art().DecodedAt(3), 0);

  // A pressed key's picture comes when it is first shown.
  QTest::mousePress(face_, Qt::LeftButton, Qt::NoModifier, QPoint(197, 370));
  ASSERT_EQ(face_->PendingKey(), KEY_DOWN);
  static_cast<void>(Grab());
  EXPECT_EQ(face_->Art().DecodedAt(1), UNPRESSED + 1);

  struct Step {
    int zoom;
    std::array<int, 3> decoded;  // at 1x, 2x, 3x after the paint
  };
  // The pressed picture is let go with its scale, though it is not drawn
  // again (the button came up before the zoom changed).
  const Step steps[] = {{2, {0, UNPRESSED, 0}}, {3, {0, 0, UNPRESSED}}, {1, {UNPRESSED, 0, 0}}};
  QTest::mouseRelease(face_, Qt::LeftButton, Qt::NoModifier, QPoint(197, 370));
  for (const Step& step : steps) {
    ApplyZoom(*window_, step.zoom);
    const QImage shown = Grab();
    for (int scale = 1; scale <= 3; ++scale) {
      EXPECT_EQ(face_->Art().DecodedAt(scale), step.decoded[static_cast<std::size_t>(scale - 1)])
          << "zoom " << step.zoom << ", scale " << scale;
    }
    EXPECT_EQ(shown.size(), QSize(CLIENT_WIDTH * step.zoom, CLIENT_HEIGHT * step.zoom));
  }
}

// The set chosen for a device scale, each decoded at its own pixel ratio;
// an unknown name draws nothing.
TEST_F(DesktopTest, PanelArtPicksTheSmallestSetAtLeastAsFineAsTheDevice) {
  PanelArt art;
  std::string missing;
  art.Load(missing);
  EXPECT_EQ(missing, "");
  struct Case {
    qreal device_scale;
    int set;
  };
  const Case cases[] = {{1.0, 1}, {1.25, 2}, {1.5, 2}, {2.0, 2}, {2.5, 3}, {3.0, 3}, {4.0, 3}};
  for (const Case& c : cases) {
    const QPixmap* frame = art.Picture("TVR_RAHMEN", c.device_scale);
    ASSERT_NE(frame, nullptr) << c.device_scale;
    EXPECT_EQ(frame->devicePixelRatio(), c.set) << c.device_scale;
    EXPECT_EQ(frame->size(), QSize(364 * c.set, 424 * c.set)) << c.device_scale;
    EXPECT_EQ(art.DecodedAt(c.set), 1) << c.device_scale;
    EXPECT_EQ(art.DecodedAt(1) + art.DecodedAt(2) + art.DecodedAt(3), 1) << c.device_scale;
  }
  EXPECT_EQ(art.Picture("NO_SUCH_PICTURE", 1.0), nullptr);
}

TEST_F(DesktopTest, TheZoomIsKeptForTheNextStartAndHeldToTheOfferedRange) {
  Action("zoom_in")->trigger();
  Action("zoom_in")->trigger();
  Action("zoom_in")->trigger();  // already at 300 %
  EXPECT_EQ(face_->Zoom(), 3);
  EXPECT_EQ(LoadZoom(), 3);
  window_.reset();
  window_ = std::make_unique<MainWindow>(terminal(), CoreStart::WITHOUT_WORKER);
  EXPECT_EQ(window_->Face()->Zoom(), 3);
  EXPECT_EQ(window_->Face()->size(), QSize(3 * CLIENT_WIDTH, 3 * CLIENT_HEIGHT));
  window_->findChild<QAction*>(QStringLiteral("zoom_100"))->trigger();
  EXPECT_EQ(window_->Face()->size(), QSize(CLIENT_WIDTH, CLIENT_HEIGHT));
}

// On any screen: only the zooms that fit are offered, the largest that fits
// is what a larger one gives, and a kept zoom too large for this screen is
// not used (but kept for a larger one). The suite runs this on small
// screens too; KX7_TEST_FITTING_ZOOM then says which zoom must fit there.
TEST_F(DesktopTest, TheWindowNeverGrowsPastTheScreensAvailableArea) {
  window_->show();
  const QSize available = window_->screen()->availableGeometry().size();
  const int fitting = FittingZoom(*window_);
  if (const QByteArray expected = qgetenv("KX7_TEST_FITTING_ZOOM"); !expected.isEmpty()) {
    EXPECT_EQ(fitting, expected.toInt()) << available.width() << "x" << available.height();
  }
  auto fits = [&](QSize size) {
    return size.width() <= available.width() && size.height() <= available.height();
  };
  for (const int factor : ZOOM_FACTORS) {
    EXPECT_EQ(Action(QStringLiteral("zoom_%1").arg(factor * 100).toLatin1())->isEnabled(),
              factor <= fitting)
        << factor;
  }
  ApplyZoom(*window_, 3);
  EXPECT_EQ(face_->Zoom(), fitting);
  EXPECT_TRUE(fits(window_->frameGeometry().size()))
      << window_->frameGeometry().width() << "x" << window_->frameGeometry().height();
  EXPECT_FALSE(Action("zoom_in")->isEnabled());
  if (fitting < ZOOM_FACTORS.back()) {
    // One step larger would not fit: the largest that fits is offered.
    EXPECT_FALSE(fits(window_->frameGeometry().size() + QSize(CLIENT_WIDTH, CLIENT_HEIGHT)));
  }

  ASSERT_TRUE(SaveZoom(3));
  window_.reset();
  window_ = std::make_unique<MainWindow>(terminal(), CoreStart::WITHOUT_WORKER);
  face_ = window_->Face();
  face_->StopTicking();
  EXPECT_EQ(face_->Zoom(), fitting) << "a kept zoom is used only where it fits";
  EXPECT_EQ(face_->size(), QSize(fitting * CLIENT_WIDTH, fitting * CLIENT_HEIGHT));
  EXPECT_EQ(LoadZoom(), 3) << "and stays kept for a larger screen";
}

// A window moved to a smaller screen (a laptop's beside a large monitor)
// takes the largest zoom that fits there; the kept zoom stays.
TEST_F(DesktopTest, MovedToASmallerScreenTheWindowFitsIt) {
  QScreen* large = window_->screen();
  QScreen* small = nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->availableGeometry().size() == QSize(800, 600)) small = screen;
  }
  if (small == nullptr || small == large) GTEST_SKIP() << "needs the small offscreen screen";
  window_->show();
  ApplyZoom(*window_, 2);
  ASSERT_EQ(face_->Zoom(), 2);
  window_->windowHandle()->setScreen(small);
  QApplication::processEvents();
  EXPECT_EQ(window_->screen(), small);
  EXPECT_EQ(face_->Zoom(), 1);
  EXPECT_LE(window_->height(), 600);
  EXPECT_FALSE(Action("zoom_200")->isEnabled());
  EXPECT_EQ(LoadZoom(), 2) << "the zoom chosen stays kept";
  window_->windowHandle()->setScreen(large);
  QApplication::processEvents();
  EXPECT_TRUE(Action("zoom_200")->isEnabled()) << "back on the large screen 200 % is offered";
}

TEST_F(DesktopTest, AFileWithANonsenseZoomStartsAt100Percent) {
  QDir().mkpath(QFileInfo(ViewSettingsPath()).absolutePath());
  for (const char* value : {"250", "banana", "-100", "0"}) {
    QFile file(ViewSettingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("[view]\nzoom_percent=") + value + "\n");
    file.close();
    EXPECT_EQ(LoadZoom(), 1) << value;
  }
}

TEST_F(DesktopTest, GlassMarginShowsTheLightingAroundTheDotsWhichStayInPlace) {
  face_->Tick();
  const QImage shot = Grab();
  const QRgb lit = qRgb(157, 210, 0);  // the stored lighting, the default 80 %
  // Four pixels on every side, outside the dot area.
  for (const QPoint at : {QPoint(66, 100), QPoint(69, 100), QPoint(328, 100), QPoint(331, 100),
                          QPoint(150, 66), QPoint(150, 69), QPoint(150, 200), QPoint(150, 203)}) {
    EXPECT_EQ(shot.pixel(at), lit) << at.x() << "," << at.y();
  }
  EXPECT_NE(shot.pixel(65, 100), lit);
  // The dots are the renderer's, pixel for pixel.
  const auto image = CurrentDisplayImage(*face_);
  EXPECT_EQ(shot.copy(LCD_ORIGIN_X, LCD_ORIGIN_Y, LCD_IMAGE_WIDTH, LCD_IMAGE_HEIGHT),
            DisplayPicture(*image, 1));
}

TEST_F(DesktopTest, SavedImageHoldsTheRenderersDotsAtTheZoom) {
  ShowCharsetsPage();
  face_->Tick();
  ApplyZoom(*window_, 2);
  const auto image = CurrentDisplayImage(*face_);
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("display.png"));
  ASSERT_EQ(SaveDisplayPicture(DisplayPicture(*image, face_->Zoom()), path), QString());
  const QImage saved = QImage(path).convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(saved.size(), QSize(2 * LCD_IMAGE_WIDTH, 2 * LCD_IMAGE_HEIGHT));
  int set_dots = 0;
  for (int y = 0; y < saved.height(); ++y) {
    for (int x = 0; x < saved.width(); ++x) {
      const PixelColour dot =
          image->pixels[static_cast<std::size_t>((y / 2) * LCD_IMAGE_WIDTH + x / 2)];
      ASSERT_EQ(saved.pixel(x, y), dot) << x << "," << y;
      set_dots += dot == DOT_SET_COLOUR ? 1 : 0;
    }
  }
  EXPECT_GT(set_dots, 0);  // the page has text on it
  // And what the window shows at 200 % is the same picture.
  EXPECT_EQ(Grab().copy(2 * LCD_ORIGIN_X, 2 * LCD_ORIGIN_Y, saved.width(), saved.height()), saved);
}

TEST_F(DesktopTest, SavingIntoAMissingFolderSaysSo) {
  const QString failure = SaveDisplayPicture(QImage(4, 4, QImage::Format_RGB32),
                                             QStringLiteral("/nonexistent-kx7/d.png"));
  EXPECT_TRUE(failure.contains(QStringLiteral("does not exist"))) << failure.toStdString();
}

TEST(DisplayImageName, CarriesTheDateAndTimeOfTheShot) {
  const QDateTime when(QDate(2026, 12, 19), QTime(0, 48, 12));
  EXPECT_EQ(DisplayImageFileName(when), QStringLiteral("kx7-display-20261219-004812.png"));
  // One second later is another file: no shot overwrites the one before.
  EXPECT_NE(DisplayImageFileName(when.addSecs(1)), DisplayImageFileName(when));
}

TEST_F(DesktopTest, CopyDisplayTextGivesTheDecodedLines) {
  ShowCharsetsPage();
  Action("copy_display_text")->trigger();
  const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 4);
  EXPECT_EQ(lines[1], QStringLiteral("Sprężarka: włącz"));
  EXPECT_EQ(lines[2], QStringLiteral("Čerpadlo: řízení"));
  EXPECT_EQ(lines[3], QStringLiteral("Давление: норма "));
}

TEST_F(DesktopTest, MenusHoldTheNewItemsWithTheirShortcuts) {
  struct Case {
    const char* name;
    QKeySequence shortcut;
  };
  const Case cases[] = {
      {"save_display_image", QKeySequence::Save},
      {"quit", QKeySequence(Qt::CTRL | Qt::Key_Q)},
      {"copy_display_text", QKeySequence::Copy},
      {"copy_display_image", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)},
      {"zoom_100", QKeySequence(Qt::CTRL | Qt::Key_0)},
      {"zoom_in", QKeySequence::ZoomIn},
      {"zoom_out", QKeySequence::ZoomOut},
      {"key_map", QKeySequence::HelpContents},
      {"licence", QKeySequence()},
      {"about_qt", QKeySequence()},
  };
  for (const Case& c : cases) {
    QAction* action = Action(c.name);
    ASSERT_NE(action, nullptr) << c.name;
    EXPECT_EQ(action->shortcut(), c.shortcut) << c.name;
  }
}

// Every shortcut of the window's menus is in ? > Keys... with its menu path,
// and the dialog opens at a size that shows the whole table.
TEST_F(DesktopTest, TheKeyMapListsEveryShortcutAndNeedsNoScrolling) {
  window_->show();
  const std::vector<KeyMapRow> rows = KeyMapRows(window_.get());
  int shortcuts = 0;
  for (const QAction* action : window_->findChildren<QAction*>()) {
    if (action->shortcut().isEmpty()) continue;
    ++shortcuts;
    const QString key = action->shortcut().toString(QKeySequence::NativeText);
    QString text = action->text();
    text.remove(QLatin1Char('&'));
    const bool listed = std::any_of(rows.begin(), rows.end(), [&](const KeyMapRow& row) {
      return row.pc_keys.split(QStringLiteral(", ")).contains(key) && row.terminal.endsWith(text);
    });
    EXPECT_TRUE(listed) << key.toStdString() << " " << text.toStdString();
  }
  EXPECT_GE(shortcuts, 8);
  const bool traffic = std::any_of(rows.begin(), rows.end(), [](const KeyMapRow& row) {
    return row.pc_keys == QStringLiteral("Ctrl+T") &&
           row.terminal == QStringLiteral("View > Traffic...");
  });
  EXPECT_TRUE(traffic);

  KeyMapDialog dialog(window_.get());
  dialog.show();
  QApplication::processEvents();
  auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("key_map_table"));
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rowCount(), static_cast<int>(rows.size()));
  EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(table->verticalScrollBar()->isVisible());
  EXPECT_EQ(table->verticalScrollBar()->maximum(), 0);
  EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
  // The last row and the longest text are inside the viewport.
  const QRect last = table->visualItemRect(table->item(table->rowCount() - 1, 1));
  EXPECT_LE(last.bottom(), table->viewport()->height());
  for (int row = 0; row < table->rowCount(); ++row) {
    const QRect cell = table->visualItemRect(table->item(row, 0));
    EXPECT_GE(cell.width(), table->fontMetrics().horizontalAdvance(table->item(row, 0)->text()))
        << row;
  }
}

TEST_F(DesktopTest, TheLicenceEntryShowsTheLicenceAndTheProjectsAddress) {
  QString licence;
  QString address;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    if (auto* text = dialog->findChild<QPlainTextEdit*>(QStringLiteral("licence_text"))) {
      licence = text->toPlainText();
      EXPECT_EQ(text->verticalScrollBar()->maximum(), 0) << "the whole licence shows";
    }
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("licence_address"))) {
      address = label->text();
    }
    dialog->close();
  });
  Action("licence")->trigger();
  EXPECT_TRUE(licence.startsWith(QStringLiteral("MIT License"))) << licence.toStdString();
  EXPECT_TRUE(licence.contains(QStringLiteral("Permission is hereby granted, free of charge")));
  EXPECT_TRUE(address.contains(QString::fromLatin1(PROJECT_URL))) << address.toStdString();
  EXPECT_TRUE(QString::fromLatin1(PROJECT_URL).startsWith(QStringLiteral("https://")));
}

TEST(KeyMapTest, ListsEveryPcKeyOfTheTable) {
  const std::vector<KeyMapRow> rows = KeyMapRows();
  QString all;
  for (const KeyMapRow& row : rows) all += row.pc_keys + QLatin1Char('\n');
  for (const PcKeyBinding& key : PcKeyBindings()) {
    const QString name = QKeySequence(key.qt_key).toString(QKeySequence::NativeText);
    EXPECT_TRUE(all.contains(key.keypad_only ? QStringLiteral("Keypad ") + name : name))
        << name.toStdString();
  }
  EXPECT_EQ(rows[4].terminal, QStringLiteral("OK"));
  EXPECT_TRUE(rows[4].pc_keys.contains(QStringLiteral("Return")));
}

}  // namespace
}  // namespace kx7
