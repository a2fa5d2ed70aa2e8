// RC4 (ARCFOUR), the cipher of the settings file.
//
// Standard RC4 with no discarded keystream: Rc4Init runs the key schedule,
// Rc4Crypt XORs bytes with the keystream. There is one cipher state for the
// whole process; it is not a general-purpose cipher and not meant to keep a
// determined reader out, only to keep the file from being edited by hand.
//
// Threading: the state is shared; callers hold SettingsLock().
#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7 {

// x = y = 0, S = the identity, then the key schedule over `length` key bytes
// (the key position wraps to 0 at `length`). A length of 0 leaves S the
// identity and reads no key byte.
void Rc4Init(const std::uint8_t* key, std::size_t length);

// Enciphers (or deciphers: the same operation) `count` bytes of `source` into
// `destination`; the two may be the same buffer. x and y carry over to the
// next call.
void Rc4Crypt(std::uint8_t* destination, const std::uint8_t* source, std::size_t count);

}  // namespace kx7
