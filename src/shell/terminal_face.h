// The terminal's face in the main window: the front-panel pictures, the
// simulated display, the two lamps, and the keys pressed on it with the mouse
// or the PC keyboard, driven by the 250 ms tick.
//
// Models the window's client area of 394 x 463 pixels: it paints the frame
// and keys, and every tick runs the terminal's tick with the latest key and
// renders the frame it returns (the display's snapshot, the lamps). A changed
// controller image is shown as soon as the worker has copied it in, with the
// last tick's blink phase and lighting; the tick still moves the blink cycle,
// the lamps and the menu. Only what looks different from the picture shown is
// painted again: an unchanged tick paints nothing. It does not talk to the
// controller: keys reach the terminal core through the terminal's key
// mailbox. Assistive technology reads the display's text, the keys and the
// lamps through the face's accessible (face_accessibility.h).
//
// Threading: UI thread, except the display's new-image listener, which runs
// on the worker and only queues ShowNewImage() to the UI thread. What it
// shares with the worker (display model, lamp modes, key mailbox) is locked
// or atomic in the layers below.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "display/renderer.h"
#include "panel/keys.h"
#include "panel/lamps.h"
#include "shell/face_accessibility.h"
#include "shell/key_input.h"
#include "shell/zoom.h"

namespace kx7 {

inline constexpr int CLIENT_WIDTH = 394;
inline constexpr int CLIENT_HEIGHT = 463;
inline constexpr int TICK_MS = 250;
// The lit glass shown around the dots, the same on every side, so that the
// outer dot columns and rows never meet the bezel.
inline constexpr int GLASS_MARGIN = 4;

class CoreFace;
struct TickFrame;

class TerminalFace : public QWidget {
  Q_OBJECT

 public:
  explicit TerminalFace(CoreFace& terminal, QWidget* parent = nullptr);
  ~TerminalFace() override;

  // The tick, also called directly by tests.
  void Tick();
  void StartTicking() { tick_timer_.start(); }
  void StopTicking() { tick_timer_.stop(); }

  // The key a key-down message would store: replaces any key that no tick
  // has consumed yet.
  void KeyDown(std::uint8_t code);
  [[nodiscard]] std::uint8_t PendingKey() const { return pending_key_; }
  [[nodiscard]] bool KeyPressedLook(int index) const;
  // The terminal this face shows.
  [[nodiscard]] const CoreFace& TerminalShown() const { return terminal_; }

  // Zoom 1, 2 or 3 (100 % .. 300 %): the face grows by that factor.
  void SetZoom(int factor);
  [[nodiscard]] int Zoom() const { return zoom_; }
  // What the display shows now: the last tick's image and the background it
  // was drawn with; nullptr before the first tick.
  [[nodiscard]] const DisplayImage* ShownDisplayImage() const {
    return ticked_ ? display_image_.get() : nullptr;
  }
  [[nodiscard]] PixelColour ShownBackground() const { return shown_background_; }
  // How often the display area was marked for painting since the start.
  [[nodiscard]] std::uint64_t DisplayRepaints() const { return display_repaints_; }
  // The panel pictures as far as they are decoded.
  [[nodiscard]] const PanelArt& Art() const { return art_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // A changed controller image, queued by the worker's listener.
  void ShowNewImage();
  // Renders `frame` and marks for painting what looks different from now.
  void Show(const TickFrame& frame);
  void LoadPictures();
  void DrawPicture(QPainter& painter, std::string_view name, PanelPoint at);

  CoreFace& terminal_;
  // A window rectangle in widget coordinates at the current zoom.
  [[nodiscard]] QRect Zoomed(const QRect& rect) const;

  PanelArt art_;
  int zoom_ = DEFAULT_ZOOM;
  QTimer tick_timer_;
  KeyStateTracker key_state_;
  std::uint8_t pending_key_ = KEY_NONE;
  std::array<bool, PANEL_KEY_COUNT> key_pressed_{};
  PixelColour shown_background_;  // the background of the image shown
  // What the last tick drew; shown again by every paint until the next one.
  std::unique_ptr<DisplayImage> display_image_;
  std::atomic<bool> image_queued_{false};  // a ShowNewImage() is on its way
  std::uint64_t display_repaints_ = 0;
  QImage display_qimage_;
  bool ticked_ = false;
  LampColour red_lamp_{};
  LampColour green_lamp_{};
  FaceAnnounced announced_;  // what assistive technology was last told
};

}  // namespace kx7
