// kx7-server itself with an mqtt: section, against virtual controllers on
// pseudo-terminals and a real mosquitto: the terminals' pictures on the
// broker, a key from the broker through to the audit line, the last will
// when the process is killed, a line that keeps its pace while the broker is
// stalled or gone, reloads of the section, and a bad section refused with
// its line.
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_server.h"
#include "server/mqtt_schemas.h"
#include "server/mqtt_test_client.h"
#include "server/server_client.h"
#include "support/mosquitto_broker.h"

namespace kx7 {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::ReceivedMessage;

class MqttServerTest : public ::testing::Test {
 protected:
  void StartControllers(int count) {
    for (int index = 0; index < count; ++index) {
      auto controller = std::make_unique<ControllerServer>();
      const Outcome started = controller->Start(ControllerOptions{});
      ASSERT_TRUE(started.ok()) << started.text;
      controllers_.push_back(std::move(controller));
    }
  }
  void TearDown() override {
    server_.Stop();
    for (auto& controller : controllers_) controller->Stop();
  }

  // The configuration: one terminal per controller (demo-1, ...) and `mqtt`
  // as the section's lines.
  std::string WriteConfig(const std::string& mqtt) {
    std::string text = "state-dir: " + folder_.File("state") + "\nterminals:\n";
    for (std::size_t index = 0; index < controllers_.size(); ++index) {
      text += "  - {name: demo-" + std::to_string(index + 1) +
              ", device: " + controllers_[index]->SlavePath() + ", rate: 9600}\n";
    }
    text += "mqtt:\n" + mqtt;
    const std::string path = folder_.File("server.yaml");
    test::WriteFileText(path, text);
    return path;
  }
  std::string MqttSection(const std::string& more = "") const {
    return "  broker: mqtt://127.0.0.1:" + std::to_string(broker_.Port()) +
           "\n  client-id: kx7-e2e\n  prefix: kx7/e2e\n  keep-alive: 5\n" + more;
  }

  std::unique_ptr<test::MqttTestClient> Watch(const std::string& pattern = "kx7/e2e/#") {
    auto client =
        std::make_unique<test::MqttTestClient>("e2e-watcher-" + std::to_string(++clients_));
    EXPECT_TRUE(client->Connect(broker_.Port()));
    EXPECT_TRUE(client->Subscribe(pattern));
    return client;
  }

  // Images the terminal mirrored in `span`, read from the server's API.
  std::uint64_t ImagesIn(const std::string& terminal, std::chrono::milliseconds span) {
    const auto images = [&] {
      const test::HttpResult answer =
          test::HttpGet(server_.Port(), "/api/v1/terminals/" + terminal);
      return answer.Json()["counters"]["images"].get<std::uint64_t>();
    };
    const std::uint64_t before = images();
    std::this_thread::sleep_for(span);
    return images() - before;
  }

  test::ScratchFolder folder_;
  test::MosquittoBroker broker_;
  test::ServerProcess server_;
  std::vector<std::unique_ptr<ControllerServer>> controllers_;
  int clients_ = 0;
};

std::string Dump(const test::MqttTestClient& client) {
  std::string text;
  for (const auto& m : client.Messages()) text += m.topic + " " + m.payload.substr(0, 120) + "\n";
  return text;
}

bool DisplayHasText(const ReceivedMessage& m) {
  if (!m.topic.ends_with("/display") || m.payload.empty()) return false;
  const json display = json::parse(m.payload);  // kept: the loop reads into it
  for (const auto& line : display["lines"]) {
    if (line.get<std::string>().find_first_not_of(' ') != std::string::npos) return true;
  }
  return false;
}

TEST_F(MqttServerTest, PublishesTheTerminalsTakesAKeyAndLeavesItsWillWhenKilled) {
  ASSERT_EQ(broker_.Start(), "");
  StartControllers(2);
  auto watcher = Watch();
  const std::string config = WriteConfig(MqttSection("  keys: [demo-1]\n"));
  ASSERT_TRUE(server_.Start({"--config", config}, folder_.File("server.log"))) << server_.Log();

  const auto online = watcher->WaitFor([](const ReceivedMessage& m) {
    return m.topic == "kx7/e2e/status" && json::parse(m.payload)["status"] == "online";
  });
  ASSERT_TRUE(online) << server_.Log();
  EXPECT_EQ(json::parse(online->payload)["terminals"], json({"demo-1", "demo-2"}));
  // The demo program's page, as the terminal mirrors it.
  for (const std::string terminal : {"demo-1", "demo-2"}) {
    EXPECT_TRUE(watcher->WaitFor(
        [&](const ReceivedMessage& m) {
          return m.topic == "kx7/e2e/" + terminal + "/display" && DisplayHasText(m);
        },
        30s))
        << terminal << "\n"
        << server_.Log() << Dump(*watcher);
    EXPECT_TRUE(watcher->WaitFor(
        [&](const ReceivedMessage& m) {
          return m.topic == "kx7/e2e/" + terminal + "/state" &&
                 json::parse(m.payload)["state"] == "connected";
        },
        30s));
  }

  // A key from the broker reaches the terminal and the audit log.
  const auto sent = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  ASSERT_TRUE(watcher->Publish("kx7/e2e/demo-1/keys/press",
                               json({{"key", "DOWN"}, {"id", "e2e-1"}, {"sent", sent}}).dump()));
  const auto answer = watcher->WaitForTopic("kx7/e2e/demo-1/keys/result");
  ASSERT_TRUE(answer) << server_.Log();
  EXPECT_EQ(json::parse(answer->payload)["ok"], true) << answer->payload;
  EXPECT_TRUE(test::WaitUntil([&] {
    return server_.Log().find("client=kx7-e2e@mqtt://127.0.0.1:" + std::to_string(broker_.Port()) +
                              "#e2e-1 via=mqtt") != std::string::npos;
  })) << server_.Log();
  // demo-2 takes no keys from the broker.
  ASSERT_TRUE(watcher->Publish("kx7/e2e/demo-2/keys/press",
                               json({{"key", "DOWN"}, {"id", "e2e-2"}, {"sent", sent}}).dump()));
  const auto refused = watcher->WaitForTopic("kx7/e2e/demo-2/keys/result");
  ASSERT_TRUE(refused);
  EXPECT_EQ(json::parse(refused->payload)["code"], "not_allowed");

  // Everything the server published fits the documented schemas.
  for (const auto& message : watcher->Messages()) {
    if (message.payload.empty()) continue;
    EXPECT_EQ(test::CheckMqttPayload(message.topic, message.payload), "") << message.payload;
  }

  const std::size_t mark = watcher->Count();
  server_.Signal(SIGKILL);
  const auto offline = watcher->WaitFor(
      [](const ReceivedMessage& m) {
        return m.topic == "kx7/e2e/status" && json::parse(m.payload)["status"] == "offline";
      },
      10s, mark);
  EXPECT_TRUE(offline) << "the broker's last will";
}

TEST_F(MqttServerTest, TheLineKeepsItsPaceWhileTheBrokerIsStalledOrGone) {
  ASSERT_EQ(broker_.Start(), "");
  StartControllers(1);
  ASSERT_TRUE(server_.Start({"--config", WriteConfig(MqttSection())}, folder_.File("server.log")))
      << server_.Log();
  auto watcher = Watch();
  ASSERT_TRUE(watcher->WaitFor(DisplayHasText, 30s)) << server_.Log();
  ASSERT_TRUE(test::WaitUntil([&] { return ImagesIn("demo-1", 500ms) > 0; }));
  const std::uint64_t normal = ImagesIn("demo-1", 3s);
  ASSERT_GT(normal, 5U);

  broker_.Pause();
  const std::uint64_t stalled = ImagesIn("demo-1", 3s);
  broker_.Resume();
  broker_.Stop();
  const std::uint64_t gone = ImagesIn("demo-1", 3s);
  ASSERT_EQ(broker_.Restart(), "");
  // The images per 3 s stay what they were (one or two either way: where
  // the window falls).
  EXPECT_GE(stalled + 2, normal * 9 / 10) << "normal " << normal;
  EXPECT_GE(gone + 2, normal * 9 / 10) << "normal " << normal;
  // Back: the picture is on the broker again (published anew, the restarted
  // broker kept nothing), for a subscriber that comes after.
  auto live = Watch();
  ASSERT_TRUE(live->WaitFor(DisplayHasText, 20s)) << server_.Log();
  auto late = Watch();
  EXPECT_TRUE(
      late->WaitFor([](const ReceivedMessage& m) { return m.retained && DisplayHasText(m); }, 20s))
      << server_.Log();
}

TEST_F(MqttServerTest, AReloadThatChangesTheSectionMovesThePublisher) {
  ASSERT_EQ(broker_.Start(), "");
  StartControllers(1);
  auto watcher = Watch("kx7/#");
  const std::string config = WriteConfig(MqttSection());
  ASSERT_TRUE(server_.Start({"--config", config}, folder_.File("server.log"))) << server_.Log();
  const auto status_of = [](const std::string& prefix, const std::string& status) {
    return [=](const ReceivedMessage& m) {
      return m.topic == prefix + "/status" && !m.payload.empty() &&
             json::parse(m.payload)["status"] == status;
    };
  };
  ASSERT_TRUE(watcher->WaitFor(status_of("kx7/e2e", "online"))) << server_.Log();
  // The same section again: the publisher is left alone (no offline).
  server_.Signal(SIGHUP);
  ASSERT_TRUE(test::WaitUntil([&] { return server_.Log().find("reloaded") != std::string::npos; }));
  EXPECT_FALSE(watcher->WaitFor(status_of("kx7/e2e", "offline"), 300ms));
  // Another prefix: the old one says offline, the new one has the picture.
  WriteConfig(MqttSection().replace(MqttSection().find("kx7/e2e"), 7, "kx7/moved"));
  server_.Signal(SIGHUP);
  EXPECT_TRUE(watcher->WaitFor(status_of("kx7/e2e", "offline"))) << server_.Log();
  EXPECT_TRUE(watcher->WaitFor(status_of("kx7/moved", "online"))) << server_.Log();
  EXPECT_TRUE(watcher->WaitFor(
      [](const ReceivedMessage& m) { return m.topic == "kx7/moved/demo-1/display"; }));
  // A reload whose section does not hold keeps the running publisher.
  WriteConfig(MqttSection() + "  colour: red\n");
  const std::size_t mark = watcher->Count();
  server_.Signal(SIGHUP);
  EXPECT_TRUE(test::WaitUntil([&] {
    return server_.Log().find("unknown key \"colour\"") != std::string::npos;
  })) << server_.Log();
  EXPECT_FALSE(watcher->WaitFor(status_of("kx7/moved", "offline"), 300ms, mark));
}

TEST_F(MqttServerTest, ABadSectionIsRefusedWithItsLineBeforeAnythingStarts) {
  StartControllers(1);
  const std::string password = folder_.File("mqtt.password");
  test::WriteFileText(password, "broker-secret\n", 0644);
  const std::string config =
      WriteConfig("  broker: mqtt://127.0.0.1:1883\n  user: kx7\n  password-file: mqtt.password\n");
  EXPECT_EQ(server_.RunToEnd({"--config", config}, folder_.File("server.log")), 2);
  const std::string log = server_.Log();
  // terminals: takes lines 2 and 3, mqtt: 4, its entries 5 to 7.
  EXPECT_NE(log.find(config + ":7: mqtt: password-file: the password file " + password +
                     " may be read by others (mode 0644); make it private: chmod 600"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("broker-secret"), std::string::npos);
  EXPECT_EQ(log.find("serving"), std::string::npos);
}

}  // namespace
}  // namespace kx7
