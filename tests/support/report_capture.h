// The one way tests hear what a part says: a Reporter whose lines are kept.
//
// A test makes a ReportCapture before the parts it gives the Reporter to (it
// must outlive them) and reads the lines back whole, as standard error would
// have shown them ("kx7sim: boiler-3: ...\n").
//
// Threading: the Reporter may be used from any thread; Text() and Clear()
// from any thread too.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/report.h"

namespace kx7::test {

class ReportCapture {
 public:
  ReportCapture() = default;
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  // A Reporter that speaks into this capture, every line with `name`.
  [[nodiscard]] Reporter Voice(std::string name = {}) {
    return Reporter([this](std::string_view line) { Keep(line); }, std::move(name));
  }
  // Everything said so far, line after line.
  [[nodiscard]] std::string Text() const {
    const std::lock_guard hold(lock_);
    return text_;
  }
  // What was said since the last call, forgotten then.
  std::string Take() {
    const std::lock_guard hold(lock_);
    std::string taken;
    taken.swap(text_);
    return taken;
  }

 private:
  void Keep(std::string_view line) {
    const std::lock_guard hold(lock_);
    text_.append(line);
  }

  mutable std::mutex lock_;
  std::string text_;
};

}  // namespace kx7::test
