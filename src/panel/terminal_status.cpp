#include "panel/terminal_status.h"

namespace kx7 {

void TerminalStatus::PublishAttempt(LinkState state, std::int32_t rate) {
  attempt_state_ = state;
  rate_ = rate;
}

void TerminalStatus::PublishConnected(std::int32_t rate) {
  rate_ = rate;
  attempt_state_ = LinkState::CONNECTED;
  ++connections_;
  link_up_ = true;
  reconnect_pending_ = false;
}

void TerminalStatus::PublishOffline(std::error_code cause) {
  NoteFailure(cause);
  attempt_state_ = LinkState::OFFLINE;
  link_up_ = false;
  reconnect_pending_ = false;
}

void TerminalStatus::PublishPassword(bool asked) {
  password_ = asked;
}

void TerminalStatus::NoteFailure(std::error_code cause) {
  if (!cause) return;
  std::lock_guard guard(lock_);
  last_failure_ = cause;
}

void TerminalStatus::WaitForWake(std::chrono::milliseconds longest) {
  std::unique_lock guard(lock_);
  wake_.wait_for(guard, longest, [this] { return wake_requested_; });
  wake_requested_ = false;
}

void TerminalStatus::SetTerminalActive(bool active) {
  if (active) handed_over_ = true;
  // Only the hand-back wakes the worker; the menu confirms it every tick.
  if (terminal_active_.exchange(active) != active && active) Wake();
}

void TerminalStatus::RequestReconnect() {
  reconnect_pending_ = true;
  Wake();
}

LinkReport TerminalStatus::Report() const {
  LinkReport report;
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
  report.image_shown = LinkUp() && report.terminal_active && !password_;
  report.images = images_.load(std::memory_order_relaxed);
  std::lock_guard guard(lock_);
  report.last_failure = last_failure_;
  return report;
}

void TerminalStatus::Wake() {
  {
    std::lock_guard guard(lock_);
    wake_requested_ = true;
  }
  wake_.notify_all();
}

}  // namespace kx7
