// The audit log: one line for every key pressed through the server.
//
// Models what an operator of a plant must be able to read back afterwards:
// when, which token's holder, from which client address, through which
// door (HTTP, WebSocket, MQTT), on which terminal, which key and how
// (click, press, release). Each line goes to standard error through the one
// reporter, to the journal (with the same facts as fields of their own), and
// to a file when one is configured. Secrets never appear: only the holder's
// name.
//
// Threading: any thread; lines are written whole.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>

#include "base/report.h"
#include "server/terminal_hub.h"

namespace kx7 {

struct AuditEntry {
  std::chrono::system_clock::time_point time;
  std::string terminal;
  std::string key;
  KeyAction action = KeyAction::CLICK;
  KeyOrigin origin;
};

// "2026-12-19T01:02:03.456Z audit holder=alice client=127.0.0.1:5000
// via=http terminal=boiler-3 key=OK action=click"
std::string AuditText(const AuditEntry& entry);

class AuditLog {
 public:
  // Lines go to standard error through `voice` (and journal and file).
  explicit AuditLog(Reporter voice = {}) : voice_(std::move(voice)) {}
  ~AuditLog();
  AuditLog(const AuditLog&) = delete;
  AuditLog& operator=(const AuditLog&) = delete;

  // Appends the lines to `path` from now on as well (empty: no file).
  std::error_code OpenFile(const std::string& path);
  // Whether lines also go to the journal (on by default).
  void SetJournal(bool on) { journal_ = on; }
  void Write(const AuditEntry& entry);

 private:
  Reporter voice_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool journal_ = true;
};

}  // namespace kx7
