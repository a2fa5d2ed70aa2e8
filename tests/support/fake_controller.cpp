/*
 * Plays the far end of the line: each frame passes through Answer(), which checks that the
 * controller can hear it, logs it and takes the first rule that fits, down to a one-byte default.
 * Long reads are cut up by Segment(), which leaves the place of the next piece in the pending
 * members for a later continuation frame.
 */
#include "support/fake_controller.h"

#include <algorithm>
#include <array>

namespace kx7 {
namespace {

constexpr std::uint8_t KIND_READ = 0;
constexpr std::uint8_t KIND_WRITE = 1;
constexpr std::uint8_t KIND_CONTINUE = 4;
constexpr std::uint8_t COMMAND_RATE = 32;
constexpr std::uint8_t COMMAND_TYPE = 128;

}  // namespace

std::int32_t FakeRateOfCode(std::uint8_t code) {
  constexpr std::array<std::int32_t, 4> RATES = {9600, 19200, 38400, 57600};
  return code < RATES.size() ? RATES[code] : 0;
}

ControllerHandler FakeController::Handler() {
  // The closure holds a bare this, so the controller must outlive the line's use of the handler.
  return [this](const WrittenFrame& frame) { return Answer(frame); };
}

std::vector<ParsedRequest> FakeController::Requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

std::size_t FakeController::Heard(std::uint8_t command) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<std::size_t>(std::count_if(
      requests_.begin(), requests_.end(),
      [command](const ParsedRequest& request) { return request.command == command; }));
}

// Takes no lock itself: Answer() calls it with mutex_ held, and that mutex is not recursive.
std::vector<std::uint8_t> FakeController::Segment(std::uint8_t command) {
  const std::vector<std::uint8_t>& data = read_data[command];
  // Leaving here on empty data also keeps data.size() - 1 below from wrapping round.
  if (data.empty()) return MakeReply(std::vector<std::uint8_t>{0});
  const std::size_t size = std::max<std::size_t>(segment_size, 1);
  // A continuation after the last segment finds the offset at data.size(); the clamp makes it
  // repeat the last byte.
  const std::size_t offset = std::min(pending_offset_, data.size() - 1);
  const std::size_t chunk = std::min(size, data.size() - offset);
  const std::size_t after = data.size() - offset - chunk;
  // Rounded up: 200 bytes in segments of 83 leave 117 after the first, (117 + 82) / 83 = 2, then
  // 34, which gives 1, then 0.
  const auto left = static_cast<std::uint8_t>((after + size - 1) / size);
  pending_command_ = command;
  pending_offset_ = offset + chunk;
  return MakeReply(0, left, std::span<const std::uint8_t>(data).subspan(offset, chunk));
}

std::vector<std::uint8_t> FakeController::Answer(const WrittenFrame& frame) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!present || frame.baud != rate) return {};
  const ParsedRequest request = ParseRequest(frame.bytes);
  if (!request.valid) return {};
  requests_.push_back(request);

  if (const auto refusal = refusals.find(request.command); refusal != refusals.end()) {
    return MakeRefusal(refusal->second);
  }
  if (request.kind == KIND_READ && request.command == COMMAND_TYPE) {
    if (type_refusal) return MakeRefusal(*type_refusal);
    const std::uint8_t data[] = {static_cast<std::uint8_t>(type_word & 0xFFU),
                                 static_cast<std::uint8_t>(type_word >> 8U)};
    return MakeReply(data);
  }
  if (request.kind == KIND_READ && request.command == COMMAND_RATE) {
    const std::uint8_t data[] = {rate_query_byte0, 0};
    return MakeReply(data);
  }
  if (request.kind == KIND_WRITE && request.command == COMMAND_RATE) {
    if (rate_change_refusal) return MakeRefusal(*rate_change_refusal);
    std::vector<std::uint8_t> reply = MakeReply(std::vector<std::uint8_t>{0});
    // Rate code 1 moves the rate to 19200 from the next frame on; an unknown code gets the same
    // good reply but changes nothing.
    if (!request.payload.empty() && FakeRateOfCode(request.payload[0]) != 0) {
      rate = FakeRateOfCode(request.payload[0]);
    }
    return reply;
  }
  if (request.kind == KIND_READ && read_data.contains(request.command)) {
    pending_offset_ = 0;
    return Segment(request.command);
  }
  // A continuation of a command other than the one last read in segments falls through to the
  // single zero byte.
  if (request.kind == KIND_CONTINUE && request.command == pending_command_ &&
      read_data.contains(request.command)) {
    return Segment(request.command);
  }
  if (request.kind == KIND_WRITE) {
    if (const auto reply = write_replies.find(request.command); reply != write_replies.end()) {
      return MakeReply(reply->second);
    }
  }
  return MakeReply(std::vector<std::uint8_t>{0});
}

}  // namespace kx7
