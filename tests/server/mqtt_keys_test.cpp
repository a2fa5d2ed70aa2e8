// The rules between the broker and a running machine, on the fake clock:
// which terminals take keys, the 2 s age rule both ways, retained and
// repeated messages, the rate limit, and the audit origin handed to the hub.
#include "server/mqtt_keys.h"

#include <gtest/gtest.h>

#include "server/fake_hub.h"
#include "support/fake_clock.h"
#include "support/report_capture.h"

namespace kx7 {
namespace {

constexpr std::int64_t NOW_MS = 1'800'000'000'000;  // a Unix time in milliseconds

std::string Press(const std::string& key, const std::string& id, std::int64_t sent) {
  return R"({"key": ")" + key + R"(", "id": ")" + id + R"(", "sent": )" + std::to_string(sent) +
         "}";
}

class MqttKeyGateTest : public ::testing::Test {
 protected:
  MqttKeyGateTest() {
    hub_.Set(test::MakeSnapshot("boiler-1"), HUB_ADDED);
    hub_.Set(test::MakeSnapshot("boiler-2"), HUB_ADDED);
    hub_.Set(test::MakeSnapshot("press-1"), HUB_ADDED);
  }

  test::FakeHub hub_;
  FakeClock clock_{static_cast<std::uint64_t>(NOW_MS)};
  test::ReportCapture reports_;
  MqttKeyGate gate_{
      hub_, clock_, {"boiler-*"}, {"mqtt", "site-north@mqtt://b:1883", "mqtt"}, reports_.Voice()};
};

TEST_F(MqttKeyGateTest, AFreshKeyReachesTheHubWithItsOrigin) {
  const KeyOutcome outcome = gate_.Take("boiler-2", Press("OK", "scada-1", NOW_MS - 300), false);
  EXPECT_TRUE(outcome.accepted) << outcome.error;
  EXPECT_EQ(outcome.code, "accepted");
  const auto keys = hub_.Keys();
  ASSERT_EQ(keys.size(), 1U);
  EXPECT_EQ(keys[0].terminal, "boiler-2");
  EXPECT_EQ(keys[0].key, "OK");
  EXPECT_EQ(keys[0].action, KeyAction::CLICK);
  EXPECT_EQ(keys[0].origin.via, "mqtt");
  EXPECT_EQ(keys[0].origin.holder, "mqtt");
  EXPECT_EQ(keys[0].origin.client, "site-north@mqtt://b:1883#scada-1");
  EXPECT_EQ(reports_.Text(), "");
}

TEST_F(MqttKeyGateTest, TheAgeRuleAtItsEdges) {
  struct Case {
    std::int64_t sent_offset_ms;  // sent = now + offset
    bool accepted;
    std::string code;
  };
  const std::vector<Case> cases = {
      {0, true, "accepted"},          {-2000, true, "accepted"}, {-2001, false, "too_old"},
      {-3'600'000, false, "too_old"}, {2000, true, "accepted"},  {2001, false, "from_future"},
  };
  int id = 0;
  for (const auto& c : cases) {
    const KeyOutcome outcome =
        gate_.Take("boiler-1",
                   Press("OK", "k" + std::to_string(++id),
                         static_cast<std::int64_t>(clock_.NowMs()) + c.sent_offset_ms),
                   false);
    EXPECT_EQ(outcome.accepted, c.accepted) << c.sent_offset_ms;
    EXPECT_EQ(outcome.code, c.code) << c.sent_offset_ms;
    clock_.Advance(100);  // apart, so the rate limit plays no part
  }
  EXPECT_EQ(hub_.Keys().size(), 3U);
  // The drop is said, with how old the key was.
  EXPECT_NE(reports_.Text().find("a key from the MQTT broker for boiler-1 (OK, id k3) was "
                                 "dropped: it was sent 2.0 s ago, more than 2 s"),
            std::string::npos)
      << reports_.Text();
}

TEST_F(MqttKeyGateTest, RefusalsNeverReachTheHub) {
  struct Case {
    std::string terminal;
    std::string payload;
    bool retained;
    std::string code;
  };
  const std::vector<Case> cases = {
      {"press-1", Press("OK", "a", NOW_MS), false, "not_allowed"},
      {"boiler-1", Press("OK", "b", NOW_MS), true, "retained"},
      {"boiler-1", "not json", false, "bad_request"},
      {"boiler-1", Press("PANIC", "c", NOW_MS), false, "bad_key"},
      {"boiler-9", Press("OK", "d", NOW_MS), false, "no_such_terminal"},
  };
  for (const auto& c : cases) {
    const KeyOutcome outcome = gate_.Take(c.terminal, c.payload, c.retained);
    EXPECT_FALSE(outcome.accepted) << c.code;
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_FALSE(outcome.error.empty());
  }
  EXPECT_TRUE(hub_.Keys().empty());
}

TEST_F(MqttKeyGateTest, AnIdIsPressedOnceWithinTenSeconds) {
  EXPECT_TRUE(gate_.Take("boiler-1", Press("OK", "same", NOW_MS), false).accepted);
  clock_.Advance(1500);
  // QoS 1 brings the same message again: not a second key.
  EXPECT_EQ(gate_.Take("boiler-1", Press("OK", "same", NOW_MS), false).code, "duplicate");
  EXPECT_EQ(hub_.Keys().size(), 1U);
  // Long after, the id is forgotten; the age rule keeps the old message out.
  clock_.Advance(10'000);
  EXPECT_EQ(gate_.Take("boiler-1", Press("OK", "same", NOW_MS), false).code, "too_old");
  EXPECT_TRUE(
      gate_.Take("boiler-1", Press("OK", "same", static_cast<std::int64_t>(clock_.NowMs())), false)
          .accepted);
}

TEST_F(MqttKeyGateTest, TwentyKeysASecond) {
  int id = 0;
  const auto press = [&] {
    return gate_.Take("boiler-1",
                      Press("UP", std::to_string(++id), static_cast<std::int64_t>(clock_.NowMs())),
                      false);
  };
  for (int key = 0; key < 20; ++key) {
    EXPECT_TRUE(press().accepted) << key;
    clock_.Advance(10);
  }
  EXPECT_EQ(press().code, "too_fast");
  // One second after the first, its slot is free again.
  clock_.Advance(1000 - 200);
  EXPECT_TRUE(press().accepted);
  EXPECT_EQ(hub_.Keys().size(), 21U);
}

}  // namespace
}  // namespace kx7
