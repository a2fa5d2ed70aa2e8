// The window for every user: under a dark desktop theme the parts that are
// not the terminal's face (the margins, the status bar, the dialogs) take
// the desktop's colours while the face stays as it is; and a screen reader
// gets the display's text, the keys and the lamps through Qt's
// accessibility interfaces, with an update event when they change.
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "controller/demo_app.h"
#include "panel/keys.h"
#include "panel/lamps.h"
#include "shell/about_dialog.h"
#include "shell/face_accessibility.h"
#include "shell/key_map_dialog.h"
#include "shell/main_window.h"
#include "shell/port_dialog.h"
#include "shell/shell_fixture.h"
#include "shell/status_bar.h"
#include "shell/terminal_face.h"
#include "shell/traffic_window.h"

namespace kx7 {
namespace {

// WCAG's contrast ratio of two colours (1 to 21).
double Luminance(const QColor& colour) {
  auto channel = [](double value) {
    value /= 255.0;
    return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green()) +
         0.0722 * channel(colour.blue());
}
double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour in `shot` that stands out most from `background`: the text.
QColor TextColour(const QImage& shot, const QColor& background) {
  QColor best = background;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QColor here = shot.pixelColor(x, y);
      if (Contrast(here, background) > Contrast(best, background)) best = here;
    }
  }
  return best;
}

QPalette DarkPalette() {
  QPalette dark;
  const QColor window(0x2b, 0x2b, 0x2b);
  dark.setColor(QPalette::Window, window);
  dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::AlternateBase, window);
  dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Button, window);
  dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
  dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x80, 0x80, 0x80));
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
  return dark;
}

class DarkThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The style as it was, kept out of QApplication's hands (it deletes a
    // style it owns when another replaces it) to be put back as it is.
    old_style_ = QApplication::style();
    old_style_->setParent(nullptr);
    old_palette_ = QApplication::palette();
    // The face as a light desktop shows it, for comparison.
    {
      MainWindow light(shell_.terminal, CoreStart::WITHOUT_WORKER);
      light.Face()->StopTicking();
      light_face_ = light.Face()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(DarkPalette());
    window_ = std::make_unique<MainWindow>(shell_.terminal, CoreStart::WITHOUT_WORKER);
    window_->Face()->StopTicking();
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    QApplication::setStyle(old_style_);
    QApplication::setPalette(old_palette_);
  }
  static QColor DarkWindow() { return DarkPalette().color(QPalette::Window); }
  static QImage Shot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  test::ShellTerminal shell_;
  std::unique_ptr<MainWindow> window_;
  QImage light_face_;
  QStyle* old_style_ = nullptr;
  QPalette old_palette_;
};

TEST_F(DarkThemeTest, TheMarginsTakeTheDesktopsColoursAndTheFaceStaysAsItIs) {
  const QImage face = Shot(*window_->Face());
  // The margins around the frame picture, on each side.
  for (const QPoint at : {QPoint(5, 5), QPoint(388, 230), QPoint(200, 458), QPoint(3, 300)}) {
    EXPECT_EQ(face.pixelColor(at), DarkWindow()) << at.x() << "," << at.y();
  }
  // The frame picture and the keys: pixel for pixel as on a light desktop.
  const QRect inside(14, 14, 364, 424);
  EXPECT_EQ(face.copy(inside), light_face_.copy(inside));
  EXPECT_NE(face.pixelColor(5, 5), light_face_.pixelColor(5, 5));
}

TEST_F(DarkThemeTest, TheStatusBarReadsInEveryTone) {
  StatusBar& bar = *window_->Status();
  struct Case {
    StatusTone tone;
    const char* state;
  };
  const Case cases[] = {
      {StatusTone::GOOD, "connected at 19200 baud"},
      {StatusTone::WORKING, "searching: trying 9600 baud"},
      {StatusTone::TROUBLE, "cannot open: Permission denied"},
      {StatusTone::STALE, "STALE DATA: no reply for 3 s"},
  };
  for (const Case& c : cases) {
    StatusLine line;
    line.port = "COM1 = /dev/ttyUSB0, station 0";
    line.state = c.state;
    line.tone = c.tone;
    bar.Show(line);
    QApplication::processEvents();
    const QImage shot = Shot(*bar.Label());
    const QColor background = shot.pixelColor(1, 1);
    if (c.tone != StatusTone::STALE) {
      EXPECT_EQ(background, DarkWindow()) << c.state;
    }
    EXPECT_GE(Contrast(TextColour(shot, background), background), 4.5) << c.state;
  }
  // The bar around the label is the window's colour too.
  const QImage whole = Shot(bar);
  EXPECT_EQ(whole.pixelColor(whole.width() - 2, whole.height() - 2), DarkWindow());
}

TEST_F(DarkThemeTest, TheDialogsAndTheTrafficWindowAreDark) {
  AboutDialog about(window_.get());
  about.show();
  const QImage about_shot = Shot(about);
  EXPECT_EQ(about_shot.pixelColor(2, about_shot.height() - 2), DarkWindow());
  EXPECT_GE(Contrast(TextColour(about_shot, DarkWindow()), DarkWindow()), 7.0);

  PortDialog ports(window_.get(), shell_.terminal);
  ports.show();
  EXPECT_EQ(Shot(ports).pixelColor(2, 2), DarkWindow());

  KeyMapDialog keys(window_.get());
  keys.show();
  EXPECT_EQ(Shot(keys).pixelColor(2, 2), DarkWindow());

  TrafficWindow* traffic = window_->OpenTrafficWindow();
  QApplication::processEvents();
  const QImage list = Shot(*traffic->List()->viewport());
  EXPECT_EQ(list.pixelColor(list.width() / 2, list.height() / 2),
            DarkPalette().color(QPalette::Base));
  traffic->close();
}

class AccessibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QAccessible::installUpdateHandler(&AccessibilityTest::Record);
    events().clear();
    window_ = std::make_unique<MainWindow>(shell_.terminal, CoreStart::WITHOUT_WORKER);
    face_ = window_->Face();
    face_->StopTicking();
    window_->show();
    face_->Tick();  // the first tick starts the menu; images show from then on
  }
  void TearDown() override {
    window_.reset();
    QAccessible::installUpdateHandler(nullptr);
  }
  struct Seen {
    QAccessibleInterface* part;
    QAccessible::Event type;
    QString value;
  };
  static std::vector<Seen>& events() {
    static std::vector<Seen> seen;  // the update handler is a plain function
    return seen;
  }
  static void Record(QAccessibleEvent* event) {
    QString value;
    if (event->type() == QAccessible::ValueChanged) {
      value = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
    }
    events().push_back({event->accessibleInterface(), event->type(), value});
  }
  // Whether the desktop's accessibility bridge listens, so that Qt passes
  // the update events on (tests/shell/with_atspi.sh makes a desktop where
  // it does; the offscreen platform has none). It comes up with the event
  // loop.
  static bool Listened() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) return false;
    for (int wait = 0; wait < 100 && !QAccessible::isActive(); ++wait) QTest::qWait(50);
    return QAccessible::isActive();
  }
  QAccessibleInterface* Face() { return QAccessible::queryAccessibleInterface(face_); }
  QAccessibleInterface* Part(int index) { return Face()->child(index); }
  std::vector<Seen> EventsOf(int index, QAccessible::Event type) {
    std::vector<Seen> found;
    for (const Seen& seen : events()) {
      if (seen.part == Part(index) && seen.type == type) found.push_back(seen);
    }
    return found;
  }
  // The worker copies in the demo's page; the face shows it at once.
  void ShowPage(DemoPage page) {
    DemoApp app;
    DemoInit(app, 0);
    app.page = page;
    shell_.terminal.display.CopyImageIn(DemoDisplayImage(app, 0));
    QTest::qWait(50);
  }

  test::ShellTerminal shell_;
  std::unique_ptr<MainWindow> window_;
  TerminalFace* face_ = nullptr;
};

TEST_F(AccessibilityTest, TheDisplaysFourLinesAreTextThatChangesWithTheDisplay) {
  ShowPage(DemoPage::CHARSETS);
  QAccessibleInterface* display = Part(FACE_ACCESSIBLE_DISPLAY);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->role(), QAccessible::StaticText);
  EXPECT_EQ(display->text(QAccessible::Name), QStringLiteral("Display"));
  const QString value = display->text(QAccessible::Value);
  const QStringList lines = value.split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 4) << value.toStdString();
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral(" CHARSETS   3/4"))) << value.toStdString();
  // Polish and Russian as such, through each cell's code page.
  EXPECT_EQ(lines[1], QStringLiteral("Sprężarka: włącz"));
  EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Давление"))) << lines[3].toStdString();
  // What a screen reader reads through the text interface is the same.
  QAccessibleTextInterface* text = display->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(0, text->characterCount()), value);
  EXPECT_EQ(text->text(17, 33), lines[1]);
  EXPECT_TRUE(display->rect().isValid());

  // A new page: one text update and one value change with the new text.
  if (!Listened()) GTEST_SKIP() << "the update events need a listening desktop";
  events().clear();
  ShowPage(DemoPage::SETPOINT);
  const auto changes = EventsOf(FACE_ACCESSIBLE_DISPLAY, QAccessible::ValueChanged);
  ASSERT_EQ(changes.size(), 1U);
  EXPECT_TRUE(changes[0].value.startsWith(QStringLiteral(" SETPOINT   2/4")))
      << changes[0].value.toStdString();
  EXPECT_EQ(EventsOf(FACE_ACCESSIBLE_DISPLAY, QAccessible::TextUpdated).size(), 1U);
  // The same page again is not news.
  events().clear();
  ShowPage(DemoPage::SETPOINT);
  EXPECT_TRUE(EventsOf(FACE_ACCESSIBLE_DISPLAY, QAccessible::ValueChanged).empty());
}

TEST_F(AccessibilityTest, EachKeyIsAButtonWithItsNameThatCanBePressed) {
  ASSERT_EQ(Face()->childCount(), FACE_ACCESSIBLE_CHILDREN);
  struct Case {
    int part;
    const char* name;
    std::uint8_t code;
  };
  const Case cases[] = {
      {FACE_ACCESSIBLE_FIRST_KEY + 0, "DEL", KEY_DEL},
      {FACE_ACCESSIBLE_FIRST_KEY + 3, "Star, setup menu", KEY_STAR},
      {FACE_ACCESSIBLE_FIRST_KEY + 8, "OK", KEY_OK},
      {FACE_ACCESSIBLE_FIRST_KEY + 9, "Ampersand, ALT and DEL", KEY_ALT_DEL},
      {FACE_ACCESSIBLE_FIRST_KEY + 10, "ESC and ALT", KEY_ESC_ALT},
  };
  for (const Case& c : cases) {
    QAccessibleInterface* key = Part(c.part);
    ASSERT_NE(key, nullptr) << c.name;
    EXPECT_EQ(key->role(), QAccessible::Button) << c.name;
    EXPECT_EQ(key->text(QAccessible::Name), QString::fromUtf8(c.name));
    EXPECT_EQ(key->parent(), Face());
    EXPECT_EQ(Face()->indexOfChild(key), c.part);
    // Its place on the window: a click there would press the same key.
    EXPECT_EQ(Face()->childAt(key->rect().center().x(), key->rect().center().y()), key) << c.name;
    QAccessibleActionInterface* action = key->actionInterface();
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(face_->PendingKey(), c.code) << c.name;
    face_->Tick();
  }
  std::vector<QString> names;
  for (int part = FACE_ACCESSIBLE_FIRST_KEY; part < FACE_ACCESSIBLE_RED_LAMP; ++part) {
    names.push_back(Part(part)->text(QAccessible::Name));
    EXPECT_FALSE(names.back().isEmpty());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "every key its own name";
}

TEST_F(AccessibilityTest, TheLampsStatesAreReadableAndTheirChangesTold) {
  QAccessibleInterface* red = Part(FACE_ACCESSIBLE_RED_LAMP);
  QAccessibleInterface* green = Part(FACE_ACCESSIBLE_GREEN_LAMP);
  EXPECT_EQ(red->text(QAccessible::Name), QStringLiteral("Red lamp"));
  EXPECT_EQ(green->text(QAccessible::Name), QStringLiteral("Green lamp"));
  face_->Tick();
  EXPECT_EQ(red->text(QAccessible::Value), QStringLiteral("off"));
  const bool listened = Listened();
  events().clear();
  shell_.terminal.lamps.SetRed(LAMP_ON);
  shell_.terminal.lamps.SetGreen(LAMP_BLINK);
  face_->Tick();
  EXPECT_EQ(red->text(QAccessible::Value), QStringLiteral("on"));
  EXPECT_EQ(red->text(QAccessible::Description), QStringLiteral("on"));
  EXPECT_EQ(green->text(QAccessible::Value), QStringLiteral("blinking"));
  if (!listened) GTEST_SKIP() << "the update events need a listening desktop";
  EXPECT_EQ(EventsOf(FACE_ACCESSIBLE_RED_LAMP, QAccessible::DescriptionChanged).size(), 1U);
  EXPECT_EQ(EventsOf(FACE_ACCESSIBLE_GREEN_LAMP, QAccessible::DescriptionChanged).size(), 1U);
  // A blinking lamp's flashes are not news: its mode stays "blinking".
  events().clear();
  for (int tick = 0; tick < 6; ++tick) face_->Tick();
  EXPECT_TRUE(EventsOf(FACE_ACCESSIBLE_GREEN_LAMP, QAccessible::DescriptionChanged).empty());
  EXPECT_TRUE(EventsOf(FACE_ACCESSIBLE_RED_LAMP, QAccessible::DescriptionChanged).empty());
}

}  // namespace
}  // namespace kx7
