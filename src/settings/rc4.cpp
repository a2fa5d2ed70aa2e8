/*
 * Runs the RC4 key schedule and keystream over a state the caller holds: a stream starts with
 * Rc4Init, and successive Rc4Crypt calls continue it.
 */
#include "settings/rc4.h"

#include <utility>

namespace kx7 {

void Rc4Init(Rc4State& state, const std::uint8_t* key, std::size_t length) {
  state.x = 0;
  state.y = 0;
  for (std::size_t i = 0; i < state.s.size(); ++i) state.s[i] = static_cast<std::uint8_t>(i);
  if (key == nullptr || length == 0) return;
  std::uint32_t j = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < state.s.size(); ++i) {
    j = (j + state.s[i] + key[k]) % 256U;
    std::swap(state.s[i], state.s[j]);
    // A 32-byte key is walked eight times in the 256 steps.
    if (++k == length) k = 0;
  }
}

void Rc4Crypt(Rc4State& state, std::uint8_t* destination, const std::uint8_t* source,
              std::size_t count) {
  for (std::size_t n = 0; n < count; ++n) {
    state.x = (state.x + 1U) % 256U;
    const std::uint8_t a = state.s[state.x];
    state.y = (state.y + a) % 256U;
    const std::uint8_t b = state.s[state.y];
    // Both values were read first, so the swap also holds when x equals y.
    state.s[state.x] = b;
    state.s[state.y] = a;
    destination[n] = static_cast<std::uint8_t>(source[n] ^ state.s[(a + b) % 256U]);
  }
}

}  // namespace kx7
