// The hub over fake terminals: reloads (added, removed, changed, unchanged),
// keys queued one a tick with holds and releases, the events listeners see,
// and the audit line of every key.
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/server_hub.h"
#include "support/report_capture.h"
#include "wire/key_codes.h"

namespace kx7 {
namespace {

// What happened to the fake terminals of one name, across restarts.
struct TerminalLog {
  int starts = 0;
  int stops = 0;
  std::vector<std::uint8_t> ticks;  // the key of every tick
  std::vector<bool> holds;          // every SetKeyHeld
  // Fill copies this into the first display line; a test changes it to make the next snapshot
  // differ.
  std::string lines0 = "first";
  std::string refusal;  // not empty: Start fails with these words
};

// Stands in for a real terminal and writes each call into a log it does not own. The log outlives
// the object, so a restarted terminal, which is a new object, goes on counting in the same log.
class FakeTerminal final : public ServerTerminal {
 public:
  FakeTerminal(TerminalConfig declared, TerminalLog& log)
      : declared_(std::move(declared)), log_(log) {}
  // The start is counted before the refusal is looked at, so a failed start counts too.
  Outcome Start() override {
    ++log_.starts;
    if (!log_.refusal.empty()) {
      return Outcome::Failed(std::make_error_code(std::errc::permission_denied), log_.refusal);
    }
    return {};
  }
  // Counted once for each object: a repeated Stop does not raise the number.
  void Stop() override {
    if (!stopped_) ++log_.stops;
    stopped_ = true;
  }
  void Tick(std::uint8_t key) override { log_.ticks.push_back(key); }
  void TakeImage() override {}
  void SetKeyHeld(bool held) override { log_.holds.push_back(held); }
  void Fill(TerminalSnapshot& snapshot) override {
    snapshot.device = declared_.device;
    snapshot.state = "connected";
    snapshot.lines[0] = log_.lines0;
  }
  // Kept but not called by the fake, so no image drives the hub in these tests; changes are found
  // by the ticks alone.
  void SetImageListener(std::function<void()> listener) override {
    listener_ = std::move(listener);
  }
  std::function<void()> listener_;

 private:
  TerminalConfig declared_;
  TerminalLog& log_;
  bool stopped_ = false;
};

// Both optional settings stay empty and the folder follows from the name, so two configurations of
// one name differ by their device alone.
TerminalConfig Configured(const std::string& name, const std::string& device) {
  return {name, device, std::nullopt, std::nullopt, "/tmp/unused/" + name};
}

class Hub : public ::testing::Test {
 protected:
  // The mutex and the events are declared after the hub and are destroyed before it, so the hub is
  // stopped here, while all members still live.
  void TearDown() override { hub_.Stop(); }
  std::vector<HubEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The order of the members matters. The audit log needs the report's voice, the hub needs the
  // logs and the audit log, and the subscription's listener needs the mutex and the events, so
  // each is declared after what it uses. Destruction runs backwards and ends the subscription
  // first.
  test::ReportCapture report_;
  std::map<std::string, TerminalLog> logs_;
  AuditLog audit_{report_.Voice()};
  // The log is found by name and made at the first use. A test can thus fill in a refusal before
  // Apply, and a map's elements stay in place when others are added, so the fakes' references
  // hold.
  ServerHub hub_{[this](const TerminalConfig& declared) {
                   return std::make_unique<FakeTerminal>(declared, logs_[declared.name]);
                 },
                 audit_};
  std::mutex mutex_;
  std::vector<HubEvent> events_;
  std::unique_ptr<TerminalHub::Subscription> subscription_ =
      hub_.Subscribe([this](const HubEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
      });
};

// Between the two calls "a" only moves from first to second place, "b" gets another device, "c" is
// gone and "d" is new. Terminals are matched by name, so a new place in the list is no change.
TEST_F(Hub, AReloadTouchesOnlyWhatChanged) {
  hub_.Apply({Configured("a", "/dev/ttyS0"), Configured("b", "/dev/ttyS1"),
              Configured("c", "/dev/ttyS2")});
  const ReloadSummary summary =
      hub_.Apply({Configured("d", "/dev/ttyS3"), Configured("a", "/dev/ttyS0"),
                  Configured("b", "/dev/ttyUSB0")});
  EXPECT_EQ(summary.added, std::vector<std::string>{"d"});
  EXPECT_EQ(summary.removed, std::vector<std::string>{"c"});
  EXPECT_EQ(summary.restarted, std::vector<std::string>{"b"});
  EXPECT_EQ(summary.unchanged, std::vector<std::string>{"a"});
  EXPECT_EQ(logs_["a"].starts, 1);
  EXPECT_EQ(logs_["a"].stops, 0) << "an unchanged terminal keeps its line";
  // The first start, then one stop of the old object and one start of the new.
  EXPECT_EQ(logs_["b"].starts, 2);
  EXPECT_EQ(logs_["b"].stops, 1);
  EXPECT_EQ(logs_["c"].stops, 1);
  EXPECT_EQ(hub_.Names(), (std::vector<std::string>{"d", "a", "b"})) << "the new file's order";
  EXPECT_FALSE(hub_.Snapshot("c"));
  EXPECT_EQ(hub_.Snapshot("b")->device, "/dev/ttyUSB0");

  bool removed = false;
  bool added = false;
  // The events are searched, not compared by position, since their order is not what is tested.
  // The changes are a set of bits, so one bit is masked out. A removal carries no snapshot, an
  // addition does.
  for (const HubEvent& event : Events()) {
    removed |= event.terminal == "c" && (event.changes & HUB_REMOVED) != 0 && !event.snapshot;
    added |= event.terminal == "d" && (event.changes & HUB_ADDED) != 0 && event.snapshot;
  }
  EXPECT_TRUE(removed);
  EXPECT_TRUE(added);
}

TEST_F(Hub, ATerminalThatCannotStartIsNamedWithItsWords) {
  // Set before Apply, because the terminals are started within it.
  logs_["b"].refusal = "cannot make the settings folder /x (Permission denied).";
  const ReloadSummary summary =
      hub_.Apply({Configured("a", "/dev/ttyS0"), Configured("b", "/dev/ttyS1")});
  EXPECT_EQ(summary.failures,
            std::vector<std::string>{"b: cannot make the settings folder /x (Permission denied)."});
  // The terminal that failed still counts as added, and the one beside it starts as usual.
  EXPECT_EQ(summary.added, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(logs_["a"].starts, 1);
}

// The key names are taken in any case: "ok" is sent as KEY_OK. Nothing is sent while the keys are
// queued; the six ticks called by hand take them out, one on every second tick.
TEST_F(Hub, KeysGoOneATickInTheirOrder) {
  hub_.Apply({Configured("a", "/dev/ttyS0")});
  const KeyOrigin origin{"alice", "127.0.0.1:5000", "http"};
  EXPECT_EQ(hub_.Key("a", KeyAction::CLICK, "UP", origin), KeyVerdict::ACCEPTED);
  EXPECT_EQ(hub_.Key("a", KeyAction::CLICK, "ok", origin), KeyVerdict::ACCEPTED);
  EXPECT_EQ(hub_.Key("a", KeyAction::CLICK, "ESC+ALT", origin), KeyVerdict::ACCEPTED);
  for (int tick = 0; tick < 6; ++tick) hub_.TickOnce();
  // A tick without a key after each: the mailbox lets a key go first.
  EXPECT_EQ(logs_["a"].ticks,
            (std::vector<std::uint8_t>{KEY_UP, KEY_NONE, KEY_OK, KEY_NONE, KEY_ESC_ALT, KEY_NONE}));
  EXPECT_TRUE(logs_["a"].holds.empty()) << "clicks hold nothing";
  EXPECT_EQ(hub_.Snapshot("a")->counters.keys, 3U);
}

// The first tick sends DOWN and sets the hold; the next two send no key and do not repeat the
// hold. A release needs no key name and waits its turn in the queue: it takes the fourth tick, the
// fifth is the pause after it, and OK goes on the sixth.
TEST_F(Hub, APressHoldsUntilItsRelease) {
  hub_.Apply({Configured("a", "/dev/ttyS0")});
  const KeyOrigin origin{"alice", "127.0.0.1:5000", "websocket"};
  hub_.Key("a", KeyAction::PRESS, "DOWN", origin);
  hub_.TickOnce();
  hub_.TickOnce();
  hub_.TickOnce();
  EXPECT_EQ(logs_["a"].holds, (std::vector<bool>{true})) << "held over the ticks";
  hub_.Key("a", KeyAction::RELEASE, "", origin);
  hub_.Key("a", KeyAction::CLICK, "OK", origin);
  for (int tick = 0; tick < 3; ++tick) hub_.TickOnce();
  EXPECT_EQ(logs_["a"].ticks,
            (std::vector<std::uint8_t>{KEY_DOWN, KEY_NONE, KEY_NONE, KEY_NONE, KEY_NONE, KEY_OK}));
  EXPECT_EQ(logs_["a"].holds, (std::vector<bool>{true, false}));
}

TEST_F(Hub, BadKeysUnknownTerminalsAndAFullQueueAreRefused) {
  hub_.Apply({Configured("a", "/dev/ttyS0")});
  const KeyOrigin origin{"alice", "127.0.0.1:5000", "http"};
  EXPECT_EQ(hub_.Key("a", KeyAction::CLICK, "ENTER", origin), KeyVerdict::BAD_KEY);
  EXPECT_EQ(hub_.Key("a", KeyAction::CLICK, "", origin), KeyVerdict::BAD_KEY);
  EXPECT_EQ(hub_.Key("b", KeyAction::CLICK, "OK", origin), KeyVerdict::NO_SUCH_TERMINAL);
  // Without a tick nothing leaves the queue, so this fills it to the last place. That all of these
  // are accepted also shows that the three refused keys above took no place.
  for (std::size_t index = 0; index < HUB_KEY_QUEUE; ++index) {
    EXPECT_EQ(hub_.Key("a", KeyAction::CLICK, "UP", origin), KeyVerdict::ACCEPTED);
  }
  EXPECT_EQ(hub_.Key("a", KeyAction::CLICK, "UP", origin), KeyVerdict::BUSY);
  hub_.TickOnce();  // one goes
  EXPECT_EQ(hub_.Key("a", KeyAction::CLICK, "UP", origin), KeyVerdict::ACCEPTED);
}

TEST_F(Hub, EveryKeyTakenWritesOneAuditLine) {
  hub_.Apply({Configured("boiler-3", "/dev/ttyS0")});
  // The line is written when the key is taken, so no tick is needed. It holds the key's settled
  // name: alt+del appears as ALT+DEL.
  hub_.Key("boiler-3", KeyAction::CLICK, "alt+del", {"alice", "192.0.2.7:51234", "http"});
  hub_.Key("boiler-3", KeyAction::CLICK, "nope", {"alice", "192.0.2.7:51234", "http"});
  hub_.Key("boiler-3", KeyAction::PRESS, "UP", {"bob smith", "[::1]:6000", "websocket"});
  const std::string text = report_.Text();
  EXPECT_NE(text.find(" audit holder=alice client=192.0.2.7:51234 via=http terminal=boiler-3 "
                      "key=ALT+DEL action=click\n"),
            std::string::npos)
      << text;
  // The space in the holder's name becomes an underscore, as spaces separate the fields of the
  // line. The search runs up to the line's end, so an extra field would be noticed.
  EXPECT_NE(text.find(" audit holder=bob_smith client=[::1]:6000 via=websocket "
                      "terminal=boiler-3 key=UP action=press\n"),
            std::string::npos)
      << "a space cannot forge a field: " << text;
  EXPECT_EQ(text.find("nope"), std::string::npos) << "a refused key is no audit line";
}

TEST_F(Hub, ATickThatChangesNothingTellsNobody) {
  hub_.Apply({Configured("a", "/dev/ttyS0")});
  // The first tick may still change the snapshot, so the count and the revision are taken after
  // it.
  hub_.TickOnce();
  const std::size_t before = Events().size();
  const std::uint64_t revision = hub_.Snapshot("a")->revision;
  hub_.TickOnce();
  EXPECT_EQ(Events().size(), before);
  logs_["a"].lines0 = "second";
  hub_.TickOnce();
  ASSERT_EQ(Events().size(), before + 1);
  // Compared as a whole, not masked: a new display line must set this bit and no other. The
  // revision rises by exactly one with it.
  EXPECT_EQ(Events().back().changes, HUB_DISPLAY);
  EXPECT_EQ(hub_.Snapshot("a")->revision, revision + 1);
  EXPECT_EQ(hub_.Snapshot("a")->lines[0], "second");
}

}  // namespace
}  // namespace kx7
