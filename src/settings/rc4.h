// RC4 (ARCFOUR), the cipher of the settings file.
//
// Standard RC4 with no discarded keystream: Rc4Init runs the key schedule,
// Rc4Crypt XORs bytes with the keystream. Each settings store owns its cipher
// state; it is not a general-purpose cipher and not meant to keep a
// determined reader out, only to keep the file from being edited by hand.
//
// Threading: a state belongs to one caller at a time (the store uses its own
// under its lock).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kx7 {

struct Rc4State {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::array<std::uint8_t, 256> s{};  // a permutation of 0..255
};

// x = y = 0, S = the identity, then the key schedule over `length` key bytes
// (the key position wraps to 0 at `length`). A length of 0 leaves S the
// identity and reads no key byte.
void Rc4Init(Rc4State& state, const std::uint8_t* key, std::size_t length);

// Enciphers (or deciphers: the same operation) `count` bytes of `source` into
// `destination`; the two may be the same buffer. x and y carry over to the
// next call.
void Rc4Crypt(Rc4State& state, std::uint8_t* destination, const std::uint8_t* source,
              std::size_t count);

}  // namespace kx7
