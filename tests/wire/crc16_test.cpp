/*
 * Pins CrcArc16 to known results and edge cases, and shows that a CRC taken in two pieces, the
 * first result starting the second, equals one pass.
 */
#include "wire/crc16.h"

#include <cstring>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

std::uint16_t CrcOfText(const char* text) {
  return CrcArc16(reinterpret_cast<const std::uint8_t*>(text),
                  static_cast<std::uint16_t>(std::strlen(text)), 0);
}

TEST(CrcArc16, KnownVectors) {
  EXPECT_EQ(CrcOfText("123456789"), 0xBB3D);
  EXPECT_EQ(CrcOfText("abc"), 0x9738);
}

TEST(CrcArc16, NullDataGivesZeroAndEmptyDataTheInitialValue) {
  EXPECT_EQ(CrcArc16(nullptr, 9, 0x1234), 0);
  // A real address, so that the zero count alone decides the result.
  const std::uint8_t byte = 0x55;
  EXPECT_EQ(CrcArc16(&byte, 0, 0x1234), 0x1234);
}

TEST(CrcArc16, ContinuesFromAnInitialValue) {
  const auto* text = reinterpret_cast<const std::uint8_t*>("123456789");
  EXPECT_EQ(CrcArc16(text + 4, 5, CrcArc16(text, 4, 0)), 0xBB3D);
}

}  // namespace
}  // namespace kx7
