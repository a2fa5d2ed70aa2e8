// The rate codes of a rate change and the lamp bits of the lamp status.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "wire/lamps.h"
#include "wire/rates.h"

namespace kx7 {
namespace {

TEST(RateCodes, EachCodedRateHasItsCodeAndBack) {
  const struct {
    std::int32_t rate;
    std::uint8_t code;
  } kCases[] = {{9600, 0}, {19200, 1}, {38400, 2}, {57600, 3}};
  for (const auto& each : kCases) {
    // Code 0 is a real code, that of 9600, so the expected value is an optional holding 0, which
    // differs from an empty one.
    EXPECT_EQ(RateCodeOf(each.rate), std::optional<std::uint8_t>(each.code)) << each.rate;
    EXPECT_EQ(RateOfCode(each.code), each.rate) << int{each.code};
  }
}

TEST(RateCodes, RatesAndCodesOutsideTheTableNameNothing) {
  // A miss differs by direction: a rate without a code gives nullopt because 0 is taken by 9600,
  // while an unknown code gives rate 0.
  for (const std::int32_t rate : {0, 1200, 4800, 115200, -9600}) {
    EXPECT_EQ(RateCodeOf(rate), std::nullopt) << rate;
  }
  for (const int code : {4, 5, 0x80, 0xFF}) {
    EXPECT_EQ(RateOfCode(static_cast<std::uint8_t>(code)), 0) << code;
  }
}

TEST(LampBits, GreenBlinksOnlyWhenBitsFiveAndSixAreExactlyOneZero) {
  // Bit 6 must be set and bit 5 clear; the rest are ignored. 0x5F and 0xC0 therefore blink, while
  // 0x60 has both bits set and 0xBF lacks bit 6.
  const struct {
    std::uint8_t status0;
    bool blinks;
  } kCases[] = {{0x40, true},  {0x5F, true},  {0xC0, true}, {0x00, false},
                {0x20, false}, {0x60, false}, {0xBF, false}};
  for (const auto& each : kCases) {
    EXPECT_EQ(GreenLampBlinks(each.status0), each.blinks) << int{each.status0};
  }
  EXPECT_TRUE(GreenLampBlinks(LAMP_GREEN_BLINK));
  EXPECT_FALSE(GreenLampBlinks(LAMP_GREEN_STEADY));
}

TEST(LampBits, RedIsBitSixOfTheSecondByte) {
  EXPECT_TRUE(RedLampOn(0x40));
  EXPECT_TRUE(RedLampOn(0xFF));
  // 0xBF sets every bit except bit 6.
  EXPECT_FALSE(RedLampOn(0xBF));
  EXPECT_FALSE(RedLampOn(0x00));
  EXPECT_TRUE(RedLampOn(LAMP_RED_ON));
}

}  // namespace
}  // namespace kx7
