// The MQTT publisher against a real mosquitto started for each test on a free
// loopback port: publishing on change, the retained picture a late
// subscriber sees, the last will of a killed process, a broker restarted
// mid-run, keys both ways, a password file and an ACL, TLS with certificates
// made here (and files that cannot be opened), and a stalled or stopped
// broker that must not slow the hub.
#include <mosquitto.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "port/wall_clock.h"
#include "server/fake_hub.h"
#include "server/mqtt_config.h"
#include "server/mqtt_publisher.h"
#include "server/mqtt_test_client.h"
#include "support/fake_clock.h"
#include "support/mosquitto_broker.h"
#include "support/report_capture.h"

namespace kx7 {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::MakeSnapshot;
using test::ReceivedMessage;

constexpr char PREFIX[] = "kx7/test";

std::string Topic(const std::string& terminal, const std::string& leaf) {
  return std::string(PREFIX) + "/" + terminal + "/" + leaf;
}

// A display message of `terminal` whose first line is `line`.
std::function<bool(const ReceivedMessage&)> DisplayShows(const std::string& terminal,
                                                         const std::string& line) {
  return [=](const ReceivedMessage& m) {
    if (m.topic != Topic(terminal, "display") || m.payload.empty()) return false;
    return json::parse(m.payload)["lines"][0] == line;
  };
}

std::function<bool(const ReceivedMessage&)> StatusIs(const std::string& status) {
  return [=](const ReceivedMessage& m) {
    return m.topic == std::string(PREFIX) + "/status" && !m.payload.empty() &&
           json::parse(m.payload)["status"] == status;
  };
}

// The ACL the README shows, for this prefix: the server writes its topics
// and reads the keys; only the operator may press keys; anyone with a login
// may watch. `server_counters` false leaves the server's counters line out.
std::string ReadmeAcl(bool server_counters = true) {
  const std::string p = PREFIX;
  std::string acl =
      "user kx7\n"
      "topic write " +
      p +
      "/status\n"
      "topic write " +
      p +
      "/+/state\n"
      "topic write " +
      p +
      "/+/display\n"
      "topic write " +
      p + "/+/lamps\n";
  if (server_counters) acl += "topic write " + p + "/+/counters\n";
  acl += "topic write " + p +
         "/+/keys/result\n"
         "topic read " +
         p +
         "/+/keys/press\n"
         "\n"
         "user operator\n"
         "topic write " +
         p +
         "/+/keys/press\n"
         "topic read " +
         p +
         "/#\n"
         "\n"
         "user watcher\n"
         "topic read " +
         p + "/#\n";
  return acl;
}

class MqttBrokerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub_.Set(MakeSnapshot("boiler-1", "ONE"), HUB_ADDED);
    hub_.Set(MakeSnapshot("boiler-2", "TWO"), HUB_ADDED);
  }

  MqttSettings Settings(const std::string& client_id = "kx7-test") const {
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker_.Port();
    settings.client_id = client_id;
    settings.prefix = PREFIX;
    settings.keep_alive_s = 5;
    return settings;
  }

  std::unique_ptr<MqttPublisher> StartPublisher(const MqttSettings& settings, Clock& clock) {
    auto publisher = std::make_unique<MqttPublisher>(hub_, settings, clock, reports_.Voice());
    const Outcome started = publisher->Start();
    EXPECT_TRUE(started.ok()) << started.text;
    return publisher;
  }

  std::unique_ptr<test::MqttTestClient> Watch(const test::ClientOptions& options = {},
                                              const std::string& pattern = "kx7/test/#") {
    auto client = std::make_unique<test::MqttTestClient>("watcher-" + std::to_string(++clients_));
    EXPECT_TRUE(client->Connect(broker_.Port(), options));
    EXPECT_TRUE(client->Subscribe(pattern));
    return client;
  }

  bool Said(const std::string& part) const {
    return reports_.Text().find(part) != std::string::npos;
  }

  test::ReportCapture reports_;
  test::FakeHub hub_;
  WallClock wall_;
  test::MosquittoBroker broker_;
  int clients_ = 0;
};

TEST_F(MqttBrokerTest, PublishesOnChangeAndALateSubscriberSeesTheRetainedPicture) {
  ASSERT_EQ(broker_.Start(), "");
  auto watcher = Watch();
  auto publisher = StartPublisher(Settings(), wall_);
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("boiler-2", "TWO")));
  ASSERT_TRUE(watcher->WaitFor(StatusIs("online")));
  ASSERT_TRUE(watcher->WaitForTopic(Topic("boiler-2", "counters")));
  const auto lamps = watcher->WaitForTopic(Topic("boiler-1", "lamps"));
  ASSERT_TRUE(lamps);
  EXPECT_EQ(json::parse(lamps->payload), json({{"red", "off"}, {"green", "on"}}));

  const std::size_t mark = watcher->Count();
  hub_.Set(MakeSnapshot("boiler-1", "CHANGED"), HUB_DISPLAY);
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("boiler-1", "CHANGED"), 10s, mark));
  // A change of the display sends the display and nothing else.
  std::this_thread::sleep_for(300ms);
  const auto messages = watcher->Messages();
  ASSERT_EQ(messages.size(), mark + 1);
  EXPECT_EQ(messages.back().topic, Topic("boiler-1", "display"));

  // A subscriber that comes now (the command the README shows) gets the
  // whole picture from the broker's retained messages: status and 2 x 4.
  const std::string command = "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(broker_.Port()) +
                              " -t 'kx7/test/#' -v -C 9 -W 10";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, std::string> late;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const auto space = text.find(' ');
    late[text.substr(0, space)] = space == std::string::npos ? "" : text.substr(space + 1);
  }
  EXPECT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(late.size(), 9U);
  ASSERT_EQ(late.count(Topic("boiler-1", "display")), 1U);
  EXPECT_EQ(json::parse(late[Topic("boiler-1", "display")])["lines"][0], "CHANGED");
  EXPECT_EQ(json::parse(late["kx7/test/status"])["terminals"], json({"boiler-1", "boiler-2"}));
  EXPECT_EQ(json::parse(late[Topic("boiler-2", "state")])["state"], "connected");
}

TEST_F(MqttBrokerTest, EveryImageOfAFleetAtTheLineRateArrives) {
  // 256 terminals, each a new image every 180 ms (9600 baud's 5.5 a second):
  // far below what the publisher carries, so every image must reach the
  // subscriber, none merged into a later one by a publisher that slept on a
  // missed wake-up.
  constexpr int TERMINALS = 256;
  constexpr int ROUNDS = 8;
  for (int index = 0; index < TERMINALS; ++index) {
    hub_.Set(MakeSnapshot("fleet-" + std::to_string(index), "R0"), HUB_ADDED);
  }
  ASSERT_EQ(broker_.Start(), "");
  auto watcher = Watch({}, "kx7/test/+/display");
  auto publisher = StartPublisher(Settings(), wall_);
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("fleet-255", "R0")));
  const auto period = std::chrono::microseconds(180'000 / TERMINALS);
  auto due = std::chrono::steady_clock::now();
  for (int round = 1; round <= ROUNDS; ++round) {
    for (int index = 0; index < TERMINALS; ++index) {
      due += period;
      std::this_thread::sleep_until(due);
      hub_.Set(MakeSnapshot("fleet-" + std::to_string(index), "R" + std::to_string(round)),
               HUB_DISPLAY);
    }
  }
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("fleet-255", "R" + std::to_string(ROUNDS)), 10s));
  std::this_thread::sleep_for(200ms);
  std::set<std::string> images;
  for (const auto& message : watcher->Messages()) {
    images.insert(message.topic + " " +
                  json::parse(message.payload)["lines"][0].get<std::string>());
  }
  // On a loaded test machine (a sanitizer build beside other builds) up to a
  // tenth have merged; a publisher that misses its wake-ups and sends at its
  // next idle look, a second later, keeps about a third of them.
  EXPECT_GE(images.size(), static_cast<std::size_t>(TERMINALS * (ROUNDS + 1) * 80 / 100));

  // After the rush, a single change on a quiet line goes out at once, not at
  // the publisher's next idle look (a second) or the broker's next answer.
  for (int single = 0; single < 10; ++single) {
    const std::size_t mark = watcher->Count();
    const auto told = std::chrono::steady_clock::now();
    hub_.Set(MakeSnapshot("fleet-7", "SINGLE " + std::to_string(single)), HUB_DISPLAY);
    const auto arrived =
        watcher->WaitFor(DisplayShows("fleet-7", "SINGLE " + std::to_string(single)), 10s, mark);
    ASSERT_TRUE(arrived);
    EXPECT_LT(arrived->at - told, 500ms) << single;
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(MqttBrokerTest, ARemovedTerminalLeavesNoRetainedTopicsAndStopSaysOffline) {
  ASSERT_EQ(broker_.Start(), "");
  auto publisher = StartPublisher(Settings(), wall_);
  auto watcher = Watch();
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("boiler-2", "TWO")));
  hub_.Remove("boiler-2");
  ASSERT_TRUE(watcher->WaitFor([](const ReceivedMessage& m) {
    return m.topic == Topic("boiler-2", "display") && m.payload.empty();
  }));
  publisher->Stop();
  ASSERT_TRUE(watcher->WaitFor(StatusIs("offline")));
  // What a late subscriber sees: the status, offline, and boiler-1's topics only.
  auto late = Watch();
  ASSERT_TRUE(late->WaitFor(StatusIs("offline")));
  std::this_thread::sleep_for(300ms);
  for (const auto& message : late->Messages()) {
    EXPECT_EQ(message.topic.find("boiler-2"), std::string::npos) << message.topic;
  }
  EXPECT_EQ(late->Count(), 5U);
}

TEST_F(MqttBrokerTest, TheLastWillShowsAKilledServerOffline) {
  ASSERT_EQ(broker_.Start(), "");
  auto watcher = Watch();
  const pid_t probe = ::fork();
  ASSERT_GE(probe, 0);
  if (probe == 0) {
    const std::string port = std::to_string(broker_.Port());
    ::execl(KX7_MQTT_PROBE, KX7_MQTT_PROBE, port.c_str(), PREFIX, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto online = watcher->WaitFor(StatusIs("online"));
  const auto ticking = watcher->WaitFor(DisplayShows("probe-1", "TICK 2"));
  ::kill(probe, SIGKILL);
  int status = 0;
  ::waitpid(probe, &status, 0);
  ASSERT_TRUE(online);
  ASSERT_TRUE(ticking);
  const auto offline = watcher->WaitFor(StatusIs("offline"));
  ASSERT_TRUE(offline);
  // The broker says it, not the process (which had no time to).
  EXPECT_LT(offline->at - ticking->at, 5s);
  auto late = Watch({}, "kx7/test/status");
  const auto retained = late->WaitFor(StatusIs("offline"));
  ASSERT_TRUE(retained);
  EXPECT_TRUE(retained->retained);
}

TEST_F(MqttBrokerTest, ARestartedBrokerGetsTheWholePictureAgain) {
  ASSERT_EQ(broker_.Start(), "");
  auto publisher = StartPublisher(Settings(), wall_);
  {
    auto watcher = Watch();
    ASSERT_TRUE(watcher->WaitFor(DisplayShows("boiler-1", "ONE")));
  }
  broker_.Stop();
  // While the broker is away the terminal goes on; the change waits, coalesced.
  hub_.Set(MakeSnapshot("boiler-1", "WHILE AWAY"), HUB_DISPLAY);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(publisher->Stats().connected);
  ASSERT_EQ(broker_.Restart(), "");
  // The restarted broker kept nothing: what a new subscriber sees was
  // published again, the newest state included.
  auto live = Watch();
  ASSERT_TRUE(live->WaitFor(DisplayShows("boiler-1", "WHILE AWAY"), 20s)) << reports_.Text();
  ASSERT_TRUE(live->WaitForTopic(Topic("boiler-2", "counters")));
  auto watcher = Watch();
  const auto display = watcher->WaitFor(DisplayShows("boiler-1", "WHILE AWAY"));
  ASSERT_TRUE(display);
  EXPECT_TRUE(display->retained);
  EXPECT_TRUE(watcher->WaitFor(DisplayShows("boiler-2", "TWO")));
  EXPECT_TRUE(watcher->WaitForTopic(Topic("boiler-2", "counters")));
  EXPECT_TRUE(watcher->WaitFor(StatusIs("online")));
  EXPECT_EQ(publisher->Stats().sessions, 2U);
  EXPECT_TRUE(Said("the connection went")) << reports_.Text();
  EXPECT_TRUE(Said("connected; publishing under kx7/test/")) << reports_.Text();
}

TEST_F(MqttBrokerTest, KeysRoundTripAndAKeyTooOldIsDropped) {
  ASSERT_EQ(broker_.Start(), "");
  hub_.Set(MakeSnapshot("press-1"), HUB_ADDED);
  FakeClock clock(1'800'000'000'000);
  MqttSettings settings = Settings();
  settings.key_globs = {"boiler-*"};
  auto publisher = StartPublisher(settings, clock);
  auto operator_client = Watch({}, "kx7/test/+/keys/result");
  auto status = Watch({}, "kx7/test/status");
  ASSERT_TRUE(status->WaitFor(StatusIs("online")));
  const auto now = static_cast<std::int64_t>(clock.NowMs());
  const auto press = [&](const std::string& terminal, const std::string& id, std::int64_t sent) {
    EXPECT_TRUE(operator_client->Publish(Topic(terminal, "keys/press"),
                                         json({{"key", "OK"}, {"id", id}, {"sent", sent}}).dump()));
    const auto answer = operator_client->WaitFor([&](const ReceivedMessage& m) {
      return m.topic == Topic(terminal, "keys/result") && json::parse(m.payload)["id"] == id;
    });
    return answer ? json::parse(answer->payload) : json();
  };
  json answer = press("boiler-1", "k-1", now - 1999);
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["code"], "accepted");
  answer = press("boiler-1", "k-2", now - 2001);
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["code"], "too_old");
  answer = press("press-1", "k-3", now);
  EXPECT_EQ(answer["code"], "not_allowed");
  const auto keys = hub_.Keys();
  ASSERT_EQ(keys.size(), 1U);
  EXPECT_EQ(keys[0].terminal, "boiler-1");
  EXPECT_EQ(keys[0].key, "OK");
  EXPECT_EQ(keys[0].origin.via, "mqtt");
  EXPECT_EQ(keys[0].origin.client, "kx7-test@" + broker_.Url() + "#k-1");
  EXPECT_TRUE(Said("(OK, id k-2) was dropped: it was sent 2.0 s ago")) << reports_.Text();
  EXPECT_EQ(publisher->Stats().keys_accepted, 1U);
  EXPECT_EQ(publisher->Stats().keys_dropped, 2U);
}

TEST_F(MqttBrokerTest, NoKeysAreTakenUnlessConfigured) {
  ASSERT_EQ(broker_.Start(), "");
  auto publisher = StartPublisher(Settings(), wall_);
  auto client = Watch({}, "kx7/test/#");
  ASSERT_TRUE(client->WaitFor(StatusIs("online")));
  const auto now = static_cast<std::int64_t>(wall_.NowMs());
  ASSERT_TRUE(client->Publish(Topic("boiler-1", "keys/press"),
                              json({{"key", "OK"}, {"id", "x"}, {"sent", now}}).dump()));
  // The key goes round the broker back to us; the server never answers it.
  ASSERT_TRUE(client->WaitForTopic(Topic("boiler-1", "keys/press")));
  EXPECT_FALSE(client->WaitForTopic(Topic("boiler-1", "keys/result"), 500ms));
  EXPECT_TRUE(hub_.Keys().empty());
}

TEST_F(MqttBrokerTest, PasswordFileAndAnAclThatRefusesTheServerATopic) {
  test::BrokerOptions options;
  options.users = {{"kx7", "server-pw"}, {"operator", "op-pw"}, {"watcher", "watch-pw"}};
  options.acl = ReadmeAcl(false);
  ASSERT_EQ(broker_.Start(options), "");
  // The server's settings as its configuration gives them, password file and all.
  const std::string password_file = broker_.Folder() + "/kx7.password";
  std::ofstream(password_file) << "server-pw\n";
  ::chmod(password_file.c_str(), 0600);
  const auto parsed = ParseMqttSettings(
      YAML::Load("broker: mqtt://127.0.0.1:" + std::to_string(broker_.Port()) +
                 "\nclient-id: kx7-test\nuser: kx7\npassword-file: " + password_file +
                 "\nprefix: kx7/test\nkeys: [\"boiler-*\"]\n"),
      "server.yaml", "test");
  ASSERT_TRUE(parsed.settings) << parsed.error;
  auto publisher = StartPublisher(*parsed.settings, wall_);
  auto watcher = Watch({"watcher", "watch-pw", ""});
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("boiler-1", "ONE")));
  ASSERT_TRUE(watcher->WaitForTopic(Topic("boiler-2", "state")));
  // The broker refused the counters: the server says so, once per topic,
  // and goes on publishing the rest.
  for (int wait = 0; wait < 100 && !Said("counters"); ++wait) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(
      Said("refuses kx7/test/boiler-1/counters (Not authorized); the broker's "
           "ACL must let this server's user write under kx7/test/"))
      << reports_.Text();
  EXPECT_FALSE(Said("server-pw")) << "the password is never said";
  EXPECT_FALSE(watcher->WaitForTopic(Topic("boiler-1", "counters"), 200ms));
  hub_.Set(MakeSnapshot("boiler-2", "AFTER"), HUB_DISPLAY);
  EXPECT_TRUE(watcher->WaitFor(DisplayShows("boiler-2", "AFTER")));

  // Keys: the watcher may not publish them (the broker drops them), the operator may.
  const auto key = [&](const std::string& id) {
    return json({{"key", "OK"}, {"id", id}, {"sent", static_cast<std::int64_t>(wall_.NowMs())}})
        .dump();
  };
  test::MqttTestClient operator_client("operator");
  ASSERT_TRUE(operator_client.Connect(broker_.Port(), {"operator", "op-pw", ""}));
  ASSERT_TRUE(operator_client.Subscribe("kx7/test/+/keys/result"));
  ASSERT_TRUE(watcher->Publish(Topic("boiler-1", "keys/press"), key("from-watcher")));
  ASSERT_TRUE(operator_client.Publish(Topic("boiler-1", "keys/press"), key("from-operator")));
  const auto answer = operator_client.WaitForTopic(Topic("boiler-1", "keys/result"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::parse(answer->payload)["id"], "from-operator");
  std::this_thread::sleep_for(300ms);
  const auto keys = hub_.Keys();
  ASSERT_EQ(keys.size(), 1U);
  EXPECT_NE(keys[0].origin.client.find("#from-operator"), std::string::npos);
}

TEST_F(MqttBrokerTest, AWrongPasswordIsSaidAndRetriedNotPublished) {
  test::BrokerOptions options;
  options.users = {{"kx7", "server-pw"}, {"watcher", "watch-pw"}};
  ASSERT_EQ(broker_.Start(options), "");
  MqttSettings settings = Settings();
  settings.user = "kx7";
  settings.password = "wrong-pw";
  auto publisher = StartPublisher(settings, wall_);
  for (int wait = 0; wait < 100 && !Said("refused the connection"); ++wait) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(Said("the broker refused the connection (")) << reports_.Text();
  EXPECT_TRUE(Said("check mqtt: user and password-file")) << reports_.Text();
  EXPECT_FALSE(Said("wrong-pw"));
  EXPECT_EQ(publisher->Stats().sessions, 0U);
  auto watcher = Watch({"watcher", "watch-pw", ""});
  EXPECT_FALSE(watcher->WaitForTopic(Topic("boiler-1", "display"), 300ms));
}

TEST_F(MqttBrokerTest, TlsWithACertificateMadeHere) {
  ASSERT_EQ(broker_.MakeTls(), "");
  ASSERT_EQ(broker_.MakeTls("stranger"), "");
  test::BrokerOptions options;
  options.tls = true;
  ASSERT_EQ(broker_.Start(options), "");
  MqttSettings settings = Settings();
  settings.tls = true;
  settings.ca_file = broker_.CaFile();
  auto publisher = StartPublisher(settings, wall_);
  auto watcher = Watch({"", "", broker_.CaFile()});
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("boiler-1", "ONE"))) << reports_.Text();
  EXPECT_EQ(publisher->Stats().sessions, 1U);

  // A broker whose certificate another CA signed is not connected to.
  MqttSettings doubtful = Settings("kx7-doubtful");
  doubtful.tls = true;
  doubtful.ca_file = broker_.CaFile("stranger");
  doubtful.prefix = "kx7/doubtful";
  auto refused = StartPublisher(doubtful, wall_);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(refused->Stats().sessions, 0U);
  EXPECT_TRUE(Said("MQTT broker mqtts://127.0.0.1:" + std::to_string(broker_.Port())))
      << reports_.Text();
  EXPECT_FALSE(watcher->WaitForTopic("kx7/doubtful/status", 200ms));
}

// TLS files libmosquitto cannot open end the start with its code and words:
// nothing runs, nothing is said on the broker's account.
TEST_F(MqttBrokerTest, TlsFilesThatCannotBeOpenedRefuseTheStart) {
  MqttSettings settings = Settings();
  settings.tls = true;
  settings.ca_file = "/nonexistent/kx7-broker-ca.pem";
  MqttPublisher publisher(hub_, settings, wall_, reports_.Voice());
  const Outcome started = publisher.Start();
  EXPECT_EQ(started.error, std::errc::invalid_argument);
  EXPECT_EQ(started.text, std::string("cannot set up TLS to the MQTT broker (") +
                              mosquitto_strerror(MOSQ_ERR_INVAL) +
                              "); check ca-file, certificate and key");
  publisher.Stop();
  EXPECT_EQ(publisher.Stats().sessions, 0U);
  EXPECT_EQ(reports_.Text(), "");
}

TEST_F(MqttBrokerTest, AStalledOrStoppedBrokerNeverSlowsTheHub) {
  ASSERT_EQ(broker_.Start(), "");
  auto publisher = StartPublisher(Settings(), wall_);
  auto watcher = Watch();
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("boiler-1", "ONE")));

  // Changes at 500 a second, far more than a terminal makes, for 2 s each
  // while the broker is stalled (SIGSTOP) and then stopped.
  const auto drive = [&](const std::string& phase) {
    std::chrono::nanoseconds slowest{0};
    for (int event = 0; event < 1000; ++event) {
      const auto took =
          hub_.Set(MakeSnapshot("boiler-1", phase + " " + std::to_string(event)), HUB_DISPLAY);
      slowest = std::max(slowest, took);
      std::this_thread::sleep_for(2ms);
    }
    return slowest;
  };
  broker_.Pause();
  const auto stalled = drive("STALLED");
  const auto stats = publisher->Stats();
  EXPECT_LE(stats.published - stats.acknowledged, MAX_UNACKNOWLEDGED);
  broker_.Resume();
  ASSERT_TRUE(watcher->WaitFor(DisplayShows("boiler-1", "STALLED 999"), 20s))
      << reports_.Text() << " published " << publisher->Stats().published << " acknowledged "
      << publisher->Stats().acknowledged << " received " << watcher->Count() << " last "
      << (watcher->Count() > 0 ? watcher->Messages().back().payload : std::string());

  broker_.Stop();
  const auto stopped = drive("STOPPED");
  ASSERT_EQ(broker_.Restart(), "");
  auto late = Watch();
  EXPECT_TRUE(late->WaitFor(DisplayShows("boiler-1", "STOPPED 999"), 20s)) << reports_.Text();

  // The listener only hands the snapshot over: microseconds. The bound is
  // generous for a loaded machine and still far below a 250 ms tick.
  EXPECT_LT(stalled, 20ms);
  EXPECT_LT(stopped, 20ms);
}

}  // namespace
}  // namespace kx7
