// A small controller for the far end of a FakeLine: enough of one for the
// link's and the terminal's tests.
//
//   FakeLine line(clock);
//   FakeController controller;
//   controller.rate = 19200;                        // hears only at 19200
//   controller.type_word = 0x0102;                  // its answer to the type query
//   controller.read_data[14] = image;               // read in segments of 83 bytes
//   controller.refusals[31] = 101;                  // refuses command 31 with code 101
//   line.SetController(controller.Handler());
//
// It answers only good frames written at `rate` (any other frame, and every
// frame while `present` is false, gets silence), and in this order:
//   - a command in `refusals`: a refusal with that code;
//   - the type query (kind 0, command 128): `type_word` low byte first, or a
//     refusal with `type_refusal` when that is set;
//   - a read of command 32 (rate query): `rate_query_byte0`, 0;
//   - a write of command 32 (rate change, payload rate code, 0): a good
//     reply, after which it hears at the new rate, unless
//     `rate_change_refusal` is set (then a refusal with it);
//   - a read of a command in `read_data`: the data in segments of
//     `segment_size` bytes, segments_left counting down; continuation frames
//     (kind 4) fetch the next segment;
//   - a write whose command is in `write_replies`: those data; any other
//     write, command or read: one data byte 0.
// Everything it heard at its rate is kept (Requests()).
//
// Threading: set the fields before the link runs; the handler runs on the
// link's thread; Requests() may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "support/fake_port.h"
#include "support/link_frames.h"

namespace kx7 {

class FakeController {
 public:
  bool present = true;
  std::int32_t rate = 9600;
  std::uint16_t type_word = 0x0102;
  std::optional<std::uint8_t> type_refusal;
  std::uint8_t rate_query_byte0 = 0x80;
  std::optional<std::uint8_t> rate_change_refusal;
  std::map<std::uint8_t, std::vector<std::uint8_t>> read_data;
  std::map<std::uint8_t, std::vector<std::uint8_t>> write_replies;
  std::map<std::uint8_t, std::uint8_t> refusals;
  std::size_t segment_size = 83;

  std::vector<std::uint8_t> Answer(const WrittenFrame& frame);
  ControllerHandler Handler();

  std::vector<ParsedRequest> Requests() const;
  // How many frames of this command it heard.
  std::size_t Heard(std::uint8_t command) const;

 private:
  std::vector<std::uint8_t> Segment(std::uint8_t command);

  mutable std::mutex mutex_;
  std::vector<ParsedRequest> requests_;
  std::uint8_t pending_command_ = 0;
  std::size_t pending_offset_ = 0;
};

// The rate a rate code of the rate change asks for (0 for an unknown code).
std::int32_t FakeRateOfCode(std::uint8_t code);

}  // namespace kx7
