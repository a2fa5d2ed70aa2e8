// The program's reports caught for a test while other threads write them:
// a stream whose text may be read at any time.
//
// Threading: any thread writes (through the report sink), any thread reads.
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/report.h"

namespace kx7::test {

class LockedReports {
 public:
  LockedReports() { SetReportStream(&stream_); }
  ~LockedReports() { SetReportStream(nullptr); }
  LockedReports(const LockedReports&) = delete;
  LockedReports& operator=(const LockedReports&) = delete;

  std::string Text() const { return buffer_.Text(); }
  bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  class Buffer final : public std::streambuf {
   public:
    std::string Text() const {
      std::lock_guard<std::mutex> hold(mutex_);
      return text_;
    }

   protected:
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        std::lock_guard<std::mutex> hold(mutex_);
        text_ += static_cast<char>(c);
      }
      return c;
    }
    std::streamsize xsputn(const char* data, std::streamsize count) override {
      std::lock_guard<std::mutex> hold(mutex_);
      text_.append(data, static_cast<std::size_t>(count));
      return count;
    }

   private:
    mutable std::mutex mutex_;
    std::string text_;
  };

  Buffer buffer_;
  std::ostream stream_{&buffer_};
};

}  // namespace kx7::test
