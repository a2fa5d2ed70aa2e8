// A plain MQTT client for the publisher's tests, in the role of a dashboard
// or a SCADA system on the broker: it subscribes, keeps every message with
// its arrival time, waits for one, and publishes keys.
//
// libmosquitto with its own network thread (loop_start), MQTT 5.
// Threading: any thread; the messages are kept under a lock.
#pragma once

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/mqtt_publisher.h"

namespace kx7::test {

struct ReceivedMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
  std::chrono::steady_clock::time_point at;
};

struct ClientOptions {
  std::string user;
  std::string password;
  std::string ca_file;  // TLS to the broker when set
};

class MqttTestClient {
 public:
  explicit MqttTestClient(const std::string& id) {
    mosq_ = mosquitto_new(id.c_str(), true, this);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(mosq_, [](mosquitto*, void* obj, int rc) {
      auto& self = *static_cast<MqttTestClient*>(obj);
      std::lock_guard<std::mutex> hold(self.mutex_);
      self.connect_rc_ = rc;
      self.changed_.notify_all();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* obj, const mosquitto_message* m) {
      auto& self = *static_cast<MqttTestClient*>(obj);
      std::lock_guard<std::mutex> hold(self.mutex_);
      self.messages_.push_back({m->topic,
                                std::string(static_cast<const char*>(m->payload),
                                            static_cast<std::size_t>(m->payloadlen)),
                                m->retain, std::chrono::steady_clock::now()});
      self.changed_.notify_all();
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* obj, int, int, const int*) {
      auto& self = *static_cast<MqttTestClient*>(obj);
      std::lock_guard<std::mutex> hold(self.mutex_);
      ++self.subscriptions_;
      self.changed_.notify_all();
    });
  }
  ~MqttTestClient() {
    // The network thread ends by itself once the disconnect is out; forcing
    // it (pthread_cancel) could leave libmosquitto's locks held.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  MqttTestClient(const MqttTestClient&) = delete;
  MqttTestClient& operator=(const MqttTestClient&) = delete;

  // Connects and waits for the broker's answer: true when it took us.
  bool Connect(std::uint16_t port, const ClientOptions& options = {}) {
    if (!options.user.empty()) {
      mosquitto_username_pw_set(mosq_, options.user.c_str(), options.password.c_str());
    }
    if (!options.ca_file.empty()) {
      mosquitto_tls_set(mosq_, options.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    }
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    mosquitto_loop_start(mosq_);
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return connect_rc_.has_value(); });
    return connect_rc_ == 0;
  }

  // Subscribes (QoS 1) and waits for the broker's answer.
  bool Subscribe(const std::string& pattern) {
    int before = 0;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      before = subscriptions_;
    }
    if (mosquitto_subscribe(mosq_, nullptr, pattern.c_str(), 1) != MOSQ_ERR_SUCCESS) return false;
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(10),
                             [&] { return subscriptions_ > before; });
  }

  bool Publish(const std::string& topic, const std::string& payload, bool retain = false) {
    return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
  }

  // The first message from `from` on that satisfies `match`, waiting up to
  // `timeout`.
  std::optional<ReceivedMessage> WaitFor(
      const std::function<bool(const ReceivedMessage&)>& match,
      std::chrono::milliseconds timeout = std::chrono::seconds(10), std::size_t from = 0) {
    std::unique_lock<std::mutex> hold(mutex_);
    std::optional<ReceivedMessage> found;
    // Each message is looked at once, however many come while waiting.
    std::size_t next = from;
    changed_.wait_for(hold, timeout, [&] {
      for (; next < messages_.size(); ++next) {
        if (match(messages_[next])) {
          found = messages_[next];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  std::optional<ReceivedMessage> WaitForTopic(
      const std::string& topic, std::chrono::milliseconds timeout = std::chrono::seconds(10),
      std::size_t from = 0) {
    return WaitFor([&](const ReceivedMessage& m) { return m.topic == topic; }, timeout, from);
  }

  std::vector<ReceivedMessage> Messages() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_.size();
  }

 private:
  const MqttLibrary library_;  // first: outlives the client below
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> connect_rc_;
  int subscriptions_ = 0;
  std::vector<ReceivedMessage> messages_;
};

}  // namespace kx7::test
