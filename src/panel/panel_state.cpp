/*
 * Keeps the panel's state in process-wide variables: lamp modes become colours by way of a blink
 * counter, and the last stored key passes through a repeat filter. The red colour call advances
 * the counter that the green one reads, so their order matters.
 */
#include "panel/panel_state.h"

#include "panel/keys.h"

namespace kx7 {

std::atomic<std::uint32_t> link_up{0};
std::atomic<std::uint32_t> terminal_active{0};
std::atomic<std::uint32_t> password_error{0};

namespace {
LampRecord lamp_record;
WorkerControl worker_control;
std::atomic<std::uint8_t> last_key{0};
// Worker thread only.
std::uint8_t repeat_state = 0;      // 0 idle, 1 a key has been delivered
std::uint8_t repeat_countdown = 0;  // calls to skip before the next repeat
}  // namespace

LampRecord& Lamps() { return lamp_record; }

void LampsInit() { lamp_record.green_mode = LAMP_OFF; }

void LampSetGreen(std::uint8_t mode) { lamp_record.green_mode = mode; }
void LampSetRed(std::uint8_t mode) { lamp_record.red_mode = mode; }

bool LampIsLit(std::uint8_t mode, std::uint8_t blink_counter) {
  switch (mode) {
    case LAMP_ON:
      return true;
    case LAMP_BLINK:
      return (blink_counter & 0x02) != 0;
    default:
      return false;
  }
}

LampColour LampRedColourAndAdvance() {
  const bool lit = LampIsLit(lamp_record.red_mode, lamp_record.blink_counter);
  ++lamp_record.blink_counter;
  return lit ? LAMP_RED_LIT : LAMP_DARK;
}

LampColour LampGreenColour() {
  return LampIsLit(lamp_record.green_mode, lamp_record.blink_counter) ? LAMP_GREEN_LIT : LAMP_DARK;
}

WorkerControl& Worker() { return worker_control; }

std::atomic<std::uint8_t>& LastKey() { return last_key; }

std::uint8_t PanelKeyFetch() {
  std::uint8_t k = last_key.load();
  if (k == KEY_STAR) k = 0;
  if (repeat_state == 0) {
    if (k != 0) {
      repeat_countdown = 2;
      repeat_state = 1;
    }
  } else if (worker_control.key_held.load() == 1) {
    if (repeat_countdown != 0) {
      // A held key delivered on fetch 1 leaves the countdown at 2; fetches 2 and 3 lower it to 0
      // and return 0, and fetch 4 delivers again.
      --repeat_countdown;
      k = 0;
    } else {
      repeat_countdown = 2;
    }
  } else {
    // Once released, the key is cleared here, and a newer one stored since the delivery goes with
    // it.
    last_key.store(0);
    k = 0;
    repeat_state = 0;
  }
  if (k == KEY_ESC_ALT) k = CORE_KEY_ESC_ALT;
  return k;
}

// Touches the unsynchronised repeat state, so it must run on the worker thread.
void PanelKeyReset() {
  last_key.store(0);
  repeat_state = 0;
  repeat_countdown = 0;
}

}  // namespace kx7
