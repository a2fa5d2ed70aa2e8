// Tokens and the rate limit: digests, globs, the bearer header, and the
// bucket per client on the fake clock.
#include "server/access.h"

#include <string>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

TEST(Tokens, OnlyTheWholeSecretFindsItsHolder) {
  // The table is given digests only, so a secret can be found only by hashing what the caller
  // offers.
  TokenTable table({{"alice", Sha256Of("alice-secret-0123"), {"boiler-*"}},
                    {"bob", Sha256Of("bob-secret-456789"), {"press-1"}}});
  ASSERT_NE(table.Find("alice-secret-0123"), nullptr);
  EXPECT_EQ(table.Find("alice-secret-0123")->holder, "alice");
  EXPECT_EQ(table.Find("bob-secret-456789")->holder, "bob");
  // One character short, one too many and the wrong case must all fail: there is no prefix match
  // and no case folding.
  EXPECT_EQ(table.Find("alice-secret-012"), nullptr);
  EXPECT_EQ(table.Find("alice-secret-01234"), nullptr);
  EXPECT_EQ(table.Find("ALICE-SECRET-0123"), nullptr);
  EXPECT_EQ(table.Find(""), nullptr);
  EXPECT_EQ(TokenTable().Find("alice-secret-0123"), nullptr);
}

TEST(Tokens, GlobsNameTheTerminalsAHolderMayPressKeysOn) {
  const TokenSpec token{"alice", {}, {"boiler-*", "press-1"}};
  EXPECT_TRUE(TokenTable::MayPress(token, "boiler-3"));
  // The star also matches nothing at all.
  EXPECT_TRUE(TokenTable::MayPress(token, "boiler-"));
  EXPECT_TRUE(TokenTable::MayPress(token, "press-1"));
  // A glob has to cover the whole name, so neither a longer end nor an extra start gets through.
  EXPECT_FALSE(TokenTable::MayPress(token, "press-10"));
  EXPECT_FALSE(TokenTable::MayPress(token, "xboiler-3"));
  // A holder without globs may press keys nowhere.
  EXPECT_FALSE(TokenTable::MayPress({"none", {}, {}}, "boiler-3"));
}

TEST(Tokens, DigestsAreSha256) {
  Sha256Digest digest{};
  // printf %s abc | sha256sum
  ASSERT_TRUE(
      ParseSha256Hex("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", &digest));
  // The hex above is in capitals, so either case of digit has to be read.
  EXPECT_EQ(digest, Sha256Of("abc"));
  // One digit short; the next has all 64 characters but ends in one that is no hex digit.
  EXPECT_FALSE(ParseSha256Hex(std::string(63, 'a'), &digest));
  EXPECT_FALSE(ParseSha256Hex(std::string(63, 'a') + "g", &digest));
}

TEST(Tokens, TheBearerHeader) {
  EXPECT_EQ(BearerSecret("Bearer abc"), "abc");
  // The scheme's case does not matter, and spaces around the secret are dropped.
  EXPECT_EQ(BearerSecret("bearer  abc "), "abc");
  // An empty result stands for another scheme as well as a missing secret, and Find("") matches no
  // one.
  EXPECT_EQ(BearerSecret("Basic abc"), "");
  EXPECT_EQ(BearerSecret("Bearer"), "");
  EXPECT_EQ(BearerSecret("Bearer "), "");
}

TEST(RateLimit, TwentyInABurstThenTwentyASecond) {
  RateLimiter limiter;
  std::uint64_t now = 5000;
  int allowed = 0;
  // Allow() adds 1 for each yes; the time stands still, so nothing refills during the loop.
  for (int index = 0; index < 25; ++index) allowed += limiter.Allow("192.0.2.1", now);
  EXPECT_EQ(allowed, 20);
  // Another client has its own bucket.
  EXPECT_TRUE(limiter.Allow("192.0.2.2", now));
  now += 49;
  // Twenty a second is one per 50 ms, so after 49 ms the bucket is still just short of one.
  EXPECT_FALSE(limiter.Allow("192.0.2.1", now));
  now += 1;  // 50 ms: one more
  EXPECT_TRUE(limiter.Allow("192.0.2.1", now));
  EXPECT_FALSE(limiter.Allow("192.0.2.1", now));
  // A quiet minute refills to the burst, not beyond.
  now += 60000;
  allowed = 0;
  for (int index = 0; index < 25; ++index) allowed += limiter.Allow("192.0.2.1", now);
  // A minute would bring 1200 at that rate; the bucket holds 20.
  EXPECT_EQ(allowed, 20);
}

TEST(RateLimit, ManyClientsDoNotGrowTheTableWithoutBound) {
  RateLimiter limiter;
  // Each client comes once, 1 ms after the one before, so the last is seen at 20999.
  for (int index = 0; index < 20000; ++index) {
    EXPECT_TRUE(limiter.Allow("client-" + std::to_string(index),
                              1000U + static_cast<std::uint64_t>(index)));
  }
  // A client that used its burst is still remembered among the many.
  for (int index = 0; index < 20; ++index) limiter.Allow("busy", 30000);
  // All at the same millisecond, so "busy" gains nothing meanwhile. If its bucket were dropped to
  // make room, it would start again full and the check below would fail.
  for (int index = 0; index < 5000; ++index) limiter.Allow("more-" + std::to_string(index), 30000);
  EXPECT_FALSE(limiter.Allow("busy", 30000));
}

}  // namespace
}  // namespace kx7
