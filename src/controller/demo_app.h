// The demo program that runs on the virtual controller: what the terminal's
// display, keys and lamps show when a user connects without a real plant.
//
// A small simulated process (a temperature swinging between 60.0 and 81.0 °C
// once a minute, a pressure, a counter that runs once a second) on four pages:
//   1 PROCESS   the live values; an alarm line when the temperature has
//               passed the limit (the red lamp lights until OK acknowledges)
//   2 SETPOINT  the alarm limit; OK edits it with a blinking block cursor:
//               LEFT/RIGHT pick a digit, UP/DOWN change it, DEL clears it,
//               OK keeps the value, ESC drops it
//   3 CHARSETS  one Polish and one Czech line (character set 1, Windows-1250)
//               and a Russian one (character set 2, Windows-1251)
//   4 LINK      station, rate, the last key received, requests answered
// Outside an edit the arrow keys turn the pages and ESC goes back to page 1.
// ALT starts and stops the process (the green lamp blinks while it runs and
// is steady when it stands), ALT+DEL clears the counter, ESC+ALT lights both
// lamps for three seconds (lamp test). Every page title is inverse text.
//
// Keys come in, the 140-byte display image and the two lamp-status bytes go
// out. The time is always passed in (milliseconds on any steady scale), so the
// program runs on an injected clock; it never reads a clock itself.
//
// Threading: plain record and free functions; one thread at a time.
#pragma once

#include <array>
#include <cstdint>

#include "wire/display_image.h"
#include "wire/lamps.h"

namespace kx7 {

inline constexpr int DEMO_PAGE_COUNT = 4;
enum class DemoPage : std::uint8_t { PROCESS = 0, SETPOINT = 1, CHARSETS = 2, LINK = 3 };

inline constexpr std::int16_t DEMO_DEFAULT_LIMIT = 750;  // 75.0 °C
inline constexpr std::uint64_t DEMO_LAMP_TEST_MS = 3000;
inline constexpr std::uint64_t DEMO_SAVED_NOTE_MS = 3000;

// The lamp-status bytes the demo sends: wire/lamps.h.

// What the LINK page shows; the controller fills it in before every image.
struct DemoLinkInfo {
  std::int32_t rate = 0;
  std::uint8_t station = 0;
  std::uint32_t requests = 0;
};

struct DemoApp {
  std::uint64_t start_ms = 0;
  std::uint64_t seconds_done = 0;  // whole seconds simulated since the start
  DemoPage page = DemoPage::PROCESS;
  bool running = true;
  std::uint32_t counter = 0;
  std::int16_t temperature = 0;  // tenths of a degree
  std::int16_t pressure = 0;     // mbar
  std::int16_t limit = DEMO_DEFAULT_LIMIT;
  bool above_limit = false;
  bool alarm_pending = false;  // raised, not yet acknowledged
  std::uint32_t alarms = 0;
  bool editing = false;
  std::int16_t edit_value = 0;
  std::uint8_t edit_digit = 0;  // 0 hundreds .. 3 tenths
  std::uint64_t saved_until_ms = 0;
  std::uint64_t lamp_test_until_ms = 0;
  std::uint8_t last_key = 0;
  std::uint32_t keys = 0;
  DemoLinkInfo link;
  std::array<DisplayCell, DISPLAY_CELLS> shown{};  // cells of the last image
  bool redraw_all = true;
};

void DemoInit(DemoApp& app, std::uint64_t now_ms);
// Runs the process up to `now_ms` (second by second, so no alarm is missed).
void DemoAdvance(DemoApp& app, std::uint64_t now_ms);
// One key in the terminal core's numbering: 1..9 as the panel, 10 ESC+ALT.
// Other codes are ignored.
void DemoKey(DemoApp& app, std::uint8_t key, std::uint64_t now_ms);
// The next image marks every line as changed (the terminal's redraw command).
void DemoRequestRedraw(DemoApp& app);

// The display image: header bytes 0..6 (changed lines since the last image,
// lines with blinking cells, write attribute 0, first column 0, cursor glyph,
// cursor column, cursor line), bytes 7..11 zero, then 64 cells of
// {code, attribute}.
std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> DemoDisplayImage(DemoApp& app, std::uint64_t now_ms);
std::array<std::uint8_t, 2> DemoLampStatus(DemoApp& app, std::uint64_t now_ms);

// The process values at `seconds` after the start.
std::int16_t DemoTemperatureAt(std::uint64_t seconds);
std::int16_t DemoPressureAt(std::uint64_t seconds);

}  // namespace kx7
