#include "link/exchange.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include "link/com_port.h"
#include "link/crc16.h"
#include "link/device.h"
#include "link/link_platform.h"
#include "link/vora_com.h"
#include "port/clock.h"
#include "port/port.h"

namespace kx7 {
namespace {

enum class AttemptOutcome { good_reply, short_reply, malformed_reply };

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
std::int32_t TakeExchangeLock(VoraComDevice& device) {
  ExchangeLock& lock = *device.exchange_lock;
  Clock& clock = LinkClock();
  const std::uint64_t start = clock.NowMs();
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(lock.guard);
      if (!lock.held) {
        lock.held = true;
        return 0;
      }
    }
    if (DeviceInterrupted(device)) return ECANCELED;
    if (clock.NowMs() - start >= EXCHANGE_LOCK_TIMEOUT_MS) return VC_LOCK_TIMEOUT;
    clock.SleepMs(EXCHANGE_LOCK_POLL_MS);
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
int FailIo(Port& port, int error) {
  static_cast<void>(port.Purge());
  return error;
}

// One attempt: purge, write the frame, wait, read the reply. A non-zero
// result ends the exchange; otherwise *outcome tells how the reply was.
int RunAttempt(Port& port, const RequestFrame& frame, ReplyFrame& reply, AttemptOutcome* outcome) {
  int error = port.Purge();
  if (error != 0) return error;
  std::size_t written = 0;
  error = port.Write(frame.bytes.data(), frame.size, &written);
  if (error != 0) return FailIo(port, error);
  if (written < frame.size) return FailIo(port, VC_SHORT_WRITE);

  LinkClock().SleepMs(REPLY_WAIT_MS);
  std::size_t got = 0;
  error = port.Read(reply.data(), 2, &got);
  if (error != 0) return FailIo(port, error);
  if (got < 2) {
    *outcome = AttemptOutcome::short_reply;
    return 0;
  }
  const std::uint8_t m = reply[1];
  if (reply[0] != REPLY_START || m < REPLY_LENGTH_MIN || m > REPLY_LENGTH_MAX) {
    *outcome = AttemptOutcome::malformed_reply;
    return 0;
  }
  error = port.Read(reply.data() + 2, m, &got);
  if (error != 0) return FailIo(port, error);
  if (got < m) {
    *outcome = AttemptOutcome::short_reply;
    return 0;
  }
  const std::uint16_t crc = CrcArc16(reply.data() + 1, static_cast<std::uint16_t>(m - 1), 0);
  *outcome = crc == Little16(reply[m], reply[m + 1U]) ? AttemptOutcome::good_reply
                                                      : AttemptOutcome::malformed_reply;
  return 0;
}

}  // namespace

std::int32_t BuildRequestFrame(std::uint8_t kind, std::uint8_t station, std::uint8_t segments_left,
                               std::uint8_t command, std::uint16_t address,
                               std::span<const std::uint8_t> payload, RequestFrame* frame) {
  if (!KindExists(kind)) return VC_BAD_MODE;
  if (station > STATION_MAX) return VC_BAD_STATION;
  if (payload.size() > REQUEST_PAYLOAD_MAX) return VC_BAD_LENGTH;
  if (kind == FRAME_COMMAND && !payload.empty()) return VC_BAD_LENGTH;
  auto& bytes = frame->bytes;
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
  frame->size = crc_index + 2;
  return 0;
}

void SealRequestFrame(RequestFrame* frame) {
  auto& bytes = frame->bytes;
  const std::uint8_t crc_index = bytes[1];
  const std::uint16_t crc =
      CrcArc16(bytes.data() + 1, static_cast<std::uint16_t>(crc_index - 1), 0);
  bytes[crc_index] = static_cast<std::uint8_t>(crc & 0xFFU);
  bytes[crc_index + 1U] = static_cast<std::uint8_t>(crc >> 8U);
}

std::int32_t VoraComExchange(VoraComDevice* device, std::uint8_t kind, std::uint8_t station,
                             std::uint8_t& segments_left, std::uint8_t command,
                             std::uint16_t address, std::uint8_t* count,
                             std::span<std::uint8_t> buffer) {
  if (device == nullptr || device->magic != VORACOM_MAGIC) return VC_BAD_MAGIC;

  // The payload: a write's count bytes, or a parameter block whose first
  // byte is its own length. Neither may reach past the caller's buffer.
  std::span<const std::uint8_t> payload;
  if (kind == FRAME_WRITE) {
    if (count == nullptr || *count > buffer.size()) return VC_BAD_LENGTH;
    payload = buffer.first(*count);
  } else if (kind == FRAME_READ && command == COMMAND_PARAMETER_READ) {
    if (buffer.empty() || buffer[0] > buffer.size()) return VC_BAD_LENGTH;
    payload = buffer.first(buffer[0]);
  }
  if (buffer.empty()) return VC_BAD_LENGTH;  // a refusal's error code goes into byte 0
  const bool hands_back = HandsBackData(kind, command, segments_left);
  if (hands_back && buffer.size() < REPLY_DATA_MAX) return VC_BAD_LENGTH;

  RequestFrame frame;
  const std::int32_t built =
      BuildRequestFrame(kind, station, segments_left, command, address, payload, &frame);
  if (built != 0) return built;

  if (device->exchange_lock == nullptr) return VC_NO_LOCK;
  if (DeviceInterrupted(*device)) return ECANCELED;
  const std::int32_t locked = TakeExchangeLock(*device);
  if (locked != 0) return locked;
  const ExchangeLockHold hold(*device->exchange_lock);

  const std::shared_ptr<Port> port = ComPortGet(device->port);
  if (port == nullptr) return EBADF;
  ReplyFrame reply{};
  std::uint16_t failed_attempts = 0;
  for (;;) {
    SealRequestFrame(&frame);
    AttemptOutcome outcome = AttemptOutcome::short_reply;
    const int error = RunAttempt(*port, frame, reply, &outcome);
    if (error != 0) return error;
    if (outcome == AttemptOutcome::good_reply) break;
    ++failed_attempts;
    // The limit is read anew each time: the open lowers it while it probes.
    if (failed_attempts >= device->attempts) {
      if (outcome == AttemptOutcome::malformed_reply) return VC_BAD_REPLY;
      return FailIo(*port, VC_NO_REPLY);
    }
    // Every retransmission carries the repeat flag, and so a new CRC.
    frame.bytes[2] = static_cast<std::uint8_t>(frame.bytes[2] | REPEAT_FLAG);
    LinkClock().SleepMs(outcome == AttemptOutcome::short_reply ? SHORT_REPLY_PAUSE_MS
                                                               : BAD_REPLY_PAUSE_MS);
    if (DeviceInterrupted(*device)) return ECANCELED;
  }

  const std::uint8_t m = reply[1];
  if (reply[2] != 0) {
    buffer[0] = reply[4];
    return VC_REFUSED;
  }
  if (hands_back) {
    const auto data_count = static_cast<std::uint8_t>(m - 4U);
    if (kind != FRAME_WRITE) segments_left = reply[3];
    if (count != nullptr) *count = data_count;
    std::copy_n(reply.begin() + 4, data_count, buffer.begin());
  }
  return 0;
}

}  // namespace kx7
