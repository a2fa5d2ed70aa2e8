/*
 * Turns keys and a caller-supplied time into a small text screen and two lamp bytes. DemoKey,
 * DemoDisplayImage and DemoLampStatus first run DemoAdvance, which replays the elapsed whole
 * seconds through Step, so they work on current process values. Keys then change the page, the
 * edit or the process flags in DemoApp, and Render draws the page from that record into a fresh
 * screen. DemoDisplayImage compares this screen with the previous one kept in the record to mark
 * changed lines. DemoInit comes first, and one clock must serve every call, because the start and
 * the deadlines are stored as absolute milliseconds.
 */
#include "controller/demo_app.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "wire/key_codes.h"

namespace kx7 {
namespace {

using Screen = std::array<DisplayCell, DISPLAY_CELLS>;

struct Cursor {
  bool shown = false;
  std::uint8_t column = 0;
  std::uint8_t line = 0;
};

// A long pause (the terminal in its setup menu for hours) is caught up with
// only for its last hour.
constexpr std::uint64_t CATCH_UP_SECONDS_MAX = 3600;
// Keeps the counter within the six digits of "%06u": 999999 is followed by 0.
constexpr std::uint32_t COUNTER_WRAP = 1000000;

// The four digits of the limit, in tenths: hundreds, tens, units, tenths; and
// the columns where the SETPOINT page shows them ("Limit  075.0 °C").
constexpr std::array<std::int16_t, 4> DIGIT_WEIGHTS{1000, 100, 10, 1};
constexpr std::array<std::uint8_t, 4> DIGIT_COLUMNS{7, 8, 9, 11};
constexpr std::uint8_t LIMIT_LINE = 1;

// Indexed by key number, so the order must follow the key codes; entry 0 stands for no key yet.
constexpr std::array<std::string_view, 11> KEY_NAMES{
    "-", "LEFT", "UP", "DOWN", "RIGHT", "ESC", "OK", "DEL", "ALT", "ALT+DEL", "ESC+ALT"};

constexpr std::uint8_t DEGREE = 176;  // the degree sign of the base character set

// Windows-1250: "Sprężarka: włącz" (Polish: compressor on) and
// "Čerpadlo: řízení" (Czech: pump control). Windows-1251: "Давление: норма"
// (Russian: pressure normal). Split literals keep hex escapes apart from the
// letters behind them.
constexpr std::string_view POLISH_LINE =
    "Spr\xEA\xBF"
    "arka: w\xB3\xB9"
    "cz";
constexpr std::string_view CZECH_LINE =
    "\xC8"
    "erpadlo: \xF8\xED"
    "zen\xED";
constexpr std::string_view RUSSIAN_LINE = "\xC4\xE0\xE2\xEB\xE5\xED\xE8\xE5: \xED\xEE\xF0\xEC\xE0";

// Writes up to 16 bytes into a line, padding with blanks. Codes above 128 get
// the character set in attribute bits 5-7, the others set 0.
void PutLine(Screen& screen, int line, std::string_view text, std::uint8_t attr,
             std::uint8_t charset = CHARSET_BASE) {
  for (int column = 0; column < DISPLAY_COLUMNS; ++column) {
    const auto index = static_cast<std::size_t>(column);
    // The cast to an unsigned byte comes before the comparison with 128; a signed char such as
    // \xEA would otherwise be negative and miss its character set.
    const auto code = static_cast<std::uint8_t>(index < text.size() ? text[index] : ' ');
    const std::uint8_t set = code > 128 ? charset : std::uint8_t{CHARSET_BASE};
    screen[static_cast<std::size_t>(line * DISPLAY_COLUMNS + column)] = {
        code, static_cast<std::uint8_t>(attr | (set << ATTR_CHARSET_SHIFT))};
  }
}

// printf into a line-sized text; what does not fit is cut by PutLine.
using LineText = char[40];
// The returned view points into the caller's buffer, so it has to be used before the next Format
// into that buffer. The clamp turns a vsnprintf error (negative) into an empty text and a cut text
// into the 39 characters that were stored.
__attribute__((format(printf, 2, 3))) std::string_view Format(LineText& buffer, const char* format,
                                                              ...) {
  std::va_list args;
  va_start(args, format);
  const int used = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return {buffer,
          static_cast<std::size_t>(std::clamp(used, 0, static_cast<int>(sizeof buffer) - 1))};
}

// Triangle wave: 0 at the start of the period, `peak` in its middle.
int Triangle(std::uint64_t seconds, std::uint64_t period, int peak) {
  const auto phase = static_cast<int>(seconds % period);
  const auto half = static_cast<int>(period / 2);
  // Multiplies before dividing to keep the fraction: with period 60 and peak 210, second 15 gives
  // 15 * 210 / 30 = 105, and second 45 gives the same on the way down. The period must be at least
  // 2, or half is zero.
  return (phase < half ? phase : static_cast<int>(period) - phase) * peak / half;
}

void Step(DemoApp& app, std::uint64_t second) {
  app.temperature = DemoTemperatureAt(second);
  app.pressure = DemoPressureAt(second);
  if (app.running) app.counter = (app.counter + 1) % COUNTER_WRAP;
  const bool above = app.temperature > app.limit;
  // Only the crossing raises an alarm, so one acknowledged while the temperature is still high
  // stays quiet until it has dropped to the limit or below and risen again. With the limit at 750,
  // second 21 gives 747 and second 22 gives 754, which raises it.
  if (above && !app.above_limit) {
    app.alarm_pending = true;
    ++app.alarms;
  }
  app.above_limit = above;
}

int DigitOf(std::int16_t value, std::uint8_t digit) {
  return value / DIGIT_WEIGHTS[digit] % 10;
}

// Replaces one decimal digit by adding the weighted difference, so the neighbours never see a
// carry: 750 with digit 1 going from 7 to 8 becomes 750 + 1 * 100 = 850. The value stays within 0
// to 9999, which fits the 16-bit field.
void SetDigit(DemoApp& app, int new_digit) {
  const int old_digit = DigitOf(app.edit_value, app.edit_digit);
  app.edit_value = static_cast<std::int16_t>(app.edit_value + (new_digit - old_digit) *
                                                                  DIGIT_WEIGHTS[app.edit_digit]);
}

void EditKey(DemoApp& app, std::uint8_t key, std::uint64_t now_ms) {
  const int digit = DigitOf(app.edit_value, app.edit_digit);
  switch (key) {
    case KEY_LEFT:
      // Adding 3 modulo 4 is one step left without a negative intermediate, so digit 0 wraps to 3;
      // the + 9 modulo 10 for KEY_DOWN works the same way.
      app.edit_digit = static_cast<std::uint8_t>((app.edit_digit + 3) % 4);
      break;
    case KEY_RIGHT:
      app.edit_digit = static_cast<std::uint8_t>((app.edit_digit + 1) % 4);
      break;
    case KEY_UP:
      SetDigit(app, (digit + 1) % 10);
      break;
    case KEY_DOWN:
      SetDigit(app, (digit + 9) % 10);
      break;
    case KEY_DEL:
      SetDigit(app, 0);
      break;
    case KEY_OK:
      // The edit worked on a copy, so the limit changes only here and ESC has nothing to restore.
      // Step compares against the new limit from the next simulated second on.
      app.limit = app.edit_value;
      app.editing = false;
      app.saved_until_ms = now_ms + DEMO_SAVED_NOTE_MS;
      break;
    case KEY_ESC:
      app.editing = false;
      break;
    default:
      break;
  }
}

void BrowseKey(DemoApp& app, std::uint8_t key) {
  const auto page = static_cast<int>(app.page);
  switch (key) {
    case KEY_LEFT:
    case KEY_UP:
      app.page = static_cast<DemoPage>((page + DEMO_PAGE_COUNT - 1) % DEMO_PAGE_COUNT);
      break;
    case KEY_RIGHT:
    case KEY_DOWN:
      app.page = static_cast<DemoPage>((page + 1) % DEMO_PAGE_COUNT);
      break;
    case KEY_ESC:
      app.page = DemoPage::PROCESS;
      break;
    case KEY_OK:
      if (app.page == DemoPage::SETPOINT) {
        app.editing = true;
        app.edit_value = app.limit;
        // Editing starts on the units digit, the 5 of 075.0.
        app.edit_digit = 2;
      } else {
        // On every page but SETPOINT, OK acknowledges the alarm. above_limit is left alone, so the
        // next Step does not raise the same alarm again.
        app.alarm_pending = false;
      }
      break;
    default:
      break;
  }
}

void RenderProcess(const DemoApp& app, Screen& screen) {
  LineText text;
  if (app.alarm_pending) {
    PutLine(screen, 0, "! ALARM  OK=ack ", ATTR_INVERSE | ATTR_BLINK);
  } else {
    PutLine(screen, 0, " PROCESS    1/4 ", ATTR_INVERSE);
  }
  // Integer division splits the tenths: 754 prints as " 75.4".
  PutLine(screen, 1,
          Format(text, "Temp   %3d.%d %cC", app.temperature / 10, app.temperature % 10, DEGREE), 0);
  PutLine(screen, 2, Format(text, "Press  %4d mbar", app.pressure), 0);
  PutLine(screen, 3, Format(text, "Count %06u %s", app.counter, app.running ? "RUN" : "OFF"), 0);
}

Cursor RenderSetpoint(const DemoApp& app, std::uint64_t now_ms, Screen& screen) {
  LineText text;
  // During an edit the page shows the working copy, not the limit still in force.
  const std::int16_t value = app.editing ? app.edit_value : app.limit;
  PutLine(screen, 0, " SETPOINT   2/4 ", ATTR_INVERSE);
  PutLine(screen, LIMIT_LINE, Format(text, "Limit  %03d.%d %cC", value / 10, value % 10, DEGREE),
          0);
  if (app.editing) {
    // Arrows of the base set: 30 left, 29 right, 27 up, 28 down.
    PutLine(screen, 2, "\x1E\x1D pos \x1B\x1C value", 0);
    PutLine(screen, 3, "OK:save ESC:undo", 0);
    const std::uint8_t column = DIGIT_COLUMNS[app.edit_digit];
    // Overwrites the attribute PutLine has just set, so it must follow the drawing of the limit
    // line. The cell also makes BlinkingLines report that line.
    screen[LIMIT_LINE * DISPLAY_COLUMNS + column].attr = ATTR_BLINK;
    return {true, column, LIMIT_LINE};
  }
  PutLine(screen, 2, "OK: edit limit", 0);
  if (now_ms < app.saved_until_ms) {
    PutLine(screen, 3, "Limit saved", ATTR_INVERSE);
  } else {
    PutLine(screen, 3,
            Format(text, "Now    %3d.%d %cC", app.temperature / 10, app.temperature % 10, DEGREE),
            0);
  }
  return {};
}

void RenderCharsets(Screen& screen) {
  PutLine(screen, 0, " CHARSETS   3/4 ", ATTR_INVERSE);
  PutLine(screen, 1, POLISH_LINE, 0, CHARSET_CENTRAL);
  PutLine(screen, 2, CZECH_LINE, 0, CHARSET_CENTRAL);
  PutLine(screen, 3, RUSSIAN_LINE, 0, CHARSET_CYRILLIC);
}

void RenderLink(const DemoApp& app, Screen& screen) {
  LineText text;
  PutLine(screen, 0, " LINK       4/4 ", ATTR_INVERSE);
  PutLine(screen, 1, Format(text, "St %u %6d baud", app.link.station, app.link.rate), 0);
  // The index check falls back to the "-" entry. The name is printed with an explicit length
  // because a string_view does not promise a terminating zero.
  const std::string_view key = KEY_NAMES[app.last_key < KEY_NAMES.size() ? app.last_key : 0];
  PutLine(
      screen, 2,
      Format(text, "Key %-7.*s %4u", static_cast<int>(key.size()), key.data(), app.keys % 10000U),
      0);
  PutLine(screen, 3, Format(text, "Requests  %06u", app.link.requests % COUNTER_WRAP), 0);
}

Cursor Render(const DemoApp& app, std::uint64_t now_ms, Screen& screen) {
  switch (app.page) {
    case DemoPage::PROCESS:
      RenderProcess(app, screen);
      break;
    case DemoPage::SETPOINT:
      return RenderSetpoint(app, now_ms, screen);
    case DemoPage::CHARSETS:
      RenderCharsets(screen);
      break;
    case DemoPage::LINK:
      RenderLink(app, screen);
      break;
  }
  return {};
}

// Bit n set when line n holds a blinking cell.
std::uint8_t BlinkingLines(const Screen& screen) {
  std::uint8_t mask = 0;
  for (std::size_t cell = 0; cell < screen.size(); ++cell) {
    if ((screen[cell].attr & ATTR_BLINK) != 0) {
      mask = static_cast<std::uint8_t>(mask | (1U << (cell / DISPLAY_COLUMNS)));
    }
  }
  return mask;
}

}  // namespace

std::int16_t DemoTemperatureAt(std::uint64_t seconds) {
  return static_cast<std::int16_t>(600 + Triangle(seconds, 60, 210));
}

std::int16_t DemoPressureAt(std::uint64_t seconds) {
  return static_cast<std::int16_t>(985 + Triangle(seconds, 20, 60));
}

void DemoInit(DemoApp& app, std::uint64_t now_ms) {
  app = DemoApp{};
  app.start_ms = now_ms;
  app.temperature = DemoTemperatureAt(0);
  app.pressure = DemoPressureAt(0);
  // Seeds the edge detection in Step, so a start value already above the limit would not count as
  // a crossing.
  app.above_limit = app.temperature > app.limit;
}

void DemoAdvance(DemoApp& app, std::uint64_t now_ms) {
  if (now_ms < app.start_ms) return;
  const std::uint64_t target = (now_ms - app.start_ms) / 1000;
  if (target <= app.seconds_done) return;
  // Moves the start of the replay, not the clock: after 10000 seconds from 0 the loop runs 6401 to
  // 10000. Temperature and pressure still match the true time, but the counter gains at most 3600
  // and alarms in the skipped part are not counted.
  if (target - app.seconds_done > CATCH_UP_SECONDS_MAX)
    app.seconds_done = target - CATCH_UP_SECONDS_MAX;
  for (std::uint64_t second = app.seconds_done + 1; second <= target; ++second) Step(app, second);
  app.seconds_done = target;
}

void DemoKey(DemoApp& app, std::uint8_t key, std::uint64_t now_ms) {
  // Runs before the key acts, so the seconds already elapsed are simulated with the old limit and
  // running state. It happens even for codes that are then ignored.
  DemoAdvance(app, now_ms);
  if (key < KEY_LEFT || key > CORE_KEY_ESC_ALT) return;
  app.last_key = key;
  ++app.keys;
  // These three keys act on any page and also during an edit, which stays open with its value and
  // digit untouched.
  switch (key) {
    case KEY_ALT:
      app.running = !app.running;
      return;
    case KEY_ALT_DEL:
      app.counter = 0;
      return;
    case CORE_KEY_ESC_ALT:
      app.lamp_test_until_ms = now_ms + DEMO_LAMP_TEST_MS;
      return;
    default:
      break;
  }
  if (app.editing) {
    EditKey(app, key, now_ms);
  } else {
    BrowseKey(app, key);
  }
}

void DemoRequestRedraw(DemoApp& app) {
  app.redraw_all = true;
}

// Each call uses up the change marks: a second call with nothing altered reports no changed lines.
// An image that is built but not delivered therefore loses its marks unless DemoRequestRedraw is
// called.
std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> DemoDisplayImage(DemoApp& app, std::uint64_t now_ms) {
  DemoAdvance(app, now_ms);
  Screen screen{};
  const Cursor cursor = Render(app, now_ms, screen);

  std::uint8_t changed = 0;
  for (int line = 0; line < DISPLAY_LINES; ++line) {
    const auto first = app.shown.begin() + line * DISPLAY_COLUMNS;
    if (!std::equal(
            first, first + DISPLAY_COLUMNS, screen.begin() + line * DISPLAY_COLUMNS,
            [](DisplayCell a, DisplayCell b) { return a.code == b.code && a.attr == b.attr; })) {
      changed = static_cast<std::uint8_t>(changed | (1U << static_cast<unsigned>(line)));
    }
  }
  // One bit for each of the four lines; a requested redraw overrides the comparison and holds for
  // this image only.
  if (app.redraw_all) changed = 0x0F;
  app.redraw_all = false;
  app.shown = screen;

  std::array<std::uint8_t, DISPLAY_IMAGE_BYTES> image{};
  image[0] = changed;
  image[1] = BlinkingLines(screen);
  image[4] = cursor.shown ? CURSOR_BLOCK : CURSOR_BLANK;
  image[5] = cursor.column;
  image[6] = cursor.line;
  for (std::size_t i = 0; i < screen.size(); ++i) {
    image[DISPLAY_IMAGE_CELLS_OFFSET + 2 * i] = screen[i].code;
    image[DISPLAY_IMAGE_CELLS_OFFSET + 2 * i + 1] = screen[i].attr;
  }
  return image;
}

std::array<std::uint8_t, 2> DemoLampStatus(DemoApp& app, std::uint64_t now_ms) {
  DemoAdvance(app, now_ms);
  // The lamp test masks the real state without changing it: green goes steady and red lights until
  // the deadline, then running and alarm_pending show again.
  const bool lamp_test = now_ms < app.lamp_test_until_ms;
  return {
      static_cast<std::uint8_t>(app.running && !lamp_test ? LAMP_GREEN_BLINK : LAMP_GREEN_STEADY),
      static_cast<std::uint8_t>(app.alarm_pending || lamp_test ? LAMP_RED_ON : 0)};
}

}  // namespace kx7
