/*
 * Turns what the worker publishes and what the menu asks into one record that Report() copies out
 * for a front end. Writers store the new values before they call Notify(), so a listener that then
 * asks for a report finds them there. Requests to the worker also go through Wake(), after their
 * flag is set, so the woken loop sees the reason.
 */
#include "panel/terminal_status.h"

namespace kx7 {

void TerminalStatus::PublishAttempt(LinkState state, std::int32_t rate) {
  // Both exchanges must run: with `changed` tested first, a new state would skip storing the new
  // rate.
  const bool changed = attempt_state_.exchange(state) != state;
  if (rate_.exchange(rate) != rate || changed) changes_.Notify();
}

void TerminalStatus::PublishConnected(std::int32_t rate) {
  rate_ = rate;
  attempt_state_ = LinkState::CONNECTED;
  ++connections_;
  link_up_ = true;
  reconnect_pending_ = false;
  changes_.Notify();
}

void TerminalStatus::PublishOffline(std::error_code cause) {
  RememberFailure(cause);
  attempt_state_ = LinkState::OFFLINE;
  // Cleared before the pending flag: the other way round, LinkUp() could show the old link as up
  // between the two stores.
  link_up_ = false;
  reconnect_pending_ = false;
  changes_.Notify();
}

void TerminalStatus::PublishPassword(bool asked) {
  if (password_.exchange(asked) != asked) changes_.Notify();
}

void TerminalStatus::NoteFailure(std::error_code cause) {
  if (RememberFailure(cause)) changes_.Notify();
}

bool TerminalStatus::RememberFailure(std::error_code cause) {
  // An empty cause keeps the older failure, so PublishOffline() without one does not erase it.
  if (!cause) return false;
  std::lock_guard guard(lock_);
  const bool changed = last_failure_ != cause;
  last_failure_ = cause;
  return changed;
}

void TerminalStatus::WaitForWake(std::chrono::milliseconds longest) {
  static_cast<void>(wake_.WaitMs(static_cast<std::uint32_t>(longest.count())));
  wake_.Reset();
}

void TerminalStatus::SetTerminalActive(bool active) {
  if (active) handed_over_ = true;
  // Only the hand-back wakes the worker; the menu confirms it every tick.
  if (terminal_active_.exchange(active) == active) return;
  if (active) Wake();
  changes_.Notify();
}

void TerminalStatus::RequestReconnect() {
  reconnect_pending_ = true;
  Wake();
  changes_.Notify();
}

LinkReport TerminalStatus::Report() const {
  LinkReport report;
  // Read once, so the test and the reported state agree even if the worker publishes meanwhile.
  const LinkState attempt = attempt_state_;
  if (attempt == LinkState::OPENING || attempt == LinkState::SEARCHING) {
    report.state = attempt;  // a connection attempt under way, also while the link counts as up
  } else if (LinkUp()) {
    report.state = password_ ? LinkState::PASSWORD : LinkState::CONNECTED;
  } else {
    report.state = LinkState::OFFLINE;
  }
  report.rate = rate_;
  report.connections = connections_;
  report.terminal_active = terminal_active_;
  report.starting = !handed_over_;
  report.link_up = LinkUp();
  report.password_asked = password_;
  report.image_shown = LinkUp() && report.terminal_active && !password_;
  report.images = images_.load(std::memory_order_relaxed);
  std::lock_guard guard(lock_);
  report.last_failure = last_failure_;
  return report;
}

void TerminalStatus::Wake() {
  wake_.Cancel();
}

}  // namespace kx7
