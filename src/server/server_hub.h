// The server's terminals: the one TerminalHub of kx7-server.
//
// Models the set of terminals the configuration names, each with its own
// core (settings folder, port opener, clock, worker thread), and the one hub
// thread that runs the 250 ms tick of all of them, takes each changed
// controller image between ticks at once, and tells the listeners what
// changed. Keys from the HTTP API, the WebSocket sessions and MQTT wait in a
// short queue per terminal and go to the terminal one every other tick (a
// key, then a tick without one, so the terminal's key mailbox has let the
// key go before the next is stored, as between a person's two presses); so
// a burst of keys is neither lost nor reordered. A reload (Apply) starts
// the added terminals, stops the removed ones, restarts the changed ones and
// leaves the others alone: their line stays up.
//
// It decides nothing about who may press keys (the caller checked the token
// and the rate limit); it writes the audit line of every key it takes.
//
// Threading: every member from any thread. Apply, Start and Stop take the
// terminals' lock, which the hub thread holds for a tick; listeners are
// called on the hub thread with no terminal lock held, one event at a time;
// a listener must not subscribe or unsubscribe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/audit_log.h"
#include "server/server_terminal.h"
#include "server/terminal_hub.h"

namespace kx7 {

using TerminalMaker = std::function<std::unique_ptr<ServerTerminal>(const TerminalConfig&)>;

// How long the hub waits between two ticks.
inline constexpr int HUB_TICK_MS = 250;
// Keys waiting for one terminal; one more is refused (too fast).
inline constexpr std::size_t HUB_KEY_QUEUE = 32;

struct ReloadSummary {
  std::vector<std::string> added, removed, restarted, unchanged;
  std::vector<std::string> failures;  // terminals that did not start, and why
};

class ServerHub final : public TerminalHub {
 public:
  ServerHub(TerminalMaker make, AuditLog& audit);
  ~ServerHub() override;
  ServerHub(const ServerHub&) = delete;
  ServerHub& operator=(const ServerHub&) = delete;

  // Makes the set of terminals `wanted` (in that order) the running one.
  ReloadSummary Apply(const std::vector<TerminalConfig>& wanted);
  // Starts the hub thread (ticks and images). Tests may instead drive the
  // hub with TickOnce and TakeImages.
  void Start();
  // Ends the hub thread and stops every terminal; safe to call twice.
  void Stop();

  // One tick of every terminal, and the events it gives.
  void TickOnce();
  // The changed images since the last call, one event per terminal.
  void TakeImages();

  [[nodiscard]] std::vector<std::string> Names() const override;
  [[nodiscard]] std::shared_ptr<const TerminalSnapshot> Snapshot(
      const std::string& name) const override;
  [[nodiscard]] std::unique_ptr<Subscription> Subscribe(Listener listener) override;
  KeyVerdict Key(const std::string& terminal, KeyAction action, const std::string& key,
                 const KeyOrigin& origin) override;

  struct Entry;

 private:
  class ListenerHandle;
  void Run();
  void Refresh(Entry& entry, std::uint32_t extra_changes, std::vector<HubEvent>& events);
  void Publish(const std::vector<HubEvent>& events);
  void Unsubscribe(std::uint64_t id);

  TerminalMaker make_;
  AuditLog& audit_;

  // The terminals and their parts; the hub thread holds it for a tick.
  std::mutex terminals_mutex_;
  std::vector<std::shared_ptr<Entry>> terminals_;  // under both locks to change

  // What the readers see: names, snapshots, key queues.
  mutable std::mutex state_mutex_;
  std::vector<std::shared_ptr<Entry>> published_;

  std::mutex listeners_mutex_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_listener_ = 1;

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool images_waiting_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kx7
