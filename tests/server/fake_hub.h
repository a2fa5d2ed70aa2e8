// A TerminalHub of fixed snapshots for the tests of the API: it records the
// keys it is handed and answers with a verdict the test sets.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/terminal_hub.h"

namespace kx7::test {

// One call of FakeHub::Key, with its arguments copied as they came, so a test can check them after
// the request is gone.
struct HandedKey {
  std::string terminal;
  KeyAction action;
  std::string key;
  KeyOrigin origin;
};

class FakeHub final : public TerminalHub {
 public:
  // Names are not checked for duplicates: with two of one name, Names lists both and Snapshot
  // finds the first.
  void Add(TerminalSnapshot snapshot) {
    snapshots_.push_back(std::make_shared<TerminalSnapshot>(std::move(snapshot)));
  }
  std::vector<std::string> Names() const override {
    std::vector<std::string> names;
    for (const auto& snapshot : snapshots_) names.push_back(snapshot->name);
    return names;
  }
  // Null for a name that was not added. The caller shares the stored snapshot and sees it as
  // const.
  std::shared_ptr<const TerminalSnapshot> Snapshot(const std::string& name) const override {
    for (const auto& snapshot : snapshots_) {
      if (snapshot->name == name) return snapshot;
    }
    return nullptr;
  }
  // The listener is dropped, so no event ever reaches it; the caller still gets a subscription to
  // hold.
  std::unique_ptr<Subscription> Subscribe(Listener /*listener*/) override {
    return std::make_unique<Subscription>();
  }
  // The key is recorded whatever the verdict, and neither the terminal nor the key's name is
  // checked. A test of refusals therefore finds the refused key in Keys as well.
  KeyVerdict Key(const std::string& terminal, KeyAction action, const std::string& key,
                 const KeyOrigin& origin) override {
    std::lock_guard lock(mutex_);
    keys_.push_back({terminal, action, key, origin});
    return verdict_;
  }
  void SetVerdict(KeyVerdict verdict) { verdict_ = verdict; }
  std::vector<HandedKey> Keys() const {
    std::lock_guard lock(mutex_);
    return keys_;
  }

 private:
  std::vector<std::shared_ptr<TerminalSnapshot>> snapshots_;
  // Mutable so that the const Keys can lock it while it copies the list.
  mutable std::mutex mutex_;
  std::vector<HandedKey> keys_;
  KeyVerdict verdict_ = KeyVerdict::ACCEPTED;
};

inline TerminalSnapshot SampleSnapshot(const std::string& name) {
  TerminalSnapshot snapshot;
  snapshot.name = name;
  snapshot.device = "rfc2217://192.0.2.5:2001";
  snapshot.state = "connected";
  snapshot.connected = true;
  snapshot.rate = 9600;
  snapshot.station = 2;
  // These texts repeat the device, station, rate and images per second set in the fields; change
  // both together.
  snapshot.status_lines = {"COM1 = rfc2217://192.0.2.5:2001, station 2", "connected at 9600 baud",
                           "5.5 images/s, 0 retransmissions, 0 time-outs, 0 CRC errors"};
  snapshot.tone = "good";
  snapshot.green = LampState::BLINK;
  // Four rows of 16 characters. The degree sign takes two bytes in UTF-8, so the second row is 17
  // bytes long.
  snapshot.lines = {" PROCESS    1/4 ", "Temp    62.1 °C ", "Press  1003 mbar", "Count 000003 RUN"};
  snapshot.background = 0xFF94CD00U;
  snapshot.counters.images = 12;
  snapshot.counters.images_per_second = 5.5;
  return snapshot;
}

}  // namespace kx7::test
