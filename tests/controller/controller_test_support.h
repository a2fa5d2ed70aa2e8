// Helpers of the controller tests: requests as the terminal sends them, and
// the replies taken apart again.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_core.h"
#include "controller/controller_frames.h"
#include "link/exchange.h"

namespace kx7::test {

// The frame as the terminal's link builds it. Kind, station and the repeat
// flag are set afterwards, so frames the terminal never sends (kind 3,
// station 9) can be made as well.
inline std::vector<std::uint8_t> Frame(std::uint8_t kind, std::uint8_t station,
                                       std::uint8_t command, std::uint16_t address = 0,
                                       std::vector<std::uint8_t> payload = {},
                                       std::uint8_t segments_left = 0, bool repeat = false) {
  RequestFrameBytes frame;
  EXPECT_EQ(BuildRequestFrame(kind == FRAME_COMMAND ? FRAME_COMMAND : FRAME_READ, 0, segments_left,
                              command, address, payload, frame),
            std::error_code());
  frame.bytes[2] =
      static_cast<std::uint8_t>((unsigned{kind} << 5U) | (repeat ? unsigned{REPEAT_FLAG} : 0U) |
                                (unsigned{station} & STATION_MASK));
  SealRequestFrame(frame);
  return {frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(frame.size)};
}

inline ControllerRequest Request(std::uint8_t kind, std::uint8_t station, std::uint8_t command,
                                 std::uint16_t address = 0, std::vector<std::uint8_t> payload = {},
                                 std::uint8_t segments_left = 0, bool repeat = false) {
  ControllerRequest request;
  EXPECT_TRUE(DecodeRequestFrame(
      Frame(kind, station, command, address, payload, segments_left, repeat), &request));
  return request;
}

inline ControllerRequest Read(std::uint8_t station, std::uint8_t command,
                              std::uint16_t address = 0) {
  return Request(FRAME_READ, station, command, address);
}

inline ControllerRequest Continuation(std::uint8_t station, std::uint8_t command,
                                      std::uint16_t address = 0) {
  return Request(FRAME_CONTINUE, station, command,
                 static_cast<std::uint16_t>(address | CONTINUATION_BIT));
}

inline ControllerRequest Write(std::uint8_t station, std::uint8_t command,
                               std::vector<std::uint8_t> payload, std::uint16_t address = 0,
                               std::uint8_t segments_left = 0) {
  return Request(FRAME_WRITE, station, command, address, std::move(payload), segments_left);
}

inline ReplyView Decoded(const ControllerReply& reply) {
  ReplyView view;
  EXPECT_TRUE(DecodeReplyFrame(reply.frame, &view)) << "malformed or missing reply: " << reply.note;
  return view;
}

// The refusal code of a reply, or -1 when it was carried out.
inline int RefusalOf(const ControllerReply& reply) {
  const ReplyView view = Decoded(reply);
  if (view.status == REPLY_STATUS_OK) return -1;
  return view.data.empty() ? 0 : view.data[0];
}

}  // namespace kx7::test
