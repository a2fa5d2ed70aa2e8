/*
 * Builds the box once, in the constructor, from two tables of rectangles in dialog units, which
 * DialogUnits converts to pixels for the dialog's font. The widgets are children of the dialog, so
 * Qt deletes them with it. The position is not part of that layout: showEvent works it out on
 * every show.
 */
#include "shell/about_dialog.h"

#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "base/version.h"
#include "shell/dialog_units.h"

namespace kx7 {
namespace {

struct StaticText {
  const char* text;
  int x, y, width, height;
};

// Our own maker's lines: they name no real company, place or person.
constexpr StaticText ABOUT_TEXTS[] = {
    {"KX7-Simu " KX7_VERSION_TEXT " Build 105", 45, 12, 107, 10},
    {"Copyright (C) Kelvo", 45, 22, 137, 10},
    {"Address:", 8, 51, 30, 8},
    {"Kelvo Terminals", 44, 51, 88, 8},
    {"Operator Panel Works", 44, 59, 88, 8},
    {"Via your integrator", 44, 67, 88, 8},
    {"International", 44, 75, 88, 8},
    {"The Kelvo terminal team", 44, 101, 102, 8},
    {"Author:", 8, 101, 30, 8},
};

struct Frame {
  int x, y, width, height;
};
// In dialog units of a 198 x 144 box. From top to bottom the frames cover y 4 to 38, 40 to 89 and
// 92 to 116, which leaves room for the button at 126 to 137.
constexpr Frame ABOUT_FRAMES[] = {{4, 4, 187, 34}, {4, 92, 187, 24}, {4, 40, 187, 49}};

}  // namespace

AboutDialog::AboutDialog(QWidget* main_window) : QDialog(main_window), main_window_(main_window) {
  setWindowTitle(QStringLiteral("About KX7-Simu"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  setFont(DialogFont());
  // Measured from the font set just above; taken before setFont, the units would fit the inherited
  // font and the texts could outgrow their labels.
  const DialogUnits units(font());
  setFixedSize(units.X(198), units.Y(144));

  // Made before the labels, because later siblings stack on top and the texts lie inside these
  // frames.
  for (const Frame& frame : ABOUT_FRAMES) {
    auto* box = new QGroupBox(this);
    box->setGeometry(units.Map(frame.x, frame.y, frame.width, frame.height));
  }
  auto* icon = new QLabel(this);
  icon->setGeometry(units.Map(10, 12, 20, 20));
  icon->setPixmap(QIcon(QStringLiteral(":/icons/kx7-32.png")).pixmap(32, 32));
  for (const StaticText& text : ABOUT_TEXTS) {
    auto* label = new QLabel(QString::fromLatin1(text.text), this);
    label->setGeometry(units.Map(text.x, text.y, text.width, text.height));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  }
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setGeometry(units.Map(72, 126, 42, 11));
  ok->setDefault(true);
  ok->setFocus();
  // 0 is also QDialog::Rejected, so OK gives the same result as Escape or the close button.
  connect(ok, &QPushButton::clicked, this, [this] { done(0); });
}

void AboutDialog::showEvent(QShowEvent* event) {
  // Placed relative to the main window wherever that stands, also when this
  // puts part of the box off the screen.
  if (main_window_ != nullptr) PlaceBeside(this, main_window_, QPoint(50, 120));
  QDialog::showEvent(event);
}

}  // namespace kx7
