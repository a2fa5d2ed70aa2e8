#include "link/exchange.h"

#include <algorithm>
#include <mutex>

#include "link/interface.h"
#include "link/link.h"
#include "port/clock.h"
#include "port/port.h"
#include "wire/crc16.h"

namespace kx7 {
namespace {

// How one attempt ended. A time-out and a short reply are retried after the
// short pause, a bad CRC and a malformed start after the long one.
enum class AttemptOutcome { GOOD_REPLY, TIME_OUT, SHORT_REPLY, BAD_CRC, MALFORMED_REPLY };

constexpr bool Malformed(AttemptOutcome outcome) {
  return outcome == AttemptOutcome::BAD_CRC || outcome == AttemptOutcome::MALFORMED_REPLY;
}

using ReplyFrame = std::array<std::uint8_t, REPLY_FRAME_MAX>;

constexpr bool KindExists(std::uint8_t kind) {
  return kind == FRAME_READ || kind == FRAME_WRITE || kind == FRAME_COMMAND ||
         kind == FRAME_CONTINUE;
}

// Reads and continuations hand their data back; a write only when it is the
// last segment of a parameter-block write.
constexpr bool HandsBackData(std::uint8_t kind, std::uint8_t command,
                             std::uint8_t request_segments_left) {
  return kind == FRAME_READ || kind == FRAME_CONTINUE ||
         (kind == FRAME_WRITE && command == COMMAND_PARAMETER_READ && request_segments_left == 0);
}

// Waits for the record's exchange lock on the link's Clock, so that the
// 4000 ms are those of the clock the rest of the link runs on (a test's fake
// clock included). A closer or the shut-down ends the wait at once.
std::error_code TakeExchangeLock(Link& link, Interface& record) {
  ExchangeLock& lock = record.exchange_lock;
  Clock& clock = link.clock();
  const std::uint64_t start = clock.NowMs();
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock.guard);
      if (!lock.held) {
        lock.held = true;
        return {};
      }
    }
    if (link.Interrupted(record)) return std::make_error_code(std::errc::operation_canceled);
    if (clock.NowMs() - start >= EXCHANGE_LOCK_TIMEOUT_MS) return LinkError::LOCK_TIMEOUT;
    link.Pause(EXCHANGE_LOCK_POLL_MS);
  }
}

class ExchangeLockHold {
 public:
  explicit ExchangeLockHold(ExchangeLock& lock) : lock_(lock) {}
  ~ExchangeLockHold() {
    std::lock_guard<std::mutex> hold(lock_.guard);
    lock_.held = false;
  }
  ExchangeLockHold(const ExchangeLockHold&) = delete;
  ExchangeLockHold& operator=(const ExchangeLockHold&) = delete;

 private:
  ExchangeLock& lock_;
};

// An I/O failure ends the exchange at once: what the line still holds is
// dropped, and the port's error is the result.
std::error_code FailIo(Port& port, std::error_code error) {
  static_cast<void>(port.Purge());
  return error;
}

struct AttemptResult {
  std::error_code error;  // ends the exchange
  AttemptOutcome outcome = AttemptOutcome::TIME_OUT;
};

// What the tap and the counters are told of one attempt. The tap is read
// once per attempt: null costs a load and a branch.
class AttemptWatch {
 public:
  explicit AttemptWatch(Link& link) : link_(link), tap_(link.frame_tap()) {}

  void Sent(const RequestFrameBytes& frame) {
    if (tap_ != nullptr) {
      tap_->OnFrame(link_.clock().NowMs(), FrameDirection::SENT,
                    std::span(frame.bytes.data(), frame.size));
    }
  }
  void Received(std::span<const std::uint8_t> bytes) {
    if (tap_ != nullptr && !bytes.empty()) {
      tap_->OnFrame(link_.clock().NowMs(), FrameDirection::RECEIVED, bytes);
    }
  }
  void Ended(const AttemptResult& attempt, const ReplyFrame& reply) {
    LineCounters& counters = link_.counters();
    ExchangeOutcome told = ExchangeOutcome::PORT_ERROR;
    if (!attempt.error) {
      switch (attempt.outcome) {
        case AttemptOutcome::GOOD_REPLY:
          counters.replies.fetch_add(1, std::memory_order_relaxed);
          counters.last_reply_ms_plus_one.store(link_.clock().NowMs() + 1,
                                                std::memory_order_relaxed);
          told = reply[2] == REPLY_STATUS_OK ? ExchangeOutcome::REPLY : ExchangeOutcome::REFUSED;
          break;
        case AttemptOutcome::TIME_OUT:
          counters.time_outs.fetch_add(1, std::memory_order_relaxed);
          told = ExchangeOutcome::TIME_OUT;
          break;
        case AttemptOutcome::SHORT_REPLY:
          counters.time_outs.fetch_add(1, std::memory_order_relaxed);
          told = ExchangeOutcome::SHORT_REPLY;
          break;
        case AttemptOutcome::BAD_CRC:
          counters.crc_errors.fetch_add(1, std::memory_order_relaxed);
          told = ExchangeOutcome::BAD_CRC;
          break;
        case AttemptOutcome::MALFORMED_REPLY:
          counters.crc_errors.fetch_add(1, std::memory_order_relaxed);
          told = ExchangeOutcome::BAD_REPLY;
          break;
      }
    }
    if (tap_ != nullptr) tap_->OnOutcome(link_.clock().NowMs(), told, reply[4]);
  }

 private:
  Link& link_;
  FrameTap* tap_;
};

// One attempt: purge, write the frame, wait, read the reply.
AttemptResult ReadAttempt(Link& link, Port& port, const RequestFrameBytes& frame,
                          std::size_t reply_expected, ReplyFrame& reply, AttemptWatch& watch,
                          std::size_t& received) {
  if (const std::error_code error = port.Purge()) return {error};
  const PortIoResult written = port.Write(frame.bytes.data(), frame.size);
  if (written.error) return {FailIo(port, written.error)};
  watch.Sent(frame);
  if (written.bytes < frame.size) return {FailIo(port, LinkError::SHORT_WRITE)};

  // A port on a paced line takes the wait into its read of the reply.
  if (!port.AwaitReply(REPLY_WAIT_MS, reply_expected)) link.Pause(REPLY_WAIT_MS);
  const PortIoResult head = port.Read(reply.data(), 2);
  received = head.bytes;
  if (head.error) return {FailIo(port, head.error)};
  if (head.bytes == 0) return {{}, AttemptOutcome::TIME_OUT};
  if (head.bytes < 2) return {{}, AttemptOutcome::SHORT_REPLY};
  const std::uint8_t m = reply[1];
  if (reply[0] != REPLY_START || m < REPLY_LENGTH_MIN || m > REPLY_LENGTH_MAX) {
    return {{}, AttemptOutcome::MALFORMED_REPLY};
  }
  const PortIoResult rest = port.Read(reply.data() + 2, m);
  received += rest.bytes;
  if (rest.error) return {FailIo(port, rest.error)};
  if (rest.bytes < m) return {{}, AttemptOutcome::SHORT_REPLY};
  const std::uint16_t crc = CrcArc16(reply.data() + 1, static_cast<std::uint16_t>(m - 1), 0);
  return {{},
          crc == Little16(reply[m], reply[m + 1U]) ? AttemptOutcome::GOOD_REPLY
                                                   : AttemptOutcome::BAD_CRC};
}

AttemptResult RunAttempt(Link& link, Port& port, const RequestFrameBytes& frame,
                         std::size_t reply_expected, ReplyFrame& reply) {
  AttemptWatch watch(link);
  std::size_t received = 0;
  const AttemptResult attempt =
      ReadAttempt(link, port, frame, reply_expected, reply, watch, received);
  watch.Received(std::span(reply.data(), std::min(received, reply.size())));
  watch.Ended(attempt, reply);
  return attempt;
}

}  // namespace

std::error_code BuildRequestFrame(std::uint8_t kind, std::uint8_t station,
                                  std::uint8_t segments_left, std::uint8_t command,
                                  std::uint16_t address, std::span<const std::uint8_t> payload,
                                  RequestFrameBytes& frame) {
  if (!KindExists(kind)) return LinkError::BAD_MODE;
  if (station > STATION_MAX) return LinkError::BAD_STATION;
  if (payload.size() > REQUEST_PAYLOAD_MAX) return LinkError::BAD_LENGTH;
  if (kind == FRAME_COMMAND && !payload.empty()) return LinkError::BAD_LENGTH;
  auto& bytes = frame.bytes;
  bytes[0] = REQUEST_START;
  bytes[2] = static_cast<std::uint8_t>(kind * 32U + station);
  bytes[3] = segments_left;
  bytes[4] = command;
  std::size_t crc_index = 5;
  if (kind != FRAME_COMMAND) {
    bytes[5] = static_cast<std::uint8_t>(address & 0xFFU);
    bytes[6] = static_cast<std::uint8_t>(address >> 8U);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 7);
    crc_index = 7 + payload.size();
  }
  bytes[1] = static_cast<std::uint8_t>(crc_index);
  frame.size = crc_index + 2;
  return {};
}

std::size_t ExpectedReplyFrameBytes(const FrameRequest& request) {
  // Start, length, status, segments, the data, and the CRC's two bytes.
  constexpr std::size_t FRAME_BYTES_AROUND_DATA = 6;
  if (!HandsBackData(request.kind, request.command, request.segments_left)) {
    // A write or command is acknowledged with one byte, as a refusal carries
    // its code.
    return std::size_t{REPLY_LENGTH_MIN} + 2;
  }
  if (request.reply_data_expected == 0) return 0;
  return std::min(request.reply_data_expected, REPLY_DATA_MAX) + FRAME_BYTES_AROUND_DATA;
}

void SealRequestFrame(RequestFrameBytes& frame) {
  auto& bytes = frame.bytes;
  const std::uint8_t crc_index = bytes[1];
  const std::uint16_t crc =
      CrcArc16(bytes.data() + 1, static_cast<std::uint16_t>(crc_index - 1), 0);
  bytes[crc_index] = static_cast<std::uint8_t>(crc & 0xFFU);
  bytes[crc_index + 1U] = static_cast<std::uint8_t>(crc >> 8U);
}

FrameReply Exchange(Link& link, Interface& record, const FrameRequest& request,
                    std::span<std::uint8_t> buffer) {
  FrameReply out;
  out.segments_left = request.segments_left;
  const std::uint8_t kind = request.kind;
  const std::uint8_t command = request.command;

  // The payload: a write's count bytes, or a parameter block whose first
  // byte is its own length. Neither may reach past the caller's buffer.
  std::span<const std::uint8_t> payload;
  if (kind == FRAME_WRITE) {
    if (request.payload_count > buffer.size()) return {LinkError::BAD_LENGTH};
    payload = buffer.first(request.payload_count);
  } else if (kind == FRAME_READ && command == COMMAND_PARAMETER_READ) {
    if (buffer.empty() || buffer[0] > buffer.size()) return {LinkError::BAD_LENGTH};
    payload = buffer.first(buffer[0]);
  }
  if (buffer.empty()) return {LinkError::BAD_LENGTH};  // a refusal's error code goes into byte 0
  const bool hands_back = HandsBackData(kind, command, request.segments_left);
  if (hands_back && buffer.size() < REPLY_DATA_MAX) return {LinkError::BAD_LENGTH};

  RequestFrameBytes frame;
  out.error = BuildRequestFrame(kind, request.station, request.segments_left, command,
                                request.address, payload, frame);
  if (out.error) return out;

  if (link.Interrupted(record)) return {std::make_error_code(std::errc::operation_canceled)};
  out.error = TakeExchangeLock(link, record);
  if (out.error) return out;
  const ExchangeLockHold hold(record.exchange_lock);

  Port* port = record.port.get();
  if (port == nullptr) return {std::make_error_code(std::errc::bad_file_descriptor)};
  ReplyFrame reply{};
  std::uint16_t failed_attempts = 0;
  for (;;) {
    SealRequestFrame(frame);
    const AttemptResult attempt =
        RunAttempt(link, *port, frame, ExpectedReplyFrameBytes(request), reply);
    if (attempt.error) return {attempt.error};
    if (attempt.outcome == AttemptOutcome::GOOD_REPLY) break;
    ++failed_attempts;
    // The limit is read anew each time: the open lowers it while it probes.
    if (failed_attempts >= record.attempts) {
      if (Malformed(attempt.outcome)) return {LinkError::BAD_REPLY};
      return {FailIo(*port, LinkError::NO_REPLY)};
    }
    frame.bytes[2] = static_cast<std::uint8_t>(frame.bytes[2] | REPEAT_FLAG);
    link.Pause(Malformed(attempt.outcome) ? BAD_REPLY_PAUSE_MS : SHORT_REPLY_PAUSE_MS);
    if (link.Interrupted(record)) return {std::make_error_code(std::errc::operation_canceled)};
    link.counters().retransmissions.fetch_add(1, std::memory_order_relaxed);
  }

  const std::uint8_t m = reply[1];
  if (reply[2] != REPLY_STATUS_OK) {
    buffer[0] = reply[4];
    return {LinkError::REFUSED, out.segments_left, 0};
  }
  if (hands_back) {
    const auto data_count = static_cast<std::size_t>(m - 4U);
    if (kind != FRAME_WRITE) out.segments_left = reply[3];
    out.count = data_count;
    std::copy_n(reply.begin() + 4, data_count, buffer.begin());
  }
  return out;
}

FrameReply TypeQuery(Link& link, Interface& record, std::uint8_t station, ExchangeBuffer& data) {
  FrameRequest request;
  request.kind = FRAME_READ;
  request.station = station;
  request.command = COMMAND_TYPE_QUERY;
  request.reply_data_expected = ReadDataBytes(COMMAND_TYPE_QUERY);
  return Exchange(link, record, request, data);
}

std::uint16_t StationTypeFromReply(std::error_code error, std::span<const std::uint8_t> data,
                                   std::size_t count) {
  if (!error) {
    return count >= 2 && data.size() >= 2 ? Little16(data[0], data[1]) : STATION_TYPE_UNKNOWN;
  }
  if (error == LinkError::REFUSED && !data.empty() && data[0] == CONTROLLER_ERROR_UNKNOWN_COMMAND) {
    return STATION_TYPE_TRANSLATED;
  }
  return STATION_TYPE_UNKNOWN;
}

}  // namespace kx7
