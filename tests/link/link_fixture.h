// The link over a fake line: a fake clock, a FakeLine with a FakeController
// at its far end, installed as the link's platform for each test. Every
// interface a test leaves open is closed in TearDown.
//
// Threading: the fixture runs on the test's thread; the fakes it owns may be
// used from threads the test starts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/com_port.h"
#include "link/device.h"
#include "link/vora_com.h"
#include "support/fake_clock.h"
#include "support/fake_controller.h"
#include "support/fake_port.h"
#include "support/link_frames.h"

namespace kx7 {

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LinkSetPlatform(&opener, &clock);
    VoraComListInit();
    line.SetController(controller.Handler());
  }

  void TearDown() override {
    VoraComResumeAll();
    VoraComCloseAll();
    EXPECT_EQ(VoraComDeviceCount(), 0);
    LinkSetPlatform(nullptr, nullptr);
  }

  // An interface opened the way the terminal opens one (700 ms), with the
  // record of the open's frames and pauses cleared afterwards.
  PortHandle OpenInterface(std::int32_t baud = 9600) {
    PortHandle port = 0;
    EXPECT_EQ(VoraComOpen("COM1:", baud, &port, 700), 0);
    ForgetHistory();
    return port;
  }

  // A bare record on an open port, for the frame layer alone.
  VoraComDevice* NewRecord(std::int32_t timeout_ms = 1450) {
    PortHandle port = NO_PORT;
    EXPECT_EQ(ComPortOpen("COM1:", 9600, &port), 0);
    VoraComDevice* device = VoraComNew(port);
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(ComSetTimeouts(device, timeout_ms), 0);
    ForgetHistory();
    return device;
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
};

}  // namespace kx7
