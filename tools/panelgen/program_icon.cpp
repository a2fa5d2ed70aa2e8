/*
 * Draws the program icon at a requested size from one of three fixed layouts. RenderProgramIcon
 * picks the layout by size, works out how many pixels one layout unit covers, and passes the
 * rectangles through Snap so that their edges fall on whole pixels. It then paints from back to
 * front: housing, window, glass, text lines, lamps and keys, each over what is already there. Two
 * size thresholds decide whether shapes are rounded and whether they are shaded.
 */
#include "program_icon.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <span>

#include "paint_kit.h"

namespace panelgen {

namespace {

// A rectangle in layout units: left, top, right, bottom.
struct UnitRect {
  qreal left, top, right, bottom;
};

enum class IconKeyKind { FUNCTION, CURSOR, CONFIRM };

struct IconKey {
  UnitRect rect;
  IconKeyKind kind;
};

// The terminal as one layout: housing, smoked window, display glass with two
// lines of text, the two lamps and the keys.
struct IconLayout {
  // Pixels per unit is the icon size divided by this, so all the rectangles and the radius below
  // must be given on the same grid.
  qreal units;  // the layout's width and height in units
  UnitRect body;
  qreal body_radius;
  UnitRect window;
  UnitRect glass;
  std::array<UnitRect, 2> text_lines;
  UnitRect red_lamp;
  UnitRect green_lamp;
  // A view that owns nothing; the key arrays it points to are namespace-scope constants and
  // outlive every use.
  std::span<const IconKey> keys;
};

using enum IconKeyKind;

// 16 pixels: six keys in two rows, OK in the middle of the lower one.
constexpr IconKey KEYS_16[] = {
    {{3, 10, 5, 12}, CURSOR}, {{7, 10, 9, 12}, CURSOR},  {{11, 10, 13, 12}, CURSOR},
    {{3, 13, 5, 15}, CURSOR}, {{7, 13, 9, 15}, CONFIRM}, {{11, 13, 13, 15}, CURSOR},
};
// At 16 pixels one unit is one pixel, so these whole numbers are exact pixel edges. The glass ends
// at 11 and the window at 14, which leaves the strip where the lamps sit, from 12 to 13.
constexpr IconLayout LAYOUT_16{16,
                               {1, 0, 15, 16},
                               2,
                               {2, 2, 14, 9},
                               {3, 3, 11, 8},
                               {{{4, 4, 9, 5}, {4, 6, 7, 7}}},
                               {12, 4, 13, 5},
                               {12, 6, 13, 7},
                               KEYS_16};

// 24 pixels: the keypad's three rows, function keys in the corners.
constexpr IconKey KEYS_24[] = {
    {{4, 14, 8, 16}, FUNCTION}, {{10, 14, 14, 16}, CURSOR},  {{16, 14, 20, 16}, FUNCTION},
    {{7, 17, 9, 19}, CURSOR},   {{10, 17, 14, 19}, CONFIRM}, {{15, 17, 17, 19}, CURSOR},
    {{4, 20, 8, 22}, FUNCTION}, {{10, 20, 14, 22}, CURSOR},  {{16, 20, 20, 22}, FUNCTION},
};
constexpr IconLayout LAYOUT_24{24,
                               {2, 0, 22, 24},
                               3,
                               {3, 2, 21, 12},
                               {4, 3, 16, 11},
                               {{{5, 5, 13, 6}, {5, 8, 11, 9}}},
                               {17, 4, 19, 6},
                               {17, 8, 19, 10},
                               KEYS_24};

// 32 pixels and up: DEL, ALT, ESC, "*" in the corners, the cursor cross
// around OK.
constexpr IconKey KEYS_LARGE[] = {
    {{6, 18, 11, 21}, FUNCTION},    {{21, 18, 26, 21}, FUNCTION},   {{6, 26, 11, 29}, FUNCTION},
    {{21, 26, 26, 29}, FUNCTION},   {{14, 17.5, 18, 20}, CURSOR},   {{14, 27, 18, 29.5}, CURSOR},
    {{11.5, 21, 13.5, 26}, CURSOR}, {{18.5, 21, 20.5, 26}, CURSOR}, {{14, 21, 18, 26}, CONFIRM},
};
// Half units come out exact at 256 pixels, where a unit is 8 pixels, but are rounded at 32 and 48.
// An edge changed here should therefore be checked at each of those sizes.
constexpr IconLayout LAYOUT_LARGE{32,
                                  {3, 1, 29, 31},
                                  3,
                                  {5, 3.5, 27, 15},
                                  {6.5, 5, 22, 13.5},
                                  {{{8.5, 7, 19, 8.5}, {8.5, 10, 16, 11.5}}},
                                  {23, 5.5, 26, 8.5},
                                  {23, 10, 26, 13},
                                  KEYS_LARGE};

const QColor BODY_TOP(88, 93, 99);
const QColor BODY_BOTTOM(46, 49, 53);
const QColor BODY_EDGE(20, 21, 23);
const QColor WINDOW_COLOUR(22, 24, 26);
const QColor GLASS_COLOUR(189, 227, 24);
const QColor TEXT_COLOUR(62, 80, 20);
const QColor RED_COLOUR(255, 40, 16);
const QColor GREEN_COLOUR(40, 230, 60);

QColor KeyColour(IconKeyKind kind) {
  switch (kind) {
    case FUNCTION:
      return QColor(122, 130, 140);
    case CURSOR:
      return QColor(216, 220, 224);
    case CONFIRM:
      return QColor(96, 160, 112);
  }
  // Reached only for a value outside the enumeration, since each kind returns above; the result is
  // an invalid colour.
  return {};
}

// The rectangle in pixels, its edges on whole pixels.
QRectF Snap(const UnitRect& rect, qreal pixels_per_unit) {
  // Each edge is rounded by itself, not the width, so two shapes that share an edge in the layout
  // still meet. Halves round away from zero: a key from 17.5 to 20 covers 18 to 20 at one pixel
  // per unit, and 26 to 30 at 1.5.
  const auto snap = [pixels_per_unit](qreal value) { return std::round(value * pixels_per_unit); };
  return QRectF(QPointF(snap(rect.left), snap(rect.top)),
                QPointF(snap(rect.right), snap(rect.bottom)));
}

}  // namespace

QImage RenderProgramIcon(int size) {
  // A size between the steps takes the layout below it, so 20 would use the 16-unit one at 1.25
  // pixels per unit. Sizes 32, 48 and 256 share the large layout at 1, 1.5 and 8 pixels per unit.
  const IconLayout& layout = size < 24 ? LAYOUT_16 : size < 32 ? LAYOUT_24 : LAYOUT_LARGE;
  const qreal unit = size / layout.units;
  // Shading and rounded keys need room; the small sizes are flat and crisp.
  const bool shaded = size >= 48;
  // This also rounds the window's corners and makes the lamps round. At 32 pixels it holds while
  // `shaded` does not, which gives rounded shapes in flat colours.
  const bool rounded_keys = size >= 32;

  QImage image(size, size, QImage::Format_ARGB32);
  // A new QImage has undefined contents, so it must be cleared before anything is blended onto it.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);

  const QRectF body = Snap(layout.body, unit);
  const qreal body_radius = layout.body_radius * unit;
  painter.fillPath(RoundedRect(body, body_radius), BODY_EDGE);
  // The dark edge never gets thinner than one pixel: it is 1 up to size 48 and 4 at 256. Taking
  // the same amount off the radius below keeps the inner corners concentric with the outer ones.
  const qreal edge = std::max(1.0, unit * 0.5);
  const QRectF shell = body.adjusted(edge, edge, -edge, -edge);
  painter.fillPath(RoundedRect(shell, body_radius - edge),
                   VerticalGradient(shell, {{0.0, BODY_TOP}, {1.0, BODY_BOTTOM}}));
  if (shaded) {
    // A bright rim along the top of the housing.
    painter.setPen(QPen(QColor(255, 255, 255, 60), unit * 0.5));
    painter.drawLine(QPointF(shell.left() + body_radius, shell.top() + unit * 0.5),
                     QPointF(shell.right() - body_radius, shell.top() + unit * 0.5));
    // The pen has to be cleared again, or drawEllipse would outline the lamps with it.
    painter.setPen(Qt::NoPen);
  }

  painter.fillPath(RoundedRect(Snap(layout.window, unit), rounded_keys ? unit : 0), WINDOW_COLOUR);
  const QRectF glass = Snap(layout.glass, unit);
  painter.fillRect(glass, shaded
                              ? QBrush(VerticalGradient(glass, {{0.0, Scaled(GLASS_COLOUR, 1.06)},
                                                                {1.0, Scaled(GLASS_COLOUR, 0.9)}}))
                              : QBrush(GLASS_COLOUR));
  for (const UnitRect& line : layout.text_lines) {
    painter.fillRect(Snap(line, unit), TEXT_COLOUR);
  }
  const auto draw_lamp = [&painter, unit, rounded_keys](const UnitRect& rect,
                                                        const QColor& colour) {
    if (rounded_keys) {
      painter.setBrush(colour);
      painter.drawEllipse(Snap(rect, unit));
      painter.setBrush(Qt::NoBrush);
    } else {
      painter.fillRect(Snap(rect, unit), colour);
    }
  };
  draw_lamp(layout.red_lamp, RED_COLOUR);
  draw_lamp(layout.green_lamp, GREEN_COLOUR);

  for (const IconKey& key : layout.keys) {
    const QRectF rect = Snap(key.rect, unit);
    const QColor colour = KeyColour(key.kind);
    if (!rounded_keys) {
      painter.fillRect(rect, colour);
      continue;
    }
    const qreal radius = 0.8 * unit;
    if (shaded) {
      // The shadow is the key's own shape moved down half a unit, 4 pixels at size 256. It must be
      // painted before the key, which then leaves only the lower rim of it visible.
      painter.fillPath(RoundedRect(rect.translated(0, 0.5 * unit), radius), QColor(0, 0, 0, 90));
      painter.fillPath(
          RoundedRect(rect, radius),
          VerticalGradient(rect, {{0.0, Scaled(colour, 1.1)}, {1.0, Scaled(colour, 0.86)}}));
    } else {
      painter.fillPath(RoundedRect(rect, radius), colour);
    }
  }
  // Painting has to end before the image is handed back, as the painter would otherwise still be
  // active on it.
  painter.end();
  return image;
}

}  // namespace panelgen
