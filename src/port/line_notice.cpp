/*
 * Keeps one standing notice and a short history of said lines behind one lock. Say and SayPassing
 * write to the reporter first, then take the lock to record. Readers get copies, so later changes
 * don't reach what they hold.
 */
#include "port/line_notice.h"

namespace kx7 {

FrontEndWords TextFrontEndWords() {
  return {"start kx7-term with another device (kx7-term DEVICE)",
          "try the virtual controller with kx7-term --demo"};
}

std::string Sentence(std::string phrase) {
  if (!phrase.empty() && phrase.front() >= 'a' && phrase.front() <= 'z') {
    phrase.front() = static_cast<char>(phrase.front() - 'a' + 'A');
  }
  return phrase;
}

std::string WithFullStop(std::string text) {
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

void LineNotices::SetWords(FrontEndWords words) {
  const std::lock_guard guard(lock_);
  words_ = std::move(words);
}

FrontEndWords LineNotices::Words() const {
  const std::lock_guard guard(lock_);
  return words_;
}

// The caller holds lock_. Numbers start at 1, and the 21st line pushes out the first.
void LineNotices::KeepLocked(const std::string& text) {
  recent_.push_back({++serial_, text});
  if (recent_.size() > RECENT_LINES) recent_.pop_front();
}

void LineNotices::Say(LineNotice notice) {
  reporter_.Line(notice.text);
  const std::lock_guard guard(lock_);
  KeepLocked(notice.text);
  // KeepLocked has just advanced serial_, so the notice and its line in recent_ share one number.
  notice.serial = serial_;
  current_ = std::move(notice);
}

void LineNotices::SayPassing(const std::string& text, NoticeKind ends) {
  reporter_.Line(text);
  const std::lock_guard guard(lock_);
  KeepLocked(text);
  // A standing notice of another kind stays, and NONE ends nothing.
  if (ends != NoticeKind::NONE && current_.kind == ends) current_ = {};
}

void LineNotices::End(NoticeKind kind) {
  const std::lock_guard guard(lock_);
  if (current_.kind == kind) current_ = {};
}

LineNotice LineNotices::Current() const {
  const std::lock_guard guard(lock_);
  return current_;
}

std::vector<SaidLine> LineNotices::Recent() const {
  const std::lock_guard guard(lock_);
  return {recent_.begin(), recent_.end()};
}

}  // namespace kx7
