/*
 * Filters the stored key into single deliveries and timed repeats for the worker.
 */
#include "panel/key_mailbox.h"

#include "panel/keys.h"

namespace kx7 {

std::uint8_t PanelKeyFetch(KeyMailbox& keys) {
  std::uint8_t key = keys.last_key_.load();
  // Treated as no key, so a "*" found while idle starts no delivery and stays stored until
  // replaced.
  if (key == KEY_STAR) key = KEY_NONE;
  if (!keys.delivered_) {
    if (key != KEY_NONE) {
      keys.repeat_countdown_ = 2;
      keys.delivered_ = true;
    }
  } else if (keys.key_held_.load()) {
    if (keys.repeat_countdown_ != 0) {
      --keys.repeat_countdown_;
      key = KEY_NONE;
    } else {
      keys.repeat_countdown_ = 2;
    }
  } else {
    keys.last_key_.store(KEY_NONE);
    key = KEY_NONE;
    keys.delivered_ = false;
  }
  if (key == KEY_ESC_ALT) key = CORE_KEY_ESC_ALT;
  return key;
}

}  // namespace kx7
