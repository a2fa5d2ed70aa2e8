/*
 * Runs PanelKeyFetch against one KeyMailbox per test and compares the sequence of results with the
 * expected keys. Store puts a key in, the first fetch delivers it, and the next fetch empties the
 * mailbox and returns 0. While the held flag is set, the key is delivered again on every third
 * fetch. The outcome therefore depends on how many fetches lie between two stores.
 */
#include "panel/key_mailbox.h"

#include <vector>

#include <gtest/gtest.h>

#include "panel/keys.h"

namespace kx7 {
namespace {

// A fresh mailbox for every test: nothing stored, no key held, no repeat
// pending.
class KeyMailboxTest : public ::testing::Test {
 protected:
  // What `calls` fetches deliver.
  std::vector<int> Fetch(int calls) {
    std::vector<int> keys;
    for (int call = 0; call < calls; ++call) keys.push_back(PanelKeyFetch(keys_));
    return keys;
  }

  KeyMailbox keys_;
};

TEST_F(KeyMailboxTest, AFreshMailboxHoldsNoKey) {
  EXPECT_EQ(keys_.Stored(), KEY_NONE);
  EXPECT_FALSE(keys_.Held());
  EXPECT_EQ(Fetch(3), (std::vector<int>{0, 0, 0}));
}

TEST_F(KeyMailboxTest, AKeyboardKeyIsDeliveredOnceAndClearedByTheNextCall) {
  keys_.Store(KEY_OK);
  EXPECT_EQ(Fetch(3), (std::vector<int>{KEY_OK, 0, 0}));
  EXPECT_EQ(keys_.Stored(), 0);
}

TEST_F(KeyMailboxTest, AKeyHeldWithTheMouseRepeatsOnEveryThirdCall) {
  keys_.SetHeld(true);
  keys_.Store(KEY_ALT_DEL);
  // Counting calls from 0, the key comes at 0, 3 and 6. The last call falls inside the countdown,
  // so the release below happens between two repeats.
  EXPECT_EQ(Fetch(8), (std::vector<int>{KEY_ALT_DEL, 0, 0, KEY_ALT_DEL, 0, 0, KEY_ALT_DEL, 0}));
  keys_.SetHeld(false);
  EXPECT_EQ(Fetch(2), (std::vector<int>{0, 0}));
  EXPECT_EQ(keys_.Stored(), 0);
}

TEST_F(KeyMailboxTest, StarNeverReachesTheTerminalCore) {
  keys_.Store(KEY_STAR);
  EXPECT_EQ(Fetch(2), (std::vector<int>{0, 0}));
  keys_.SetHeld(true);
  keys_.Store(KEY_STAR);
  EXPECT_EQ(Fetch(4), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(KeyMailboxTest, EscAndAltTogetherBecomeTheCoresTen) {
  keys_.Store(KEY_ESC_ALT);
  EXPECT_EQ(PanelKeyFetch(keys_), CORE_KEY_ESC_ALT);
}

TEST_F(KeyMailboxTest, ASecondKeyBeforeTheNextCallIsDroppedWithTheFirst) {
  keys_.Store(KEY_UP);
  EXPECT_EQ(PanelKeyFetch(keys_), KEY_UP);
  keys_.Store(KEY_DOWN);
  // This is the fetch that clears KEY_UP. It empties the mailbox whatever it holds by now, so
  // KEY_DOWN is lost and KEY_LEFT, stored afterwards, is delivered.
  EXPECT_EQ(PanelKeyFetch(keys_), 0);
  EXPECT_EQ(keys_.Stored(), 0);
  keys_.Store(KEY_LEFT);
  EXPECT_EQ(PanelKeyFetch(keys_), KEY_LEFT);
}

// Two terminals in one process: each mailbox has its own key, held flag and
// repeat state.
TEST_F(KeyMailboxTest, TwoMailboxesShareNothing) {
  KeyMailbox other;
  keys_.SetHeld(true);
  keys_.Store(KEY_UP);
  EXPECT_EQ(PanelKeyFetch(keys_), KEY_UP);
  EXPECT_FALSE(other.Held());
  EXPECT_EQ(other.Stored(), 0);
  EXPECT_EQ(PanelKeyFetch(other), 0);

  other.Store(KEY_DOWN);
  EXPECT_EQ(PanelKeyFetch(other), KEY_DOWN)
      << "the first mailbox's repeat countdown must not hold it back";
  EXPECT_EQ(Fetch(3), (std::vector<int>{0, 0, KEY_UP}));
  EXPECT_EQ(PanelKeyFetch(other), 0) << "not held: cleared by the next call";
}

}  // namespace
}  // namespace kx7
