// What standard error says about connection attempts that find nothing.
//
// Models the one line a user needs when a port opens but no controller
// answers on it: "no controller answered on DEVICE at 9600, 19200, 38400,
// 57600, 4800 baud" (the rates the attempt opened the port at, in order). It
// is said once, and again only when the state changes: after a connection,
// after an attempt that failed otherwise (the port's own messages cover a
// port that cannot be opened), or for another device or other rates.
// ConnectReporting wraps the transfer engine's connection attempt with it;
// the other steps pass straight through. The line is also the link's
// standing notice (port/line_notice.h), with what to do next in the front
// end's words, until a controller answers: a first start on a port without
// a controller leads somewhere.
//
// Threading: the worker only (it runs inside the main loop's steps).
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "port/line_notice.h"
#include "terminal/transfer.h"

namespace kx7 {

std::string NoAnswerText(const std::string& device, const std::vector<std::int32_t>& rates);

class NoAnswerReporter {
 public:
  explicit NoAnswerReporter(LineNotices& notices) : notices_(notices) {}

  // After each attempt: `answered` when any valid reply came during it.
  void AfterAttempt(std::error_code result, bool answered, const std::string& device,
                    const std::vector<std::int32_t>& rates);

 private:
  LineNotices& notices_;
  std::string said_;  // the line said last, empty when the state changed since
};

class ConnectReporting final : public TransferSteps {
 public:
  ConnectReporting(Transfer& engine, Link& link)
      : engine_(engine), link_(link), reporter_(link.notices()) {}

  std::error_code ConnectController() override;
  std::error_code RequestRead(std::uint8_t command) override {
    return engine_.RequestRead(command);
  }
  std::error_code RequestWrite(std::uint8_t command, std::uint8_t count,
                               const std::uint8_t* data) override {
    return engine_.RequestWrite(command, count, data);
  }
  std::error_code RequestCommand(std::uint8_t command) override {
    return engine_.RequestCommand(command);
  }

 private:
  Transfer& engine_;
  Link& link_;
  NoAnswerReporter reporter_;
};

}  // namespace kx7
