#include "shell/terminal_face.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "base/report.h"
#include "shell/face_accessibility.h"
#include "terminal/core_face.h"

namespace kx7 {
namespace {

QColor ToQColor(LampColour colour) {
  return {colour.red, colour.green, colour.blue};
}

QRect LampRect(const int (&rect)[4]) {
  // The bounding rectangle's right and bottom edges stay outside the ellipse.
  return QRect(rect[0], rect[1], rect[2] - rect[0], rect[3] - rect[1]);
}

}  // namespace

TerminalFace::TerminalFace(CoreFace& terminal, QWidget* parent)
    : QWidget(parent), terminal_(terminal), display_image_(std::make_unique<DisplayImage>()) {
  InstallFaceAccessibility();
  setFixedSize(CLIENT_WIDTH, CLIENT_HEIGHT);
  // The margins around the frame picture are the window's, in the desktop's
  // colours; the terminal's face is the pictures drawn on them.
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  LoadPictures();
  display_qimage_ =
      QImage(reinterpret_cast<const uchar*>(display_image_->pixels.data()), LCD_IMAGE_WIDTH,
             LCD_IMAGE_HEIGHT, LCD_IMAGE_WIDTH * 4, QImage::Format_RGB32);
  tick_timer_.setInterval(TICK_MS);
  tick_timer_.setTimerType(Qt::PreciseTimer);
  connect(&tick_timer_, &QTimer::timeout, this, &TerminalFace::Tick);
  // A changed image is shown at once, not at the next tick. The worker only
  // queues the repaint; one queued is enough however many images come.
  terminal_.NewImages().SetListener([this] {
    if (!image_queued_.exchange(true, std::memory_order_acq_rel)) {
      QMetaObject::invokeMethod(this, &TerminalFace::ShowNewImage, Qt::QueuedConnection);
    }
  });
}

TerminalFace::~TerminalFace() {
  // Returns once no call of the listener runs: none reaches a face that is gone.
  terminal_.NewImages().ClearListener();
}

void TerminalFace::LoadPictures() {
  std::string missing;
  art_.Load(missing);
  if (!missing.empty()) {
    // The panel is still drawn without them.
    ReportLine("the front-panel pictures " + missing +
               " are missing from the program's resources; rebuild the program from a complete "
               "source tree.");
  }
}

void TerminalFace::DrawPicture(QPainter& painter, std::string_view name, PanelPoint at) {
  if (const QPixmap* picture = art_.Picture(name, zoom_ * devicePixelRatioF())) {
    painter.drawPixmap(QPointF(at.x, at.y), *picture);
  }
}

void TerminalFace::SetZoom(int factor) {
  zoom_ = ClampZoom(factor);
  setFixedSize(CLIENT_WIDTH * zoom_, CLIENT_HEIGHT * zoom_);
  update();
}

QRect TerminalFace::Zoomed(const QRect& rect) const {
  return {rect.x() * zoom_, rect.y() * zoom_, rect.width() * zoom_, rect.height() * zoom_};
}

void TerminalFace::Tick() {
  // 1. Key combinations held on the PC keyboard.
  if (const std::uint8_t combination = key_state_.QueryCombination(); combination != KEY_NONE) {
    KeyDown(combination);
  }
  // 2.-9. The terminal's own tick; the key goes to the menu and the core.
  const TickFrame frame = terminal_.Tick(pending_key_);
  pending_key_ = KEY_NONE;
  Show(frame);
}

void TerminalFace::ShowNewImage() {
  image_queued_.store(false, std::memory_order_release);
  // Before the first tick there is no blink phase or lighting to draw with.
  if (ticked_) Show(terminal_.ImageFrame());
}

void TerminalFace::Show(const TickFrame& frame) {
  // One image, drawn over in place; what it showed is kept as its dots,
  // which with the background fix every pixel. Only what looks different is
  // painted again.
  const DisplayDots shown_dots = DotsOf(*display_image_);
  DisplayRender(*display_image_, frame.display, frame.background);
  const bool display_changed =
      !ticked_ || frame.background != shown_background_ || DotsOf(*display_image_) != shown_dots;
  const bool red_changed = !ticked_ || frame.red_lamp != red_lamp_;
  const bool green_changed = !ticked_ || frame.green_lamp != green_lamp_;
  shown_background_ = frame.background;
  red_lamp_ = frame.red_lamp;
  green_lamp_ = frame.green_lamp;
  ticked_ = true;
  if (display_changed) {
    ++display_repaints_;
    update(Zoomed(QRect(LCD_ORIGIN_X - GLASS_MARGIN, LCD_ORIGIN_Y - GLASS_MARGIN,
                        LCD_IMAGE_WIDTH + 2 * GLASS_MARGIN, LCD_IMAGE_HEIGHT + 2 * GLASS_MARGIN)));
  }
  if (red_changed) update(Zoomed(LampRect(RED_LAMP_RECT)));
  if (green_changed) update(Zoomed(LampRect(GREEN_LAMP_RECT)));
  // A screen reader hears of new text or a lamp's new mode.
  if (display_changed || red_changed || green_changed) AnnounceFaceChanges(*this, announced_);
}

void TerminalFace::KeyDown(std::uint8_t code) {
  if (code != KEY_NONE) pending_key_ = code;
}

bool TerminalFace::KeyPressedLook(int index) const {
  return index >= 0 && index < PANEL_KEY_COUNT && key_pressed_[static_cast<std::size_t>(index)];
}

void TerminalFace::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // Everything is placed in window coordinates of zoom 100 %.
  painter.scale(zoom_, zoom_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  DrawPicture(painter, "TVR_RAHMEN", FRAME_AT);
  // Unpressed keys: the "&" key, the keypad, then DEL, ALT, ESC and "*".
  DrawPicture(painter, "ALT_DEL_TASTE", PANEL_KEYS[9].picture_at);
  DrawPicture(painter, "P_TASTENFELD", KEYPAD_AT);
  for (std::size_t index = 0; index < 4; ++index) {
    DrawPicture(painter, PANEL_KEYS[index].picture, PANEL_KEYS[index].picture_at);
  }
  for (std::size_t index = 0; index < PANEL_KEYS.size(); ++index) {
    if (key_pressed_[index]) {
      DrawPicture(painter, PANEL_KEYS[index].picture_on, PANEL_KEYS[index].picture_at);
    }
  }
  if (!ticked_) return;  // until the first tick the frame shows there
  painter.fillRect(QRect(LCD_ORIGIN_X - GLASS_MARGIN, LCD_ORIGIN_Y - GLASS_MARGIN,
                         LCD_IMAGE_WIDTH + 2 * GLASS_MARGIN, LCD_IMAGE_HEIGHT + 2 * GLASS_MARGIN),
                   QColor::fromRgb(shown_background_));
  // The dots by whole device pixels: no smoothing between them.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(LCD_ORIGIN_X, LCD_ORIGIN_Y, display_qimage_);
  painter.setPen(Qt::NoPen);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.setBrush(ToQColor(red_lamp_));
  painter.drawEllipse(LampRect(RED_LAMP_RECT));
  painter.setBrush(ToQColor(green_lamp_));
  painter.drawEllipse(LampRect(GREEN_LAMP_RECT));
}

void TerminalFace::keyPressEvent(QKeyEvent* event) {
  key_state_.Press(*event);
  KeyDown(TerminalKeyForPcKey(event->key(), event->modifiers()));
  event->accept();
}

void TerminalFace::keyReleaseEvent(QKeyEvent* event) {
  key_state_.Release(*event);
  event->accept();
}

void TerminalFace::focusOutEvent(QFocusEvent* event) {
  // Releases that happen elsewhere never reach us: forget what is held.
  key_state_.Clear();
  QWidget::focusOutEvent(event);
}

void TerminalFace::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // Back to window coordinates of zoom 100 %, where the rectangles are.
  const QPoint at(static_cast<int>(event->position().x()) / zoom_,
                  static_cast<int>(event->position().y()) / zoom_);
  // Every rectangle is tested; they do not overlap, so at most one key goes down.
  for (int index = 0; index < PANEL_KEY_COUNT; ++index) {
    const PanelKey& key = PANEL_KEYS[static_cast<std::size_t>(index)];
    if (key.rect.ContainsStrictly(at.x(), at.y())) {
      key_pressed_[static_cast<std::size_t>(index)] = true;
      terminal_.SetKeyHeld(true);
      update();  // the key's pressed picture
      KeyDown(key.code);
    }
  }
}

void TerminalFace::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  key_pressed_.fill(false);
  update();  // the unpressed pictures again
  terminal_.SetKeyHeld(false);
}

}  // namespace kx7
