// The key hand-off from a front end to the terminal core.
//
// Models the one key the front end's tick stored last and how the terminal
// core fetches it: "*" is never handed over (the setup menu owns it), ESC+ALT
// (11) reaches the core as 10, a key held down with the mouse repeats on the
// fetches 1, 4, 7, ..., and a key is cleared by the fetch after the one that
// delivered it, so a second key stored before that fetch is dropped with the
// first. It knows nothing of the line.
//
// Threading: Store() and SetHeld() on the front end's thread, PanelKeyFetch()
// on the worker; the stored key and the held flag are atomics, the repeat state
// belongs to the worker alone.
#pragma once

#include <atomic>
#include <cstdint>

namespace kx7 {

class KeyMailbox {
 public:
  // The tick's hand-over: replaces a key the core has not fetched yet.
  void Store(std::uint8_t key) { last_key_ = key; }
  // True while the mouse holds a panel key down.
  void SetHeld(bool held) { key_held_ = held; }
  [[nodiscard]] std::uint8_t Stored() const { return last_key_; }
  [[nodiscard]] bool Held() const { return key_held_; }

 private:
  friend std::uint8_t PanelKeyFetch(KeyMailbox& keys);

  std::atomic<std::uint8_t> last_key_{0};
  std::atomic<bool> key_held_{false};
  // Worker only.
  bool delivered_ = false;             // a key has been delivered
  std::uint8_t repeat_countdown_ = 0;  // fetches to skip before the next repeat
};

// The terminal core's key source (worker): the key to send now, or 0.
std::uint8_t PanelKeyFetch(KeyMailbox& keys);

}  // namespace kx7
