// What the publisher owes the broker: payloads, change-only publishing, the
// pacing of counters and status texts, republishing after a new session,
// clearing a removed terminal, and the budget a slow broker leaves.
#include "server/mqtt_outbox.h"

#include <map>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "server/fake_hub.h"
#include "server/mqtt_payloads.h"
#include "server/mqtt_schemas.h"

namespace kx7 {
namespace {

using nlohmann::json;
using test::MakeSnapshot;

// The snapshot comes in by value, so a test can go on changing its own copy and offer it again.
// What the outbox was handed earlier is const and does not change with it.
std::shared_ptr<const TerminalSnapshot> Share(TerminalSnapshot snapshot) {
  return std::make_shared<const TerminalSnapshot>(std::move(snapshot));
}

// topic -> payload of one Take.
std::map<std::string, std::string> Topics(const std::vector<MqttMessage>& messages) {
  std::map<std::string, std::string> topics;
  for (const auto& message : messages) {
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. A failure here
    // is noted and the rest of the messages are still collected.
    EXPECT_TRUE(message.retain) << message.topic;
    // Checked before the assignment below, which would silently replace the first payload. It also
    // lets callers read topics.size() as the number of messages.
    EXPECT_EQ(topics.count(message.topic), 0U) << "twice in one take: " << message.topic;
    topics[message.topic] = message.payload;
  }
  return topics;
}

TEST(MqttPayloadsTest, TerminalPayloadsCarryTheDocumentedFields) {
  // The literal is split after \xB0 because a hex escape takes in all the hex digits that follow:
  // "\xB0C" would be read as one escape, not as a degree sign and a C.
  TerminalSnapshot snapshot = MakeSnapshot("boiler-3",
                                           "TEMP  81\xC2\xB0"
                                           "C");
  snapshot.cursor = {true, 2, 5};
  snapshot.display_revision = 42;
  snapshot.red = LampState::BLINK;
  snapshot.green = LampState::OFF;
  snapshot.station = 3;
  snapshot.counters.images = 1234;
  snapshot.counters.crc_errors = 2;

  // Parsing throws on text that is not JSON, so a malformed payload fails the test here. The
  // state, rate, tone and status lines checked below are not set above; they rest on what
  // MakeSnapshot fills in.
  const json state = json::parse(TerminalPayload(snapshot, TerminalTopic::STATE));
  EXPECT_EQ(state["state"], "connected");
  EXPECT_EQ(state["connected"], true);
  EXPECT_EQ(state["stale"], false);
  EXPECT_EQ(state["rate"], 9600);
  EXPECT_EQ(state["station"], 3);
  EXPECT_EQ(state["tone"], "good");
  EXPECT_EQ(state["status_lines"][1], "connected at 9600 baud");

  const json display = json::parse(TerminalPayload(snapshot, TerminalTopic::DISPLAY));
  EXPECT_EQ(display["lines"].size(), 4U);
  EXPECT_EQ(display["lines"][0],
            "TEMP  81\xC2\xB0"
            "C");
  // The nested braces build a JSON object from key and value pairs. Comparing the whole object
  // means an extra or missing cursor field fails too, while the order of the keys does not matter.
  EXPECT_EQ(display["cursor"], json({{"visible", true}, {"line", 2}, {"column", 5}}));
  EXPECT_EQ(display["revision"], 42);

  EXPECT_EQ(json::parse(TerminalPayload(snapshot, TerminalTopic::LAMPS)),
            json({{"red", "blink"}, {"green", "off"}}));
  const json counters = json::parse(TerminalPayload(snapshot, TerminalTopic::COUNTERS));
  EXPECT_EQ(counters["images"], 1234);
  EXPECT_EQ(counters["crc_errors"], 2);
}

TEST(MqttPayloadsTest, EveryPayloadFitsItsPublishedSchema) {
  TerminalSnapshot snapshot = test::SampleSnapshot("boiler-3");
  snapshot.cursor = {true, 3, 15};
  snapshot.red = LampState::ON;
  const std::vector<std::pair<std::string, std::string>> payloads = {
      {"kx7/site/status", StatusPayload(true, {"boiler-3", "press_1"})},
      {"kx7/site/status", StatusPayload(false, {})},
      {"kx7/site/boiler-3/state", TerminalPayload(snapshot, TerminalTopic::STATE)},
      {"kx7/site/boiler-3/display", TerminalPayload(snapshot, TerminalTopic::DISPLAY)},
      {"kx7/site/boiler-3/lamps", TerminalPayload(snapshot, TerminalTopic::LAMPS)},
      {"kx7/site/boiler-3/counters", TerminalPayload(snapshot, TerminalTopic::COUNTERS)},
      {"kx7/site/boiler-3/keys/result", KeyResultPayload("k-1", true, "accepted", "")},
      {"kx7/site/boiler-3/keys/result", KeyResultPayload("", false, "bad_request", "not JSON")},
      {"kx7/site/boiler-3/keys/press",
       R"({"key": "ALT+DEL", "id": "scada-1-000042", "sent": 1766102400123})"},
  };
  // CheckMqttPayload answers with an empty string for a fit and with the misfit's text otherwise,
  // so a failure prints what was wrong. The keys/press entry is written by hand because that
  // message travels towards the publisher.
  for (const auto& [topic, payload] : payloads) {
    EXPECT_EQ(test::CheckMqttPayload(topic, payload), "") << payload;
  }
  // The schemas are strict: a field too many, a word they do not list, a
  // missing field each misfit.
  for (const auto& [topic, payload] : std::vector<std::pair<std::string, std::string>>{
           {"kx7/site/boiler-3/lamps", R"({"red": "off", "green": "on", "blue": "off"})"},
           {"kx7/site/boiler-3/lamps", R"({"red": "dim", "green": "on"})"},
           {"kx7/site/boiler-3/display", R"({"lines": ["", "", "", ""], "revision": 1})"},
           {"kx7/site/boiler-3/keys/press", R"({"key": "OK", "id": "x", "sent": "now"})"},
       }) {
    // Any complaint passes here; which misfit was found is not compared.
    EXPECT_NE(test::CheckMqttPayload(topic, payload), "") << payload;
  }
}

// The byte FF never occurs in valid UTF-8, and JSON text has to be valid. The payload must still
// parse, with U+FFFD (EF BF BD) in place of the byte and its neighbours A and B untouched.
TEST(MqttPayloadsTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  TerminalSnapshot snapshot = MakeSnapshot("t",
                                           "A\xFF"
                                           "B");
  const json display = json::parse(TerminalPayload(snapshot, TerminalTopic::DISPLAY));
  EXPECT_EQ(display["lines"][0],
            "A\xEF\xBF\xBD"
            "B");
}

TEST(MqttPayloadsTest, KeyTopicsNameOnlyTerminals) {
  EXPECT_EQ(KeyPressTopicTerminal("kx7/site", "kx7/site/boiler-3/keys/press"), "boiler-3");
  for (const char* topic :
       {"kx7/site/keys/press", "kx7/site/a/b/keys/press", "kx7/sitex/boiler/keys/press",
        "kx7/site/boiler/keys/result", "kx7/site/bo iler/keys/press", "kx7/site//keys/press"}) {
    // In order: no terminal level, two levels, a prefix that matches only as the start of a longer
    // word, another leaf, a space in the name, and an empty name.
    EXPECT_FALSE(KeyPressTopicTerminal("kx7/site", topic)) << topic;
  }
}

TEST(MqttPayloadsTest, KeyPressParsing) {
  auto parse = ParseKeyPress(R"({"key": "OK", "id": "scada-17", "sent": 1800000000123})");
  // ASSERT, because the lines below dereference press. The same variable is used again for the bad
  // payloads.
  ASSERT_TRUE(parse.press) << parse.error;
  EXPECT_EQ(parse.press->key, "OK");
  EXPECT_EQ(parse.press->id, "scada-17");
  // This value does not fit in 32 bits, so it also shows that the milliseconds are kept in a wider
  // type.
  EXPECT_EQ(parse.press->sent_ms, 1800000000123);

  struct Case {
    std::string payload;
    std::string expected;
  };
  // Each expected text is a fragment of the error, so the wording around it may change. In the raw
  // string \n is a JSON escape, so the parsed id holds a real line break. The last payload is
  // well-formed JSON and must be refused for its size.
  const std::vector<Case> cases = {
      {"OK", "not a JSON object"},
      {"[1]", "not a JSON object"},
      {R"({"id": "a", "sent": 1})", "\"key\" is missing"},
      {R"({"key": 5, "id": "a", "sent": 1})", "\"key\" is missing or not a text"},
      {R"({"key": "OK", "sent": 1})", "\"id\" is missing"},
      {R"({"key": "OK", "id": "", "sent": 1})", "\"id\" is missing, empty"},
      {R"({"key": "OK", "id": "a\nb", "sent": 1})", "printable"},
      {R"({"key": "OK", "id": "a"})", "\"sent\" is missing"},
      {R"({"key": "OK", "id": "a", "sent": "now"})", "whole number of milliseconds"},
      {R"({"key": "OK", "id": "a", "sent": 1.5})", "whole number of milliseconds"},
      {R"({"key": "OKOKOKOKOKOKOKOKOK", "id": "a", "sent": 1})", "not a key name"},
      {R"({"key": "OK", "id": "a", "sent": 1, "repeat": 10})", "unknown field \"repeat\""},
      {"{\"key\": \"OK\", \"id\": \"" + std::string(2000, 'x') + "\", \"sent\": 1}",
       "larger than 1024 bytes"},
  };
  for (const auto& c : cases) {
    parse = ParseKeyPress(c.payload);
    EXPECT_FALSE(parse.press) << c.payload;
    EXPECT_NE(parse.error.find(c.expected), std::string::npos)
        << c.payload << " -> " << parse.error;
  }
}

class MqttOutboxTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one starts with an outbox that has sent
  // nothing. The time is passed to Take and NextDueMs as plain milliseconds, which lets the tests
  // step through pacing without sleeping.
  MqttOutbox outbox_{"kx7/site"};
};

TEST_F(MqttOutboxTest, FirstTakePublishesStatusAndEveryTopicOfEachTerminal) {
  outbox_.Offer(Share(MakeSnapshot("boiler-1")));
  outbox_.Offer(Share(MakeSnapshot("boiler-2")));
  const auto topics = Topics(outbox_.Take(0, 100));
  // One status for the site plus four topics for each of two terminals: 1 + 2 * 4 = 9.
  EXPECT_EQ(topics.size(), 9U);
  const json status = json::parse(topics.at("kx7/site/status"));
  EXPECT_EQ(status["status"], "online");
  EXPECT_EQ(status["terminals"], json({"boiler-1", "boiler-2"}));
  for (const char* leaf : {"state", "display", "lamps", "counters"}) {
    EXPECT_EQ(topics.count(std::string("kx7/site/boiler-2/") + leaf), 1U) << leaf;
  }
  EXPECT_TRUE(outbox_.Take(0, 100).empty());
  // No due time means that nothing is being held back, so there is no moment to wake up for.
  EXPECT_FALSE(outbox_.NextDueMs(0));
}

TEST_F(MqttOutboxTest, OnlyTheTopicThatChangedIsSentAndOnlyTheLatestState) {
  outbox_.Offer(Share(MakeSnapshot("boiler-1")));
  // The result is dropped on purpose: this take only gets the first full picture out of the way,
  // so that later takes show changes alone.
  outbox_.Take(0, 100);
  // Three images come before the publisher looks: one message, the last one.
  for (const char* line : {"ONE", "TWO", "THREE"}) {
    TerminalSnapshot snapshot = MakeSnapshot("boiler-1", line);
    outbox_.Offer(Share(snapshot));
  }
  // Only 10 ms after the first take, yet the display goes out: display changes are not held back
  // as counters and status texts are.
  auto topics = Topics(outbox_.Take(10, 100));
  ASSERT_EQ(topics.size(), 1U);
  EXPECT_EQ(json::parse(topics.at("kx7/site/boiler-1/display"))["lines"][0], "THREE");
  // A snapshot that changed nothing published (the lit phase of a blinking
  // lamp, the dots) sends nothing.
  TerminalSnapshot same = MakeSnapshot("boiler-1", "THREE");
  same.green_lit = true;
  same.dots[5] = 0xFF;
  outbox_.Offer(Share(same));
  EXPECT_TRUE(outbox_.Take(20, 100).empty());
  // Copied from the snapshot just offered, so the red lamp is the one difference and the lamps
  // topic must come alone.
  TerminalSnapshot lamp = same;
  lamp.red = LampState::ON;
  outbox_.Offer(Share(lamp));
  topics = Topics(outbox_.Take(30, 100));
  ASSERT_EQ(topics.size(), 1U);
  EXPECT_EQ(topics.count("kx7/site/boiler-1/lamps"), 1U);
}

TEST_F(MqttOutboxTest, CountersAtMostEveryTenSecondsAndTheLatestWhenDue) {
  TerminalSnapshot snapshot = MakeSnapshot("boiler-1");
  outbox_.Offer(Share(snapshot));
  outbox_.Take(1000, 100);
  snapshot.counters.images = 1;
  outbox_.Offer(Share(snapshot));
  EXPECT_TRUE(outbox_.Take(2000, 100).empty());
  // The counters went out at 1000, so the next are due at 1000 + 10000 = 11000, counted from the
  // last sending and not from the change at 2000.
  EXPECT_EQ(outbox_.NextDueMs(2000), std::optional<std::uint64_t>(11000));
  snapshot.counters.images = 2;
  outbox_.Offer(Share(snapshot));
  // One millisecond early still sends nothing. Offering newer counters in the meantime neither
  // releases them nor moves the due time.
  EXPECT_TRUE(outbox_.Take(10999, 100).empty());
  const auto topics = Topics(outbox_.Take(11000, 100));
  ASSERT_EQ(topics.size(), 1U);
  // The value 1 was never sent: while a topic waits, a newer snapshot replaces the older one.
  EXPECT_EQ(json::parse(topics.at("kx7/site/boiler-1/counters"))["images"], 2);
  EXPECT_FALSE(outbox_.NextDueMs(11000));
}

TEST_F(MqttOutboxTest, StateWordAtOnceStatusTextAtMostOnceASecond) {
  TerminalSnapshot snapshot = MakeSnapshot("boiler-1");
  outbox_.Offer(Share(snapshot));
  outbox_.Take(0, 100);
  snapshot.status_lines[2] = "5.4 images/s";
  outbox_.Offer(Share(snapshot));
  // Only a status text changed, and the state topic last went out at 0, so it waits until 1000.
  EXPECT_TRUE(outbox_.Take(400, 100).empty());
  EXPECT_EQ(outbox_.NextDueMs(400), std::optional<std::uint64_t>(1000));
  // The line goes down: that is sent at once, with the newest text.
  snapshot.state = "searching";
  snapshot.connected = false;
  snapshot.status_lines[2] = "no answer";
  outbox_.Offer(Share(snapshot));
  // The changed state word overrides the wait that would have lasted until 1000. The held text
  // "5.4 images/s" is replaced and never sent.
  auto topics = Topics(outbox_.Take(500, 100));
  ASSERT_EQ(topics.size(), 1U);
  const json state = json::parse(topics.at("kx7/site/boiler-1/state"));
  EXPECT_EQ(state["state"], "searching");
  EXPECT_EQ(state["status_lines"][2], "no answer");
  snapshot.status_lines[2] = "still no answer";
  outbox_.Offer(Share(snapshot));
  // The sending at 500 started the second anew: a change of text alone is now due at 500 + 1000 =
  // 1500, not at the earlier 1000.
  EXPECT_TRUE(outbox_.Take(1499, 100).empty());
  topics = Topics(outbox_.Take(1500, 100));
  EXPECT_EQ(topics.count("kx7/site/boiler-1/state"), 1U);
}

TEST_F(MqttOutboxTest, RepublishAllSendsEveryRetainedTopicAgain) {
  outbox_.Offer(Share(MakeSnapshot("boiler-1")));
  outbox_.Offer(Share(MakeSnapshot("boiler-2")));
  const auto first = Topics(outbox_.Take(0, 100));
  outbox_.RepublishAll();
  // Counters too, though their 10 s have not passed: a new session starts
  // with the whole picture.
  EXPECT_EQ(Topics(outbox_.Take(100, 100)), first);
}

TEST_F(MqttOutboxTest, ARemovedTerminalHasItsRetainedTopicsCleared) {
  outbox_.Offer(Share(MakeSnapshot("boiler-1")));
  outbox_.Offer(Share(MakeSnapshot("boiler-2")));
  outbox_.Take(0, 100);
  // A removal carries no snapshot, so the outbox has to work from the name and what it already
  // knows of the terminal.
  outbox_.Offer(HubEvent{"boiler-1", HUB_REMOVED, nullptr});
  const auto topics = Topics(outbox_.Take(10, 100));
  EXPECT_EQ(json::parse(topics.at("kx7/site/status"))["terminals"], json({"boiler-2"}));
  for (const char* leaf : {"state", "display", "lamps", "counters"}) {
    // In MQTT an empty retained payload makes the broker drop the message it kept, so later
    // subscribers no longer see the terminal. The at() call throws if a topic was not cleared at
    // all.
    EXPECT_EQ(topics.at(std::string("kx7/site/boiler-1/") + leaf), "") << leaf;
  }
  // The new status and four cleared topics; boiler-2 did not change and adds nothing.
  EXPECT_EQ(topics.size(), 5U);
  outbox_.RepublishAll();
  // Clearing is done once: a republish neither brings the removed terminal back nor sends its
  // empty payloads again.
  EXPECT_EQ(Topics(outbox_.Take(20, 100)).count("kx7/site/boiler-1/state"), 0U);
}

TEST_F(MqttOutboxTest, ABudgetHoldsBackWholeTerminalsAndServesEachInTurn) {
  for (const char* name : {"a", "b", "c"}) outbox_.Offer(Share(MakeSnapshot(name)));
  // With the first pictures out, a later change of line leaves one display message per terminal,
  // so a budget of 1 below serves exactly one terminal.
  outbox_.Take(0, 100);
  // No budget (a broker that does not acknowledge): nothing taken, nothing lost.
  const auto change = [&](int round) {
    for (const char* name : {"a", "b", "c"}) {
      outbox_.Offer(Share(MakeSnapshot(name, "ROUND " + std::to_string(round))));
    }
  };
  change(1);
  // Round 1 stays pending here and is then overtaken by round 2, which is why the loop below sees
  // only "ROUND 2".
  EXPECT_TRUE(outbox_.Take(10, 0).empty());
  change(2);
  std::vector<std::string> served;
  for (int take = 0; take < 3; ++take) {
    const auto messages = outbox_.Take(20, 1);
    // ASSERT, because messages[0] is read next.
    ASSERT_EQ(messages.size(), 1U);
    served.push_back(messages[0].topic);
    EXPECT_EQ(json::parse(messages[0].payload)["lines"][0], "ROUND 2");
  }
  EXPECT_EQ(served, (std::vector<std::string>{"kx7/site/a/display", "kx7/site/b/display",
                                              "kx7/site/c/display"}));
  // The next round starts after the last one served, not at "a" again.
  change(3);
  // After c the turn wraps round to a.
  EXPECT_EQ(outbox_.Take(30, 1).at(0).topic, "kx7/site/a/display");
  change(4);
  // By now a has changed again as well, but b is served: a terminal that changes constantly cannot
  // keep the others waiting.
  EXPECT_EQ(outbox_.Take(40, 1).at(0).topic, "kx7/site/b/display");
}

}  // namespace
}  // namespace kx7
