/*
 * Turns link bytes, exchange outcomes and clock values into the text of trace lines.
 * FormatTraceLine puts a time, a direction and a hex dump in a row and ends with the caller's
 * words or, without them, with what DescribeFrame reads from the bytes. DescribeFrame picks the
 * request or reply form by the start byte; each form checks the length byte before it trusts later
 * fields and appends what Flaws finds, so a cut or damaged frame still gets a description. Nothing
 * here keeps state between calls.
 */
#include "wire/frame_text.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "wire/crc16.h"
#include "wire/frames.h"

namespace kx7 {
namespace {

struct OutcomeWords {
  ExchangeOutcome outcome;
  std::string_view words;
};

constexpr std::array<OutcomeWords, 7> OUTCOME_WORDS{{
    {ExchangeOutcome::REPLY, "reply"},
    {ExchangeOutcome::REFUSED, "refused with code "},
    {ExchangeOutcome::TIME_OUT, "time-out"},
    {ExchangeOutcome::SHORT_REPLY, "short reply"},
    {ExchangeOutcome::BAD_CRC, "bad CRC"},
    {ExchangeOutcome::BAD_REPLY, "bad reply"},
    {ExchangeOutcome::PORT_ERROR, "port error"},
}};

// Indexed by the header byte's kind bits; kinds that do not exist get a number.
constexpr std::array<std::string_view, 8> KIND_NAMES{"READ",     "WRITE", "COMMAND", "3",
                                                     "CONTINUE", "5",     "6",       "7"};

// Kinds without a name of their own count as having an address too.
constexpr bool KindHasAddress(std::uint8_t kind) {
  return kind != FRAME_COMMAND;
}

// The CRC over bytes 1 to length-1 against bytes length and length+1.
bool CrcMatches(std::span<const std::uint8_t> frame, std::size_t length) {
  // The start byte stays outside the sum. With a length byte of 7 the sum covers bytes 1 to 6 and
  // the stored CRC is in bytes 7 and 8, so the caller must have checked that length + 2 bytes are
  // there.
  const std::uint16_t crc = CrcArc16(frame.data() + 1, static_cast<std::uint16_t>(length - 1), 0);
  return crc == Little16(frame[length], frame[length + 1]);
}

// " bad CRC", " (short: n of m bytes)" or nothing, for a frame whose length
// byte says it is `length` + 2 bytes long.
std::string Flaws(std::span<const std::uint8_t> frame, std::size_t length) {
  const std::size_t whole = length + 2;
  // Returns before the CRC test, which would read past the end of a cut frame. Length byte 7 with
  // 5 bytes received gives " (short: 5 of 9 bytes)"; with 12 received, the first 9 are checked and
  // " (3 bytes more)" follows.
  if (frame.size() < whole) {
    return " (short: " + std::to_string(frame.size()) + " of " + std::to_string(whole) + " bytes)";
  }
  std::string flaws = CrcMatches(frame, length) ? "" : " bad CRC";
  if (frame.size() > whole) flaws += " (" + std::to_string(frame.size() - whole) + " bytes more)";
  return flaws;
}

std::string DescribeRequest(std::span<const std::uint8_t> frame) {
  const std::size_t length = frame[1];
  if (length < REQUEST_LENGTH_MIN || frame.size() < 5) {
    return "REQ ?" +
           (length < REQUEST_LENGTH_MIN ? std::string(" bad length") : Flaws(frame, length));
  }
  // Three bits remain, so the index is 0 to 7 and stays within KIND_NAMES; a header byte of 0x85
  // gives 4, CONTINUE.
  const auto kind = static_cast<std::uint8_t>(frame[2] >> 5U);
  char text[128];
  // %s needs a terminating zero, which data() has here only because the names are whole string
  // literals. The longest possible text stays well below 128 characters, so `used` never passes
  // the buffer's end and the size subtractions below cannot wrap.
  int used = std::snprintf(text, sizeof text, "REQ kind=%s rep=%d st=%u seg=%u cmd=%u",
                           KIND_NAMES[kind].data(), (frame[2] & REPEAT_FLAG) != 0 ? 1 : 0,
                           frame[2] & STATION_MASK, frame[3], frame[4]);
  // The payload's length follows from L; the address only from its bytes.
  const std::size_t payload = KindHasAddress(kind) && length >= 7 ? length - 7 : 0;
  if (KindHasAddress(kind) && frame.size() >= 7) {
    used += std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), " addr=%04X",
                          Little16(frame[5], frame[6]));
  }
  std::snprintf(text + used, sizeof text - static_cast<std::size_t>(used), " len=%zu", payload);
  return text + Flaws(frame, length);
}

std::string DescribeReply(std::span<const std::uint8_t> frame) {
  const std::size_t length = frame[1];
  if (length < REPLY_LENGTH_MIN || length > REPLY_LENGTH_MAX) return "RSP ? bad length";
  if (frame.size() < 5) return "RSP ?" + Flaws(frame, length);
  char text[64];
  if (frame[2] != REPLY_STATUS_OK) {
    std::snprintf(text, sizeof text, "RSP refused code=%u", frame[4]);
  } else {
    // The data length is what the length byte claims, not what arrived: 6 gives len=2 even for a
    // cut frame, and Flaws then adds the shortfall.
    std::snprintf(text, sizeof text, "RSP ok seg=%u len=%zu", frame[3], length - 4);
  }
  return text + Flaws(frame, length);
}

}  // namespace

std::string OutcomeText(ExchangeOutcome outcome, std::uint8_t refusal_code) {
  for (const OutcomeWords& row : OUTCOME_WORDS) {
    if (row.outcome != outcome) continue;
    std::string text(row.words);
    // The table's words for a refusal end in a blank so the number can follow, as in "refused with
    // code 101". Other outcomes ignore the code.
    if (outcome == ExchangeOutcome::REFUSED) text += std::to_string(refusal_code);
    return text;
  }
  return "outcome " + std::to_string(static_cast<int>(outcome));
}

std::string DescribeFrame(std::span<const std::uint8_t> bytes) {
  // The describers read the length byte at index 1 without a check of their own.
  if (bytes.size() < 2) return "?";
  if (bytes[0] == REQUEST_START) return DescribeRequest(bytes);
  if (bytes[0] == REPLY_START) return DescribeReply(bytes);
  return "?";
}

int RequestCommandOf(std::span<const std::uint8_t> bytes) {
  // The same frames DescribeRequest names a command for: a length byte that
  // no request can have makes the command byte garbage too.
  if (bytes.size() < 5 || bytes[0] != REQUEST_START || bytes[1] < REQUEST_LENGTH_MIN) return -1;
  return bytes[4];
}

namespace {

// Whole seconds and the milliseconds of `unix_ms`, rounded down also before 1970.
struct SplitTime {
  std::time_t seconds;
  int ms;
};
SplitTime Split(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  std::int64_t ms = unix_ms % 1000;
  // Division truncates toward zero, so -1 ms first splits into 0 s and -1 ms; the borrow makes it
  // -1 s and 999 ms.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  return {static_cast<std::time_t>(seconds), static_cast<int>(ms)};
}

std::string DateTimeText(const std::tm& when, int ms, std::int32_t utc_offset_s) {
  // The sign is taken apart from the hours, which would lose it below one hour: -1800 gives
  // "-00:30".
  const char sign = utc_offset_s < 0 ? '-' : '+';
  const std::int32_t offset = utc_offset_s < 0 ? -utc_offset_s : utc_offset_s;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                when.tm_year + 1900, when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min,
                when.tm_sec, ms, sign, static_cast<int>(offset / 3600),
                static_cast<int>(offset / 60 % 60));
  return text;
}

}  // namespace

std::int64_t TraceWallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string TraceTimeText(std::int64_t unix_ms) {
  const SplitTime split = Split(unix_ms);
  std::tm local{};
  // A time the local zone cannot convert is shown in UTC with +00:00, through the overload that
  // takes an offset.
  if (localtime_r(&split.seconds, &local) == nullptr) return TraceTimeText(unix_ms, 0);
  return DateTimeText(local, split.ms, static_cast<std::int32_t>(local.tm_gmtoff));
}

std::string TraceTimeText(std::int64_t unix_ms, std::int32_t utc_offset_s) {
  const SplitTime split = Split(unix_ms);
  // Moving the seconds by the offset lets gmtime_r produce that zone's calendar fields: 0 ms with
  // offset 3600 reads 01:00:00.000+01:00.
  const std::time_t shifted = split.seconds + utc_offset_s;
  std::tm when{};
  gmtime_r(&shifted, &when);
  return DateTimeText(when, split.ms, utc_offset_s);
}

std::string TraceClockText(std::int64_t unix_ms) {
  const SplitTime split = Split(unix_ms);
  std::tm local{};
  if (localtime_r(&split.seconds, &local) == nullptr) gmtime_r(&split.seconds, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                split.ms);
  return text;
}

std::string TraceElapsedText(std::uint64_t elapsed_ms) {
  const std::uint64_t seconds = elapsed_ms / 1000;
  char text[48];
  // Hours are not wrapped into days: 90061001 ms gives "+25:01:01.001".
  std::snprintf(text, sizeof text, "+%02llu:%02u:%02u.%03u",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60),
                static_cast<unsigned>(elapsed_ms % 1000));
  return text;
}

std::string HexText(std::span<const std::uint8_t> bytes) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (const std::uint8_t byte : bytes) {
    // The blank goes before every byte but the first, so none trails: 0A FF.
    if (!text.empty()) text.push_back(' ');
    text.push_back(HEX[byte >> 4U]);
    text.push_back(HEX[byte & 0x0FU]);
  }
  return text;
}

std::string AsciiText(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const std::uint8_t byte : bytes) {
    // One character per byte keeps positions aligned with the data; control bytes and those from
    // 0x7F up become dots.
    text.push_back(byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.');
  }
  return text;
}

std::string FormatTraceLine(std::int64_t unix_ms, std::string_view direction,
                            std::span<const std::uint8_t> bytes, std::string_view text) {
  std::string line = TraceTimeText(unix_ms);
  line += ' ';
  line.append(direction);
  if (!bytes.empty()) {
    line.push_back(' ');
    line += HexText(bytes);
  }
  // The decoded string needs a name of its own, because `shown` is only a view and must not
  // outlive its text.
  const std::string decoded = text.empty() && !bytes.empty() ? DescribeFrame(bytes) : "";
  const std::string_view shown = text.empty() ? std::string_view(decoded) : text;
  if (!shown.empty()) {
    // The bar separates words from a hex dump; an entry without bytes has just a blank there.
    line.append(bytes.empty() ? " " : " | ");
    line.append(shown);
  }
  return line;
}

}  // namespace kx7
