// A TerminalHub for the server's tests: terminals the test adds or changes
// by hand, changes told to the listeners on the test's thread (which plays
// the hub's thread), and every key it is handed recorded with its origin.
//
// Keys: by default a key is taken when the terminal exists and the name is
// one of the script names (any case), as the real hub does; SetVerdict()
// makes every key get that verdict instead (and be recorded), for the tests
// of how a verdict is answered.
//
// Threading: any thread; listeners are called outside the hub's lock.
#pragma once

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/terminal_hub.h"

namespace kx7::test {

struct HandedKey {
  std::string terminal;
  KeyAction action = KeyAction::CLICK;
  std::string key;
  KeyOrigin origin;
};

class FakeHub final : public TerminalHub {
 public:
  // A terminal there from the start: no listener is told.
  void Add(TerminalSnapshot snapshot) {
    std::lock_guard<std::mutex> hold(mutex_);
    Store(std::move(snapshot));
  }

  std::vector<std::string> Names() const override {
    std::lock_guard<std::mutex> hold(mutex_);
    return order_;
  }

  std::shared_ptr<const TerminalSnapshot> Snapshot(const std::string& name) const override {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto found = terminals_.find(name);
    return found == terminals_.end() ? nullptr : found->second;
  }

  std::unique_ptr<Subscription> Subscribe(Listener listener) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto shared = std::make_shared<Listener>(std::move(listener));
    listeners_.push_back(shared);
    return std::make_unique<Handle>(*this, shared);
  }

  KeyVerdict Key(const std::string& terminal, KeyAction action, const std::string& key,
                 const KeyOrigin& origin) override {
    std::lock_guard<std::mutex> hold(mutex_);
    KeyVerdict verdict = KeyVerdict::ACCEPTED;
    if (verdict_) {
      verdict = *verdict_;
    } else if (terminals_.count(terminal) == 0) {
      return KeyVerdict::NO_SUCH_TERMINAL;
    } else if (!KnownKey(key)) {
      return KeyVerdict::BAD_KEY;
    }
    keys_.push_back({terminal, action, key, origin});
    return verdict;
  }

  void SetVerdict(KeyVerdict verdict) {
    std::lock_guard<std::mutex> hold(mutex_);
    verdict_ = verdict;
  }

  // Sets a terminal (new or changed) and tells the listeners; returns how
  // long the listeners took, as the hub's thread would wait for them.
  std::chrono::nanoseconds Set(TerminalSnapshot snapshot, std::uint32_t changes) {
    std::vector<std::shared_ptr<Listener>> listeners;
    HubEvent event;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (terminals_.count(snapshot.name) == 0) changes |= HUB_ADDED;
      auto shared = Store(std::move(snapshot));
      event = {shared->name, changes, shared};
      listeners = listeners_;
    }
    return Tell(listeners, event);
  }

  void Remove(const std::string& name) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      terminals_.erase(name);
      order_.erase(std::remove(order_.begin(), order_.end(), name), order_.end());
      listeners = listeners_;
    }
    Tell(listeners, {name, HUB_REMOVED, nullptr});
  }

  std::vector<HandedKey> Keys() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return keys_;
  }

 private:
  class Handle final : public Subscription {
   public:
    Handle(FakeHub& hub, std::shared_ptr<Listener> listener)
        : hub_(hub), listener_(std::move(listener)) {}
    ~Handle() override {
      std::lock_guard<std::mutex> hold(hub_.mutex_);
      auto& all = hub_.listeners_;
      all.erase(std::remove(all.begin(), all.end(), listener_), all.end());
    }

   private:
    FakeHub& hub_;
    std::shared_ptr<Listener> listener_;
  };

  static bool KnownKey(std::string key) {
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static const std::vector<std::string> KNOWN = {
        "LEFT", "RIGHT", "UP", "DOWN", "OK", "ESC", "DEL", "ALT", "STAR", "ALT+DEL", "ESC+ALT"};
    return std::find(KNOWN.begin(), KNOWN.end(), key) != KNOWN.end();
  }

  // Under the lock.
  std::shared_ptr<const TerminalSnapshot> Store(TerminalSnapshot snapshot) {
    snapshot.revision = ++revision_;
    if (terminals_.count(snapshot.name) == 0) order_.push_back(snapshot.name);
    auto shared = std::make_shared<const TerminalSnapshot>(std::move(snapshot));
    terminals_[shared->name] = shared;
    return shared;
  }

  static std::chrono::nanoseconds Tell(const std::vector<std::shared_ptr<Listener>>& listeners,
                                       const HubEvent& event) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& listener : listeners) (*listener)(event);
    return std::chrono::steady_clock::now() - start;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const TerminalSnapshot>> terminals_;
  std::vector<std::string> order_;
  std::vector<std::shared_ptr<Listener>> listeners_;
  std::vector<HandedKey> keys_;
  std::optional<KeyVerdict> verdict_;
  std::uint64_t revision_ = 0;
};

// A connected terminal showing `line0` on its first line (the MQTT tests).
inline TerminalSnapshot MakeSnapshot(const std::string& name, const std::string& line0 = "READY") {
  TerminalSnapshot snapshot;
  snapshot.name = name;
  snapshot.device = "/dev/ttyUSB0";
  snapshot.state = "connected";
  snapshot.connected = true;
  snapshot.rate = 9600;
  snapshot.status_lines = {"COM1 = /dev/ttyUSB0, station 0", "connected at 9600 baud",
                           "5.5 images/s"};
  snapshot.tone = "good";
  snapshot.lines = {line0, "", "", ""};
  snapshot.green = LampState::ON;
  return snapshot;
}

inline TerminalSnapshot SampleSnapshot(const std::string& name) {
  TerminalSnapshot snapshot;
  snapshot.name = name;
  snapshot.device = "rfc2217://192.0.2.5:2001";
  snapshot.state = "connected";
  snapshot.connected = true;
  snapshot.rate = 9600;
  snapshot.station = 2;
  snapshot.status_lines = {"COM1 = rfc2217://192.0.2.5:2001, station 2", "connected at 9600 baud",
                           "5.5 images/s, 0 retransmissions, 0 time-outs, 0 CRC errors"};
  snapshot.tone = "good";
  snapshot.green = LampState::BLINK;
  snapshot.lines = {" PROCESS    1/4 ", "Temp    62.1 °C ", "Press  1003 mbar", "Count 000003 RUN"};
  snapshot.background = 0xFF94CD00U;
  snapshot.counters.images = 12;
  snapshot.counters.images_per_second = 5.5;
  return snapshot;
}

}  // namespace kx7::test
