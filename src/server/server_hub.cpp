/*
 * Runs a set of terminals on one thread, keeps the latest snapshot of each and tells listeners
 * what changed. Keys enter through Key, wait in the terminal's queue and are delivered by
 * TickOnce; images wake the thread early through TakeImages. Both paths end in Refresh, which
 * compares old and new state and collects events, and in Publish, which calls the listeners once
 * the other locks are released. terminals_mutex_ covers work on the terminals and may be held for
 * long; state_mutex_ covers snapshots, key queues and published_, and is held briefly so that
 * readers need not wait for a terminal. Where both are needed, terminals_mutex_ is taken first.
 */
#include "server/server_hub.h"

#include <algorithm>
#include <chrono>

#include "base/report.h"

namespace kx7 {

struct ServerHub::Entry {
  TerminalConfig declared;
  std::unique_ptr<ServerTerminal> terminal;
  bool started = false;
  // Under state_mutex_:
  std::shared_ptr<const TerminalSnapshot> snapshot;
  struct PendingKey {
    KeyAction action;
    std::uint8_t code;
  };
  std::deque<PendingKey> keys;
  // Counts accepted presses, not releases, and is carried over when Apply restarts the terminal,
  // so the counter does not fall back to 0.
  std::uint64_t keys_taken = 0;
  // Hub thread only:
  bool held = false;
  int quiet_ticks = 0;  // ticks to pass before the next key
  // Set by the worker's image listener, taken by the hub thread.
  std::atomic<bool> image_waiting{false};
};

// Ends the subscription when destroyed. It holds a plain reference, so the hub must outlive its
// handles.
class ServerHub::ListenerHandle final : public TerminalHub::Subscription {
 public:
  ListenerHandle(ServerHub& hub, std::uint64_t id) : hub_(hub), id_(id) {}
  ~ListenerHandle() override { hub_.Unsubscribe(id_); }

 private:
  ServerHub& hub_;
  std::uint64_t id_;
};

namespace {

// Decides what counts as a change: Refresh drops a snapshot for which this returns 0. A field
// added to TerminalSnapshot must be compared here too, or a change in it alone never reaches a
// listener.
std::uint32_t Differences(const TerminalSnapshot& before, const TerminalSnapshot& after) {
  std::uint32_t changes = 0;
  if (before.lines != after.lines || before.cursor.visible != after.cursor.visible ||
      before.cursor.line != after.cursor.line || before.cursor.column != after.cursor.column ||
      before.background != after.background || before.dots != after.dots) {
    changes |= HUB_DISPLAY;
  }
  if (before.red != after.red || before.green != after.green || before.red_lit != after.red_lit ||
      before.green_lit != after.green_lit) {
    changes |= HUB_LAMPS;
  }
  if (before.state != after.state || before.connected != after.connected ||
      before.stale != after.stale || before.status_lines != after.status_lines ||
      before.rate != after.rate || before.station != after.station || before.tone != after.tone ||
      before.device != after.device) {
    changes |= HUB_STATUS;
  }
  const HubCounters& a = before.counters;
  const HubCounters& b = after.counters;
  if (a.images_per_second != b.images_per_second || a.images != b.images ||
      a.retransmissions != b.retransmissions || a.time_outs != b.time_outs ||
      a.crc_errors != b.crc_errors || a.connections != b.connections || a.keys != b.keys) {
    changes |= HUB_COUNTERS;
  }
  return changes;
}

}  // namespace

ServerHub::ServerHub(TerminalMaker make, AuditLog& audit) : make_(std::move(make)), audit_(audit) {}

ServerHub::~ServerHub() {
  Stop();
}

// Brings the running set in line with `wanted`. An entry with equal configuration is kept running,
// one with the same name but other settings is stopped and made anew, and what is left over in
// `gone` is removed. terminals_mutex_ is held throughout, so the hub thread cannot tick a terminal
// while it is being replaced.
ReloadSummary ServerHub::Apply(const std::vector<TerminalConfig>& wanted) {
  ReloadSummary summary;
  std::vector<HubEvent> events;
  {
    std::lock_guard terminals_lock(terminals_mutex_);
    std::vector<std::shared_ptr<Entry>> next;
    std::vector<std::shared_ptr<Entry>> gone = terminals_;
    for (const TerminalConfig& declared : wanted) {
      auto old = std::find_if(gone.begin(), gone.end(), [&](const std::shared_ptr<Entry>& entry) {
        return entry->declared.name == declared.name;
      });
      if (old != gone.end() && (*old)->declared == declared) {
        next.push_back(*old);
        summary.unchanged.push_back(declared.name);
        gone.erase(old);
        continue;
      }
      std::uint64_t keys_taken = 0;
      // The old terminal stops before its successor is made, since both may use the same device.
      // Erasing it from `gone` keeps it from being reported as removed as well.
      if (old != gone.end()) {
        (*old)->terminal->Stop();
        keys_taken = (*old)->keys_taken;
        gone.erase(old);
        summary.restarted.push_back(declared.name);
      } else {
        summary.added.push_back(declared.name);
      }
      auto entry = std::make_shared<Entry>();
      entry->declared = declared;
      entry->keys_taken = keys_taken;
      entry->terminal = make_(declared);
      // A raw pointer, because the entry owns the terminal that holds this listener; a shared_ptr
      // would close a cycle and the entry would never be freed.
      Entry* raw = entry.get();
      entry->terminal->SetImageListener([this, raw] {
        // The entry's flag is set before the hub-wide one. The other way round, the hub thread
        // could wake, find no entry flagged, and leave the image until the next tick.
        raw->image_waiting.store(true, std::memory_order_release);
        {
          std::lock_guard lock(wake_mutex_);
          images_waiting_ = true;
        }
        wake_.notify_one();
      });
      // A terminal that fails to start is reported but stays in the set, so it still has a
      // snapshot and can be seen by name.
      if (const Outcome started = entry->terminal->Start(); !started.ok()) {
        summary.failures.push_back(declared.name + ": " + started.text);
      } else {
        entry->started = true;
      }
      next.push_back(entry);
    }
    for (const std::shared_ptr<Entry>& entry : gone) {
      entry->terminal->Stop();
      summary.removed.push_back(entry->declared.name);
      events.push_back({entry->declared.name, HUB_REMOVED, nullptr});
    }
    for (const std::shared_ptr<Entry>& entry : next) {
      const bool fresh = std::find(summary.unchanged.begin(), summary.unchanged.end(),
                                   entry->declared.name) == summary.unchanged.end();
      // Done before the new list is published, so a name that Names returns already has a
      // snapshot.
      if (fresh) Refresh(*entry, HUB_ADDED, events);
    }
    // Both lists hold the same entries: terminals_ for work under terminals_mutex_, published_ for
    // readers, who take only state_mutex_.
    std::lock_guard state_lock(state_mutex_);
    terminals_ = next;
    published_ = std::move(next);
  }
  Publish(events);
  return summary;
}

// A second call while the thread exists does nothing. stopping_ is cleared before the thread
// starts, or Run would return at once after an earlier Stop.
void ServerHub::Start() {
  std::lock_guard lock(wake_mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void ServerHub::Stop() {
  {
    std::lock_guard lock(wake_mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  // Joined without wake_mutex_, which the thread needs in order to see stopping_. The terminals
  // are stopped only afterwards, when the hub thread can no longer be ticking them.
  if (thread_.joinable()) thread_.join();
  std::lock_guard terminals_lock(terminals_mutex_);
  for (const std::shared_ptr<Entry>& entry : terminals_) entry->terminal->Stop();
}

// Sleeps until the next tick is due or an image or Stop wakes it. The first tick is due at once.
void ServerHub::Run() {
  using std::chrono::steady_clock;
  auto next_tick = steady_clock::now();
  for (;;) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_.wait_until(lock, next_tick, [this] { return stopping_ || images_waiting_; });
      if (stopping_) return;
      // Cleared under the lock before the work, so an image that arrives during the work sets it
      // again and the next wait returns immediately.
      images_waiting_ = false;
    }
    if (steady_clock::now() >= next_tick) {
      TickOnce();
      next_tick += std::chrono::milliseconds(HUB_TICK_MS);
      // After a stall (a suspended machine) the ticks go on from now, not
      // in a burst that catches up.
      if (next_tick < steady_clock::now()) next_tick = steady_clock::now();
    } else {
      TakeImages();
    }
  }
}

// Delivers at most one queued key to each terminal, ticks it and collects the changes.
// state_mutex_ is released before Tick, so Key and Snapshot do not wait for it.
void ServerHub::TickOnce() {
  std::vector<HubEvent> events;
  {
    std::lock_guard terminals_lock(terminals_mutex_);
    for (const std::shared_ptr<Entry>& entry : terminals_) {
      std::uint8_t key = 0;
      {
        std::lock_guard state_lock(state_mutex_);
        // The terminal's key mailbox lets a key go only at the worker's
        // fetch after the one that delivered it; a key stored before that
        // fetch would be cleared with it. So after each key (or release)
        // one tick passes without one, as between a person's two presses.
        if (entry->quiet_ticks > 0) {
          --entry->quiet_ticks;
        } else if (!entry->keys.empty()) {
          const Entry::PendingKey pending = entry->keys.front();
          entry->keys.pop_front();
          // Two queued keys therefore go out at ticks n and n + 2, and a full queue needs about
          // two ticks per entry to drain.
          entry->quiet_ticks = 1;
          if (pending.action == KeyAction::RELEASE) {
            entry->held = false;
            entry->terminal->SetKeyHeld(false);
          } else {
            key = pending.code;
            const bool hold = pending.action == KeyAction::PRESS;
            // SetKeyHeld is called only when the state changes. A key that is not a PRESS, coming
            // after one that is still held, lets go of it before its own code is delivered.
            if (hold != entry->held) {
              entry->held = hold;
              entry->terminal->SetKeyHeld(hold);
            }
          }
        }
      }
      // Cleared before Tick, so an image arriving during the call raises the flag again instead of
      // being lost.
      entry->image_waiting.store(false, std::memory_order_relaxed);
      entry->terminal->Tick(key);
      Refresh(*entry, 0, events);
    }
  }
  Publish(events);
}

void ServerHub::TakeImages() {
  std::vector<HubEvent> events;
  {
    std::lock_guard terminals_lock(terminals_mutex_);
    for (const std::shared_ptr<Entry>& entry : terminals_) {
      // The exchange takes the flag before the image is fetched, so a later image raises it anew;
      // terminals without a new image are passed over.
      if (!entry->image_waiting.exchange(false, std::memory_order_acq_rel)) continue;
      entry->terminal->TakeImage();
      Refresh(*entry, 0, events);
    }
  }
  Publish(events);
}

// Caller holds terminals_mutex_.
void ServerHub::Refresh(Entry& entry, std::uint32_t extra_changes, std::vector<HubEvent>& events) {
  // The state lock may be dropped between this read and the store below, because snapshots are
  // replaced only by holders of terminals_mutex_.
  std::shared_ptr<const TerminalSnapshot> before;
  std::uint64_t keys_taken = 0;
  {
    std::lock_guard state_lock(state_mutex_);
    before = entry.snapshot;
    keys_taken = entry.keys_taken;
  }
  auto after = std::make_shared<TerminalSnapshot>();
  after->name = entry.declared.name;
  entry.terminal->Fill(*after);
  after->counters.keys = keys_taken;
  std::uint32_t changes = extra_changes;
  if (before) {
    changes |= Differences(*before, *after);
    // Revisions continue from the previous snapshot: from revision 7 and display revision 3, a
    // change of lamps alone gives 8 and 3. A new or restarted terminal has no previous snapshot,
    // so its count begins afresh.
    after->revision = before->revision;
    after->display_revision = before->display_revision;
  } else {
    changes |= HUB_DISPLAY | HUB_LAMPS | HUB_STATUS | HUB_COUNTERS;
  }
  // Without a change the old snapshot stays in place and no event is sent.
  if (changes == 0) return;
  after->revision += 1;
  if ((changes & HUB_DISPLAY) != 0) after->display_revision += 1;
  std::shared_ptr<const TerminalSnapshot> published = std::move(after);
  {
    std::lock_guard state_lock(state_mutex_);
    entry.snapshot = published;
  }
  events.push_back({entry.declared.name, changes, std::move(published)});
}

// Listeners run on the calling thread: the hub's, or that of whoever called Apply. They are called
// under listeners_mutex_, so they must be quick and must not subscribe or end a subscription from
// inside the call.
void ServerHub::Publish(const std::vector<HubEvent>& events) {
  if (events.empty()) return;
  std::lock_guard lock(listeners_mutex_);
  for (const HubEvent& event : events) {
    for (const auto& [id, listener] : listeners_) listener(event);
  }
}

std::vector<std::string> ServerHub::Names() const {
  std::lock_guard lock(state_mutex_);
  std::vector<std::string> names;
  names.reserve(published_.size());
  for (const std::shared_ptr<Entry>& entry : published_) names.push_back(entry->declared.name);
  return names;
}

// The snapshot is const and shared: a caller may keep it as long as it likes, and later changes
// put a new object in its place. An unknown name gives null.
std::shared_ptr<const TerminalSnapshot> ServerHub::Snapshot(const std::string& name) const {
  std::lock_guard lock(state_mutex_);
  for (const std::shared_ptr<Entry>& entry : published_) {
    if (entry->declared.name == name) return entry->snapshot;
  }
  return nullptr;
}

std::unique_ptr<TerminalHub::Subscription> ServerHub::Subscribe(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const std::uint64_t id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return std::make_unique<ListenerHandle>(*this, id);
}

// Waits for a Publish in progress, so once it returns the listener is not called again.
void ServerHub::Unsubscribe(std::uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

// ACCEPTED means queued, not yet delivered to the terminal. The key name is checked before the
// terminal, so a wrong key on an unknown terminal gives BAD_KEY; a release ignores `key`.
KeyVerdict ServerHub::Key(const std::string& terminal, KeyAction action, const std::string& key,
                          const KeyOrigin& origin) {
  std::uint8_t code = 0;
  if (action != KeyAction::RELEASE) {
    const std::optional<std::uint8_t> known = ServerKeyCode(key);
    if (!known) return KeyVerdict::BAD_KEY;
    code = *known;
  }
  {
    std::lock_guard lock(state_mutex_);
    auto found = std::find_if(
        published_.begin(), published_.end(),
        [&](const std::shared_ptr<Entry>& entry) { return entry->declared.name == terminal; });
    if (found == published_.end()) return KeyVerdict::NO_SUCH_TERMINAL;
    Entry& entry = **found;
    // Refusing here bounds the queue, so a fast sender cannot pile up keys that would play out
    // long afterwards. Releases take a place too.
    if (entry.keys.size() >= HUB_KEY_QUEUE) return KeyVerdict::BUSY;
    entry.keys.push_back({action, code});
    if (action != KeyAction::RELEASE) ++entry.keys_taken;
  }
  std::string name = action == KeyAction::RELEASE ? std::string("-") : key;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Only accepted actions are logged, after state_mutex_ is released so that writing the log does
  // not hold up readers. A release is logged as "-", other keys in capitals.
  audit_.Write({std::chrono::system_clock::now(), terminal, name, action, origin});
  return KeyVerdict::ACCEPTED;
}

}  // namespace kx7
