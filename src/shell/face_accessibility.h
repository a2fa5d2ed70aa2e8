// What assistive technology (a screen reader through AT-SPI) gets from the
// terminal's face, which is one painted widget: the display's four lines as
// text that changes with the display, each panel key as a button with its
// name that can be pressed, and the two lamps with their states.
//
// The face's accessible (installed by a factory for TerminalFace) has
// fourteen children: the display (static text, read through the text
// interface and as its value), the eleven keys in the order of PANEL_KEYS
// (push buttons with a "Press" action that clicks the key), then the red and
// the green lamp (labels whose value and description say "off", "on" or
// "blinking"). AnnounceFaceChanges() posts an update event when the text or
// a lamp's mode changes (Qt passes it on only while assistive technology
// listens); the blink phase of a lamp is not news. It does not draw or decide
// anything: the face and the terminal do.
//
// Threading: UI thread only.
#pragma once

#include <QString>

#include <cstdint>

namespace kx7 {

class TerminalFace;

inline constexpr int FACE_ACCESSIBLE_DISPLAY = 0;
inline constexpr int FACE_ACCESSIBLE_FIRST_KEY = 1;
inline constexpr int FACE_ACCESSIBLE_RED_LAMP = 12;
inline constexpr int FACE_ACCESSIBLE_GREEN_LAMP = 13;
inline constexpr int FACE_ACCESSIBLE_CHILDREN = 14;

// What was last told, so that only a change is.
struct FaceAnnounced {
  bool told = false;
  QString display_text;
  std::uint8_t red_mode = 0;
  std::uint8_t green_mode = 0;
};

// Lets Qt make the face's accessible; every face calls it (GUI thread), the
// factory is listed once however often.
void InstallFaceAccessibility();

// Posts the update events for what changed since `announced`.
void AnnounceFaceChanges(TerminalFace& face, FaceAnnounced& announced);

// "off", "on", "blinking".
QString LampStateText(std::uint8_t mode);

}  // namespace kx7
