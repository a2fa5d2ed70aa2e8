// A hub for the MQTT publisher's tests: terminals the test sets by hand,
// changes told to the listeners on the test's thread (which plays the hub's
// thread), and every key recorded with its origin.
//
// Threading: any thread; listeners are called outside the hub's lock.
#pragma once

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/terminal_hub.h"

namespace kx7::test {

struct RecordedKey {
  std::string terminal;
  KeyAction action = KeyAction::CLICK;
  std::string key;
  KeyOrigin origin;
};

// A connected terminal showing `line0` on its first line.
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

class FakeHub final : public TerminalHub {
 public:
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
    if (terminals_.count(terminal) == 0) return KeyVerdict::NO_SUCH_TERMINAL;
    static const std::vector<std::string> KNOWN = {
        "LEFT", "RIGHT", "UP", "DOWN", "OK", "ESC", "DEL", "ALT", "STAR", "ALT+DEL", "ESC+ALT"};
    if (std::find(KNOWN.begin(), KNOWN.end(), key) == KNOWN.end()) return KeyVerdict::BAD_KEY;
    keys_.push_back({terminal, action, key, origin});
    return KeyVerdict::ACCEPTED;
  }

  // Sets a terminal (new or changed) and tells the listeners; returns how
  // long the listeners took, as the hub's thread would wait for them.
  std::chrono::nanoseconds Set(TerminalSnapshot snapshot, std::uint32_t changes) {
    std::vector<std::shared_ptr<Listener>> listeners;
    HubEvent event;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      snapshot.revision = ++revision_;
      if (terminals_.count(snapshot.name) == 0) {
        order_.push_back(snapshot.name);
        changes |= HUB_ADDED;
      }
      auto shared = std::make_shared<const TerminalSnapshot>(std::move(snapshot));
      terminals_[shared->name] = shared;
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

  std::vector<RecordedKey> Keys() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return keys_;
  }

  std::size_t ListenerCount() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return listeners_.size();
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
  std::vector<RecordedKey> keys_;
  std::uint64_t revision_ = 0;
};

}  // namespace kx7::test
