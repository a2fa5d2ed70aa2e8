// RC4 against published test vectors.
#include "settings/rc4.h"

#include <string>

#include <gtest/gtest.h>

#include "settings/settings_sandbox.h"

namespace kx7 {
namespace {

using test::Bytes;

// Copies the characters without a terminating zero, so Text("Key") is a key of exactly 3 bytes. A
// zero counted in would change the key length and with it the whole keystream.
Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

struct Rc4Vector {
  const char* name;
  Bytes key;
  Bytes plaintext;
  Bytes ciphertext;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Rc4Vector. A failing case then shows its name instead of a dump of the struct.
void PrintTo(const Rc4Vector& v, std::ostream* out) {
  *out << v.name;
}

class Rc4VectorTest : public ::testing::TestWithParam<Rc4Vector> {};

TEST_P(Rc4VectorTest, EnciphersToThePublishedCiphertextAndBack) {
  const Rc4Vector& v = GetParam();
  Bytes buffer = v.plaintext;
  Rc4State state;
  Rc4Init(state, v.key.data(), v.key.size());
  Rc4Crypt(state, buffer.data(), buffer.data(), buffer.size());  // in place
  EXPECT_EQ(buffer, v.ciphertext);

  // Deciphers into a second buffer, so that separate input and output are covered as well as the
  // in-place call above. The state has already moved on by buffer.size() keystream bytes; without
  // a new Rc4Init the second pass would use later bytes and not restore the plaintext.
  Bytes back(buffer.size());
  Rc4Init(state, v.key.data(), v.key.size());
  Rc4Crypt(state, back.data(), buffer.data(), buffer.size());
  EXPECT_EQ(back, v.plaintext);
}

// The all-zero plaintext makes the expected ciphertext the keystream itself, since XOR with zero
// changes nothing. The last argument turns each name into a part of the test's name, so names must
// be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Published, Rc4VectorTest,
    ::testing::Values(Rc4Vector{"key_Key",
                                Text("Key"),
                                Text("Plaintext"),
                                {0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3}},
                      Rc4Vector{
                          "key_Wiki", Text("Wiki"), Text("pedia"), {0x10, 0x21, 0xBF, 0x04, 0x20}},
                      Rc4Vector{"key_Secret",
                                Text("Secret"),
                                Text("Attack at dawn"),
                                {0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54,
                                 0x4B, 0x9B, 0xF5}},
                      // RFC 6229, 40-bit key, keystream bytes 0..31.
                      Rc4Vector{"rfc6229_40_bit_key",
                                {0x01, 0x02, 0x03, 0x04, 0x05},
                                Bytes(32, 0x00),
                                {0xB2, 0x39, 0x63, 0x05, 0xF0, 0x3D, 0xC0, 0x27, 0xCC, 0xC3, 0x52,
                                 0x4A, 0x0A, 0x11, 0x18, 0xA8, 0x69, 0x82, 0x94, 0x4F, 0x18, 0xFC,
                                 0x82, 0xD5, 0x89, 0xC4, 0x03, 0xA4, 0x7A, 0x0D, 0x09, 0x19}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(Rc4, TheKeystreamGoesOnAcrossCalls) {
  const Bytes key{0x01, 0x02, 0x03, 0x04, 0x05};
  Bytes whole(32, 0), pieces(32, 0);
  Rc4State state;
  Rc4Init(state, key.data(), key.size());
  Rc4Crypt(state, whole.data(), whole.data(), whole.size());
  Rc4Init(state, key.data(), key.size());
  Rc4Crypt(state, pieces.data(), pieces.data(), 5);
  // Goes on at byte 5 without a new Rc4Init, and 5 + 27 gives the same 32 bytes as the single
  // call. A state that started over on each call would repeat keystream bytes 0 to 4 here.
  Rc4Crypt(state, pieces.data() + 5, pieces.data() + 5, 27);
  EXPECT_EQ(pieces, whole);
}

// Each store has its own cipher state: one state's keystream does not move
// on when another is used.
TEST(Rc4, TwoStatesDoNotDisturbEachOther) {
  const Bytes key{0x01, 0x02, 0x03, 0x04, 0x05};
  Rc4State alone;
  Bytes expected(32, 0);
  Rc4Init(alone, key.data(), key.size());
  Rc4Crypt(alone, expected.data(), expected.data(), expected.size());

  Rc4State first;
  Rc4State second;
  Bytes through_first(32, 0);
  Bytes through_second(32, 0);
  Rc4Init(first, key.data(), key.size());
  Rc4Init(second, key.data(), key.size());
  // If both shared one hidden state, the first would get keystream bytes 0, 2, 4 and the second 1,
  // 3, 5, and neither would match the expected run.
  for (std::size_t i = 0; i < through_first.size(); ++i) {  // interleaved byte by byte
    Rc4Crypt(first, &through_first[i], &through_first[i], 1);
    Rc4Crypt(second, &through_second[i], &through_second[i], 1);
  }
  EXPECT_EQ(through_first, expected);
  EXPECT_EQ(through_second, expected);
}

}  // namespace
}  // namespace kx7
