/*
 * Turns one key event into a line of text and gives it to the reporter, then to the file if one is
 * open, then to the journal if that is on. AuditText builds the line, and Word keeps each outside
 * value to a single field. The mutex guards the file handle, which OpenFile can replace between
 * two lines; the text is made before it is taken.
 */
#include "server/audit_log.h"

#include <systemd/sd-journal.h>

#include <cerrno>
#include <ctime>

#include "base/report.h"

namespace kx7 {
namespace {

const char* ActionWord(KeyAction action) {
  switch (action) {
    case KeyAction::PRESS:
      return "press";
    case KeyAction::RELEASE:
      return "release";
    case KeyAction::CLICK:
      break;
  }
  return "click";
}

// A value goes in as one word: spaces and control characters would let a
// crafted name forge a field or a line.
std::string Word(const std::string& text) {
  std::string word;
  for (const char character : text) {
    // As unsigned char a UTF-8 byte such as 0xC3 is 195 and stays; as a signed char it would be
    // negative and become an underscore.
    const auto byte = static_cast<unsigned char>(character);
    word += byte <= 0x20 || byte == 0x7F ? '_' : character;
  }
  // An empty value still gets a mark, so the field is not left blank.
  return word.empty() ? "-" : word;
}

std::string UtcText(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  // The count runs from the epoch, and the remainder is the part within the second: 1456 ms gives
  // 456.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(millis));
  return text;
}

}  // namespace

std::string AuditText(const AuditEntry& entry) {
  return UtcText(entry.time) + " audit holder=" + Word(entry.origin.holder) +
         " client=" + Word(entry.origin.client) + " via=" + Word(entry.origin.via) +
         " terminal=" + Word(entry.terminal) + " key=" + Word(entry.key) +
         " action=" + ActionWord(entry.action);
}

AuditLog::~AuditLog() {
  if (file_ != nullptr) std::fclose(file_);
}

std::error_code AuditLog::OpenFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  // The old file is closed first, so after a failed open there is no file and Write goes on with
  // its other outputs.
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (path.empty()) return {};
  file_ = std::fopen(path.c_str(), "ae");
  if (file_ == nullptr) return {errno, std::generic_category()};
  return {};
}

void AuditLog::Write(const AuditEntry& entry) {
  const std::string text = AuditText(entry);
  voice_.Line(text);
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) {
    std::fprintf(file_, "%s\n", text.c_str());
    // Flushed at each line, so that a line does not wait in the stdio buffer and get lost if the
    // process dies.
    std::fflush(file_);
  }
  if (journal_) {
    // Each fact has a field of its own here, so the values go in without Word; the null pointer
    // ends the argument list.
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=5", "KX7_AUDIT=1", "KX7_HOLDER=%s",
                    entry.origin.holder.c_str(), "KX7_CLIENT=%s", entry.origin.client.c_str(),
                    "KX7_VIA=%s", entry.origin.via.c_str(), "KX7_TERMINAL=%s",
                    entry.terminal.c_str(), "KX7_KEY=%s", entry.key.c_str(), "KX7_ACTION=%s",
                    ActionWord(entry.action), nullptr);
  }
}

}  // namespace kx7
