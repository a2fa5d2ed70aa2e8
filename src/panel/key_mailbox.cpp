#include "panel/key_mailbox.h"

#include "panel/keys.h"

namespace kx7 {

std::uint8_t KeyMailbox::Fetch() {
  std::uint8_t key = last_key_.load();
  if (key == KEY_STAR) key = KEY_NONE;
  if (!delivered_) {
    if (key != KEY_NONE) {
      repeat_countdown_ = 2;
      delivered_ = true;
    }
  } else if (key_held_.load()) {
    if (repeat_countdown_ != 0) {
      --repeat_countdown_;
      key = KEY_NONE;
    } else {
      repeat_countdown_ = 2;
    }
  } else {
    last_key_.store(KEY_NONE);
    key = KEY_NONE;
    delivered_ = false;
  }
  if (key == KEY_ESC_ALT) key = CORE_KEY_ESC_ALT;
  return key;
}

}  // namespace kx7
