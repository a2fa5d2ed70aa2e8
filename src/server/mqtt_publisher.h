// kx7-server's link to an MQTT broker: every terminal's state published as
// retained messages, the server's online status with the broker's last will,
// and keys taken from the broker for the terminals the configuration names.
//
// Models the connection and its life: connecting (TCP or TLS, user and
// password), the session (QoS 1; on every new session all retained topics
// are published again, so no subscriber keeps a stale picture), losing the
// broker (retried with back-off from 1 s to 30 s, said once per change of
// reason on standard error) and stopping (offline published, then a clean
// disconnect; a server that dies leaves the will, offline, to the broker).
// What to publish and when is the outbox's (mqtt_outbox.h), what a key must
// pass the key gate's (mqtt_keys.h).
//
// Nothing in the server waits on the broker: the hub's listener only hands
// the latest snapshot to the outbox under a short lock and wakes the
// publisher's own thread, which alone talks to libmosquitto (its socket in a
// poll loop of ours). At most MAX_UNACKNOWLEDGED messages are on their way
// unacknowledged; a broker that is slow, stalled or away holds back the
// outbox, which keeps one snapshot per terminal, never a queue.
//
// Threading: Start, Stop and the destructor on one thread (the composition
// root's); Stats from any thread; the listener on the hub's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/report.h"
#include "base/result.h"
#include "port/clock.h"
#include "server/mqtt_config.h"
#include "server/terminal_hub.h"

namespace kx7 {

inline constexpr std::size_t MAX_UNACKNOWLEDGED = 1000;

// libmosquitto set up for as long as one of these lives: the first sets it
// up (mosquitto_lib_init, not thread-safe, so behind a lock), the last tears
// it down (mosquitto_lib_cleanup frees what its TLS connections left for
// the process). Every publisher holds one; so does whatever else in the
// process makes libmosquitto clients (a test's subscriber), and a program
// that replaces its publisher keeps one across the change.
class MqttLibrary {
 public:
  MqttLibrary();
  ~MqttLibrary();
  MqttLibrary(const MqttLibrary&) = delete;
  MqttLibrary& operator=(const MqttLibrary&) = delete;
};

struct MqttPublisherStats {
  bool connected = false;          // a session with the broker is up
  std::uint64_t sessions = 0;      // sessions so far
  std::uint64_t published = 0;     // messages handed to the broker
  std::uint64_t acknowledged = 0;  // of them, acknowledged (QoS 1)
  std::uint64_t keys_accepted = 0;
  std::uint64_t keys_dropped = 0;
};

class MqttPublisher {
 public:
  // `unix_clock`: Unix time in milliseconds (WallClock; a fake in tests),
  // for the keys' age and the pacing of counters and status texts;
  // `reporter`: where what goes wrong with the broker, and each key dropped,
  // is said.
  MqttPublisher(TerminalHub& hub, MqttSettings settings, Clock& unix_clock, Reporter reporter = {});
  ~MqttPublisher();
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  // Subscribes to the hub and starts the publisher's thread, which connects
  // in the background. No error, or what cannot be set up at all (the TLS
  // files); a broker that is not there yet is no error: it is retried.
  Outcome Start();
  // Publishes offline, disconnects (waiting at most about 2 s for the broker)
  // and ends the thread. Safe to call twice.
  void Stop();

  [[nodiscard]] MqttPublisherStats Stats() const;

 private:
  class Session;
  std::unique_ptr<Session> session_;
};

}  // namespace kx7
