#include "front_panel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "display/renderer.h"
#include "panel/keys.h"
#include "panel/panel_state.h"

namespace panelgen {

namespace {

using kx7::PANEL_KEYS;
using kx7::PanelRect;

// ---------------------------------------------------------------------------
// Places, in window coordinates.

// The display's dots cover window pixels 70..327 x 70..199. The frame shows
// the glass there in the background of full lighting, the one the program
// starts with, so nothing changes colour at the first tick.
constexpr QRect LCD_GLASS(kx7::LCD_ORIGIN_X, kx7::LCD_ORIGIN_Y, kx7::LCD_IMAGE_WIDTH,
                          kx7::LCD_IMAGE_HEIGHT);
const QColor LCD_GLASS_COLOUR = QColor::fromRgb(kx7::LIGHTING_COLOURS[kx7::LIGHTING_LEVELS - 1]);

// The housing fills the frame picture; outside its rounded corners the
// window's white shows.
constexpr QRect HOUSING(kx7::FRAME_AT.x, kx7::FRAME_AT.y, 364, 424);
constexpr qreal HOUSING_RADIUS = 18;

// The smoked window over the display module and the two lamps.
constexpr QRectF SMOKED_WINDOW(58.5, 58.5, 303, 148);
// The display module's dark mask around the glass.
constexpr QRect LCD_MASK = LCD_GLASS.adjusted(-4, -4, 4, 4);

// The index in PANEL_KEYS of the key named `name`, -1 when there is none.
constexpr int KeyIndexOf(std::string_view name) {
  for (int index = 0; index < kx7::PANEL_KEY_COUNT; ++index) {
    if (PANEL_KEYS[static_cast<std::size_t>(index)].name == name) {
      return index;
    }
  }
  return -1;
}

constexpr int KEY_INDEX_ESC_ALT = KeyIndexOf("ALT & ESC");
static_assert(KEY_INDEX_ESC_ALT >= 0, "the hidden key is missing from PANEL_KEYS");

enum class Legend { TEXT, ARROW_UP, ARROW_DOWN, ARROW_LEFT, ARROW_RIGHT };
enum class CapColour { FUNCTION, CURSOR, CONFIRM };

// The visible key caps, first and last pixel. Each lies strictly inside its
// click rectangle (checked by CheckKeyCaps), so a click on what the user sees
// always hits; the cursor cross is centred on OK even where the click
// rectangles are not.
struct KeyLook {
  std::string_view key;  // name in PANEL_KEYS
  QRect cap;
  Legend legend;
  int text_pixels;  // legend size for TEXT
  CapColour colour;
};

constexpr std::array<KeyLook, kx7::PANEL_KEY_COUNT> KEY_LOOKS{{
    {"DEL", QRect(QPoint(76, 243), QPoint(133, 275)), Legend::TEXT, 12, CapColour::FUNCTION},
    {"ALT", QRect(QPoint(261, 243), QPoint(318, 275)), Legend::TEXT, 12, CapColour::FUNCTION},
    {"ESC", QRect(QPoint(76, 378), QPoint(133, 410)), Legend::TEXT, 12, CapColour::FUNCTION},
    {"*", QRect(QPoint(261, 378), QPoint(318, 410)), Legend::TEXT, 26, CapColour::FUNCTION},
    {"UP", QRect(QPoint(167, 273), QPoint(222, 299)), Legend::ARROW_UP, 0, CapColour::CURSOR},
    {"LEFT", QRect(QPoint(126, 299), QPoint(152, 354)), Legend::ARROW_LEFT, 0, CapColour::CURSOR},
    {"RIGHT", QRect(QPoint(237, 299), QPoint(263, 354)), Legend::ARROW_RIGHT, 0, CapColour::CURSOR},
    {"DOWN", QRect(QPoint(167, 357), QPoint(222, 382)), Legend::ARROW_DOWN, 0, CapColour::CURSOR},
    {"OK", QRect(QPoint(165, 311), QPoint(224, 345)), Legend::TEXT, 13, CapColour::CONFIRM},
    {"&", QRect(QPoint(182, 214), QPoint(209, 247)), Legend::TEXT, 17, CapColour::FUNCTION},
    {"ALT & ESC", QRect(QPoint(38, 301), QPoint(63, 343)), Legend::TEXT, 7, CapColour::FUNCTION},
}};

// KEY_LOOKS in the order of PANEL_KEYS; a key without a look keeps an empty name.
constexpr std::array<KeyLook, kx7::PANEL_KEY_COUNT> LooksInKeyOrder() {
  std::array<KeyLook, kx7::PANEL_KEY_COUNT> ordered{};
  for (std::size_t index = 0; index < ordered.size(); ++index) {
    for (const KeyLook& look : KEY_LOOKS) {
      if (look.key == PANEL_KEYS[index].name) {
        ordered[index] = look;
      }
    }
  }
  return ordered;
}
constexpr std::array<KeyLook, kx7::PANEL_KEY_COUNT> LOOK_OF_KEY = LooksInKeyOrder();

constexpr bool EveryKeyHasALook() {
  for (std::size_t index = 0; index < LOOK_OF_KEY.size(); ++index) {
    if (LOOK_OF_KEY[index].key != PANEL_KEYS[index].name) {
      return false;
    }
  }
  return true;
}
static_assert(EveryKeyHasALook(), "a key of PANEL_KEYS has no entry in KEY_LOOKS");

const KeyLook& LookOf(int index) {
  return LOOK_OF_KEY[static_cast<std::size_t>(index)];
}

// The order in which the program draws the unpressed pictures: the "&" key,
// the keypad, then DEL, ALT, ESC and "*" (which overlap the keypad's corners).
constexpr std::array<int, 10> KEY_DRAW_ORDER{
    KeyIndexOf("&"),    KeyIndexOf("UP"), KeyIndexOf("LEFT"), KeyIndexOf("RIGHT"),
    KeyIndexOf("DOWN"), KeyIndexOf("OK"), KeyIndexOf("DEL"),  KeyIndexOf("ALT"),
    KeyIndexOf("ESC"),  KeyIndexOf("*"),
};
static_assert(std::ranges::none_of(KEY_DRAW_ORDER, [](int index) { return index < 0; }),
              "a key of the drawing order is missing from PANEL_KEYS");

// The pixels a click counts on: strictly inside the rectangle.
QRect StrictInterior(const PanelRect& rect) {
  return QRect(QPoint(rect.left + 1, rect.top + 1), QPoint(rect.right - 1, rect.bottom - 1));
}

QRect PictureRect(std::string_view name, QPoint origin) {
  for (const kx7::PanelPicture& picture : kx7::PANEL_PICTURES) {
    if (picture.name == name) {
      return QRect(origin, QSize(picture.width, picture.height));
    }
  }
  return {};
}

// The picture a key is drawn in: its own, or the keypad's for the cursor keys.
QRect KeyPictureRect(int index) {
  const kx7::PanelKey& key = PANEL_KEYS[static_cast<std::size_t>(index)];
  return PictureRect(key.picture_on, QPoint(key.picture_at.x, key.picture_at.y));
}

// ---------------------------------------------------------------------------
// Colours.

struct CapPalette {
  QColor top, bottom, edge, legend;
};

CapPalette PaletteOf(CapColour colour) {
  switch (colour) {
    case CapColour::FUNCTION:
      return {QColor(108, 116, 126), QColor(80, 87, 96), QColor(34, 37, 41), QColor(246, 247, 248)};
    case CapColour::CURSOR:
      return {QColor(214, 218, 222), QColor(178, 183, 189), QColor(58, 62, 67), QColor(40, 44, 48)};
    case CapColour::CONFIRM:
      return {QColor(96, 150, 112), QColor(64, 114, 80), QColor(26, 48, 33), QColor(246, 248, 246)};
  }
  return {};
}

const QColor BEZEL_TOP(80, 84, 89);
const QColor BEZEL_BOTTOM(52, 55, 59);
const QColor PRINT_LIGHT(214, 218, 222);
const QColor PRINT_DIM(150, 156, 163);

// ---------------------------------------------------------------------------
// The housing.

void DrawHousing(QPainter& painter, const PanelFonts& fonts) {
  const QRectF body = QRectF(HOUSING).adjusted(0.5, 0.5, -0.5, -0.5);

  // Body: anthracite plastic, lit from above.
  painter.fillPath(RoundedRect(body, HOUSING_RADIUS),
                   VerticalGradient(body, {{0.0, QColor(74, 78, 83)}, {1.0, QColor(46, 49, 53)}}));
  // Outer bevel: a bright upper-left edge and a dark lower-right one.
  QLinearGradient bevel(body.topLeft(), body.bottomRight());
  bevel.setColorAt(0.0, QColor(132, 137, 143));
  bevel.setColorAt(0.45, QColor(84, 88, 93));
  bevel.setColorAt(1.0, QColor(26, 28, 30));
  painter.setPen(QPen(QBrush(bevel), 3.0));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(RoundedRect(body.adjusted(1.5, 1.5, -1.5, -1.5), HOUSING_RADIUS - 1.5));
  painter.setPen(QPen(QColor(22, 23, 25), 1.0));
  painter.drawPath(RoundedRect(body, HOUSING_RADIUS));

  // Front face: a flat panel a step below the rim.
  const QRectF face = body.adjusted(7, 7, -7, -7);
  painter.fillPath(RoundedRect(face, HOUSING_RADIUS - 7),
                   VerticalGradient(face, {{0.0, BEZEL_TOP}, {1.0, BEZEL_BOTTOM}}));
  QLinearGradient step(face.topLeft(), face.bottomRight());
  step.setColorAt(0.0, QColor(30, 32, 35));
  step.setColorAt(1.0, QColor(110, 115, 121));
  painter.setPen(QPen(QBrush(step), 1.0));
  painter.drawPath(RoundedRect(face, HOUSING_RADIUS - 7));

  // Maker's mark and model.
  painter.setPen(QColor(240, 241, 242));
  painter.setFont(PixelFont(fonts.sans, 17, true, 0.3));
  painter.drawText(QPointF(46, 45), QStringLiteral("Kelvo"));
  painter.fillRect(QRectF(31, 31, 10, 14), QColor(232, 119, 34));
  painter.setPen(PRINT_LIGHT);
  painter.setFont(PixelFont(fonts.sans_condensed, 12, true, 1.2));
  painter.drawText(QRectF(200, 30, 160, 18), Qt::AlignRight | Qt::AlignBaseline,
                   QStringLiteral("TVR-KX7"));

  // Smoked window over the display module and the lamps, set into the face.
  painter.fillPath(
      RoundedRect(SMOKED_WINDOW, 5),
      VerticalGradient(SMOKED_WINDOW, {{0.0, QColor(20, 22, 24)}, {1.0, QColor(30, 33, 36)}}));
  QLinearGradient recess(SMOKED_WINDOW.topLeft(), SMOKED_WINDOW.bottomRight());
  recess.setColorAt(0.0, QColor(10, 11, 12));
  recess.setColorAt(1.0, QColor(120, 125, 131));
  painter.setPen(QPen(QBrush(recess), 1.0));
  painter.drawPath(RoundedRect(SMOKED_WINDOW, 5));

  // A faint reflection on the smoked window, kept off the glass, whose colour
  // must match the display's background exactly.
  painter.save();
  QPainterPath smoked = RoundedRect(SMOKED_WINDOW, 5);
  QPainterPath glass_hole;
  glass_hole.addRect(LCD_MASK);
  painter.setClipPath(smoked.subtracted(glass_hole), Qt::IntersectClip);
  QLinearGradient sheen(SMOKED_WINDOW.topLeft(), SMOKED_WINDOW.bottomRight());
  sheen.setColorAt(0.0, QColor(255, 255, 255, 22));
  sheen.setColorAt(0.5, QColor(255, 255, 255, 0));
  painter.fillPath(smoked, sheen);
  painter.restore();

  // Display module: dark mask, then the glass.
  painter.fillRect(LCD_MASK, QColor(40, 43, 40));
  painter.fillRect(LCD_GLASS.adjusted(-1, -1, 1, 1), QColor(18, 20, 18));
  painter.fillRect(LCD_GLASS, LCD_GLASS_COLOUR);

  // Lamp sockets: a dark ring around the lens; the lens shows the unlit
  // colour the program paints while a lamp is off.
  const auto draw_socket = [&painter, &fonts](const int(&rect)[4], const QString& label) {
    const QRectF lens(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
    const QRectF ring = lens.adjusted(-2.5, -2.5, 2.5, 2.5);
    QLinearGradient ring_light(ring.topLeft(), ring.bottomRight());
    ring_light.setColorAt(0.0, QColor(8, 9, 10));
    ring_light.setColorAt(1.0, QColor(96, 100, 106));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(ring_light));
    painter.drawEllipse(ring);
    const auto dark = kx7::LAMP_DARK;
    painter.setBrush(QColor(dark.red, dark.green, dark.blue));
    painter.drawEllipse(lens);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(PRINT_DIM);
    painter.setFont(PixelFont(fonts.sans_condensed, 8, true, 0.4));
    painter.drawText(QRectF(lens.center().x() - 14, ring.bottom() + 1, 28, 10),
                     Qt::AlignHCenter | Qt::AlignTop, label);
  };
  draw_socket(kx7::RED_LAMP_RECT, QStringLiteral("ERR"));
  draw_socket(kx7::GREEN_LAMP_RECT, QStringLiteral("RUN"));
}

// ---------------------------------------------------------------------------
// Keys.

void DrawArrow(QPainter& painter, const QRectF& cap, Legend legend, const QColor& colour) {
  const QPointF c = cap.center();
  constexpr qreal half_base = 6.5;
  constexpr qreal height = 8.0;
  QPolygonF arrow;
  switch (legend) {
    case Legend::ARROW_UP:
      arrow << QPointF(c.x(), c.y() - height / 2) << QPointF(c.x() + half_base, c.y() + height / 2)
            << QPointF(c.x() - half_base, c.y() + height / 2);
      break;
    case Legend::ARROW_DOWN:
      arrow << QPointF(c.x(), c.y() + height / 2) << QPointF(c.x() - half_base, c.y() - height / 2)
            << QPointF(c.x() + half_base, c.y() - height / 2);
      break;
    case Legend::ARROW_LEFT:
      arrow << QPointF(c.x() - height / 2, c.y()) << QPointF(c.x() + height / 2, c.y() - half_base)
            << QPointF(c.x() + height / 2, c.y() + half_base);
      break;
    case Legend::ARROW_RIGHT:
      arrow << QPointF(c.x() + height / 2, c.y()) << QPointF(c.x() - height / 2, c.y() + half_base)
            << QPointF(c.x() - height / 2, c.y() - half_base);
      break;
    case Legend::TEXT:
      return;
  }
  painter.setPen(QPen(colour, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(colour);
  painter.drawPolygon(arrow);
  painter.setBrush(Qt::NoBrush);
}

// The legend's lines: the key's name; on the narrow hidden key it breaks
// before its last word ("ALT &" over "ESC").
QStringList LegendLines(int index) {
  const std::string_view name = PANEL_KEYS[static_cast<std::size_t>(index)].name;
  const QString legend = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
  const qsizetype last_space = legend.lastIndexOf(QLatin1Char(' '));
  if (index != KEY_INDEX_ESC_ALT || last_space < 0) {
    return {legend};
  }
  return {legend.left(last_space), legend.mid(last_space + 1)};
}

// The ink of `text` set at the origin: the outline's bounds, exact also for
// signs such as "*" whose metrics say little about where their ink lies.
QRectF InkBounds(const QFont& font, const QString& text) {
  QPainterPath outline;
  outline.addText(QPointF(0, 0), font, text);
  return outline.boundingRect();
}

// Centres the lines on `face` by the ink of their letters, not by the font's
// line box, so that "*" and "&" sit in the middle as the capitals do. Two
// lines share one cap height, so that they stand level.
void DrawLegendText(QPainter& painter, const QFont& font, const QRectF& face,
                    const QStringList& lines, const QColor& colour) {
  constexpr qreal LINE_GAP = 3;
  painter.setFont(font);
  painter.setPen(colour);
  if (lines.size() == 1) {
    const QRectF ink = InkBounds(font, lines.first());
    painter.drawText(QPointF(std::round(face.center().x() - ink.center().x()),
                             std::round(face.center().y() - ink.center().y())),
                     lines.first());
    return;
  }
  const qreal line_height = QFontMetricsF(font).capHeight();
  const auto count = static_cast<qreal>(lines.size());
  const qreal block = count * line_height + (count - 1) * LINE_GAP;
  qreal baseline = face.center().y() - block / 2 + line_height;
  for (const QString& line : lines) {
    const QRectF ink = InkBounds(font, line);
    painter.drawText(
        QPointF(std::round(face.center().x() - ink.center().x()), std::round(baseline)), line);
    baseline += line_height + LINE_GAP;
  }
}

// One key: the gap it sits in, its cap (the skirt with the top face on it)
// and its legend. A raised cap casts a soft shadow and shows more skirt below
// its face; a pressed one stands a pixel lower and further right, darker,
// with the shadow of the gap falling on it from the upper left.
void DrawKey(QPainter& painter, const PanelFonts& fonts, int index, bool pressed) {
  const KeyLook& look = LookOf(index);
  const CapPalette palette = PaletteOf(look.colour);
  const QRectF rest = QRectF(look.cap).adjusted(0, 0, 1, 1);  // pixel edges
  constexpr qreal RADIUS = 4.0;

  painter.save();
  painter.setClipRect(KeyPictureRect(index));
  painter.setPen(Qt::NoPen);

  painter.fillPath(RoundedRect(rest.adjusted(-1.5, -1.5, 1.5, 1.5), RADIUS + 1.5),
                   QColor(16, 17, 19, 200));

  const QRectF cap = pressed ? rest.translated(1, 1) : rest;
  const qreal shade = pressed ? 0.8 : 1.0;
  if (!pressed) {
    for (int step = 1; step <= 3; ++step) {
      const qreal grow = step * 0.6;
      painter.fillPath(
          RoundedRect(cap.translated(0.4 * step, 0.9 * step).adjusted(-grow, -grow, grow, grow),
                      RADIUS + grow),
          QColor(0, 0, 0, 70 - 18 * step));
    }
  }

  // Skirt: the cap's sides, darker than its face.
  const QPainterPath cap_path = RoundedRect(cap, RADIUS);
  painter.fillPath(cap_path, VerticalGradient(cap, {{0.0, Scaled(palette.top, 0.92 * shade)},
                                                    {1.0, Scaled(palette.bottom, 0.78 * shade)}}));
  // Face: slightly dished, lit from above.
  const QRectF face = pressed ? cap.adjusted(2, 1.5, -2, -2) : cap.adjusted(2, 1.5, -2, -3.5);
  const QPainterPath face_path = RoundedRect(face, RADIUS - 1.5);
  painter.fillPath(face_path,
                   VerticalGradient(face, {{0.0, Scaled(palette.top, 1.04 * shade)},
                                           {1.0, Scaled(palette.bottom, 1.04 * shade)}}));
  painter.save();
  painter.setClipPath(cap_path, Qt::IntersectClip);
  if (pressed) {
    for (int step = 1; step <= 3; ++step) {
      painter.setPen(QPen(QColor(0, 0, 0, 110 - 30 * step), 1.0));
      painter.drawPath(
          RoundedRect(cap.adjusted(step - 0.5, step - 0.5, step + 3.0, step + 3.0), RADIUS));
    }
  } else {
    QLinearGradient glint(face.topLeft(), face.bottomLeft());
    glint.setColorAt(0.0, QColor(255, 255, 255, 120));
    glint.setColorAt(0.3, QColor(255, 255, 255, 0));
    painter.setPen(QPen(QBrush(glint), 1.0));
    painter.drawPath(RoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), RADIUS - 2));
  }
  painter.restore();
  painter.setPen(QPen(Scaled(palette.edge, shade), 1.0));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(RoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), RADIUS - 0.5));

  const QColor legend_colour = Scaled(palette.legend, pressed ? 0.88 : 1.0);
  if (look.legend == Legend::TEXT) {
    const bool condensed = index == KEY_INDEX_ESC_ALT;
    const QFont font = PixelFont(condensed ? fonts.sans_condensed : fonts.sans, look.text_pixels,
                                 true, condensed ? 0.0 : 0.6);
    DrawLegendText(painter, font, face, LegendLines(index), legend_colour);
  } else {
    DrawArrow(painter, face, look.legend, legend_colour);
  }
  painter.restore();
}

}  // namespace

bool CheckKeyCaps(QString& error) {
  for (int index = 0; index < kx7::PANEL_KEY_COUNT; ++index) {
    const kx7::PanelKey& key = PANEL_KEYS[static_cast<std::size_t>(index)];
    const QRect cap = LookOf(index).cap;
    // The pressed cap stands one pixel lower and further right.
    const QRect reach = cap.adjusted(0, 0, 1, 1);
    const QRect inner = StrictInterior(key.rect);
    const QRect picture = KeyPictureRect(index);
    if (!inner.contains(cap) || !picture.contains(reach)) {
      error =
          QStringLiteral("the cap of key %1 leaves its click rectangle or its picture")
              .arg(QString::fromLatin1(key.name.data(), static_cast<qsizetype>(key.name.size())));
      return false;
    }
  }
  return true;
}

std::vector<PanelPictureJob> PanelPictureJobs(QString& error) {
  std::vector<PanelPictureJob> jobs;
  for (const kx7::PanelPicture& picture : kx7::PANEL_PICTURES) {
    const QString name =
        QString::fromLatin1(picture.name.data(), static_cast<qsizetype>(picture.name.size()));
    const QSize size(picture.width, picture.height);
    if (picture.name == "TVR_RAHMEN") {
      jobs.push_back({name, {SceneKeys::NONE, {}}, QPoint(kx7::FRAME_AT.x, kx7::FRAME_AT.y), size});
      continue;
    }
    if (picture.name == "P_TASTENFELD") {
      jobs.push_back(
          {name, {SceneKeys::ALL, {}}, QPoint(kx7::KEYPAD_AT.x, kx7::KEYPAD_AT.y), size});
      continue;
    }
    bool placed = false;
    for (int index = 0; index < kx7::PANEL_KEY_COUNT && !placed; ++index) {
      const kx7::PanelKey& key = PANEL_KEYS[static_cast<std::size_t>(index)];
      const QPoint at(key.picture_at.x, key.picture_at.y);
      if (picture.name == key.picture) {
        jobs.push_back({name, {SceneKeys::ALL, {}}, at, size});
        placed = true;
      } else if (picture.name == key.picture_on) {
        jobs.push_back({name, {SceneKeys::ALL, index}, at, size});
        placed = true;
      }
    }
    if (!placed) {
      error = QStringLiteral("the picture %1 belongs to no key").arg(name);
      return {};
    }
  }
  return jobs;
}

QImage RenderFrontPanel(const PanelFonts& fonts, const SceneState& scene, int scale) {
  QImage image = NewOpaqueImage(WINDOW_WIDTH * scale, WINDOW_HEIGHT * scale, Qt::white);
  QPainter painter(&image);
  painter.scale(scale, scale);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
  painter.save();
  painter.setClipRect(HOUSING);
  DrawHousing(painter, fonts);
  painter.restore();
  if (scene.keys == SceneKeys::ALL) {
    for (const int index : KEY_DRAW_ORDER) {
      DrawKey(painter, fonts, index, scene.pressed_key == index);
    }
    // The hidden key shows only while it is pressed.
    if (scene.pressed_key == KEY_INDEX_ESC_ALT) {
      DrawKey(painter, fonts, KEY_INDEX_ESC_ALT, true);
    }
  }
  painter.end();
  return image;
}

}  // namespace panelgen
