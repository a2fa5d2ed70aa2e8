// The link over a fake line: a fake clock, a FakeLine with a FakeController
// at its far end, and a fresh Link on them for each test. Every interface a
// test leaves open is closed in TearDown.
//
// Threading: the fixture runs on the test's thread; the fakes and the Link
// it owns may be used from threads the test starts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "link/exchange.h"
#include "link/link.h"
#include "port/port_names.h"
#include "support/fake_clock.h"
#include "support/fake_controller.h"
#include "support/fake_port.h"
#include "support/link_frames.h"
#include "support/report_capture.h"
#include "support/vora_com.h"

namespace kx7 {

// The numbers the thin entry points give back, and the modes they take.
constexpr std::int32_t Code(LinkError error) {
  return static_cast<std::int32_t>(error);
}
constexpr std::uint8_t Mode(RequestMode mode) {
  return static_cast<std::uint8_t>(mode);
}

// The device the tests open unless they say otherwise.
inline const std::string TEST_PORT = "/dev/ttyS0";

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override { line.SetController(controller.Handler()); }

  void TearDown() override {
    link.ResumeAll();
    link.CloseAll();
    EXPECT_EQ(link.InterfaceCount(), 0);
  }

  // An interface opened the way the terminal opens one (700 ms), with the
  // record of the open's frames and pauses cleared afterwards.
  PortHandle OpenInterface(std::int32_t baud = 9600) {
    PortHandle port = 0;
    EXPECT_EQ(VoraComOpen(link, TEST_PORT, baud, &port, 700), 0);
    ForgetHistory();
    return port;
  }

  // A bare record on an open port, for the frame layer alone.
  Interface* NewRecord(std::int32_t timeout_ms = 1450) {
    PortOpenResult opened = opener.Open(TEST_PORT, link.cancel());
    EXPECT_FALSE(opened.error);
    Interface* record = link.AddInterface(std::move(opened.port));
    EXPECT_NE(record, nullptr);
    link.SetTimeouts(*record, timeout_ms);
    ForgetHistory();
    return record;
  }

  void ForgetHistory() {
    line.ClearFrames();
    line.ClearJournal();
    clock.ClearSleeps();
  }

  std::vector<ParsedRequest> SentRequests() const {
    std::vector<ParsedRequest> requests;
    for (const WrittenFrame& frame : line.Frames()) requests.push_back(ParseRequest(frame.bytes));
    return requests;
  }

  FakeClock clock{1000};
  FakeLine line{clock};
  FakePortOpener opener{line};
  FakeController controller;
  test::ReportCapture said;  // what the link says
  PortNames port_names{PortsConfPath(), said.Voice()};
  Link link{opener, clock, port_names, said.Voice()};
};

}  // namespace kx7
