#include "settings/rc4.h"

#include <array>
#include <utility>

namespace kx7 {
namespace {

struct Rc4State {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::array<std::uint8_t, 256> s{};  // a permutation of 0..255
};

Rc4State cipher_state;  // guarded by SettingsLock()

}  // namespace

void Rc4Init(const std::uint8_t* key, std::size_t length) {
  Rc4State& state = cipher_state;
  state.x = 0;
  state.y = 0;
  for (std::size_t i = 0; i < state.s.size(); ++i) state.s[i] = static_cast<std::uint8_t>(i);
  if (key == nullptr || length == 0) return;
  std::uint32_t j = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < state.s.size(); ++i) {
    j = (j + state.s[i] + key[k]) % 256U;
    std::swap(state.s[i], state.s[j]);
    if (++k == length) k = 0;
  }
}

void Rc4Crypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t count) {
  Rc4State& state = cipher_state;
  for (std::size_t n = 0; n < count; ++n) {
    state.x = (state.x + 1U) % 256U;
    const std::uint8_t a = state.s[state.x];
    state.y = (state.y + a) % 256U;
    const std::uint8_t b = state.s[state.y];
    state.s[state.x] = b;
    state.s[state.y] = a;
    destination[n] = static_cast<std::uint8_t>(source[n] ^ state.s[(a + b) % 256U]);
  }
}

}  // namespace kx7
