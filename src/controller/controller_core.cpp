/*
 * Turns one decoded request into one reply, with all state kept in the ControllerCore that the
 * caller passes in. ControllerInit must come first; ControllerHandle then checks the station,
 * replays the stored reply for a retransmission, or has Execute check the request against the
 * command table and carry it out. Reads leave a snapshot in core.read that continuations consume,
 * and writes gather in core.write until their last segment. A rate change is only reported in the
 * reply: the caller applies it with ControllerSetRate after sending.
 */
#include "controller/controller_core.h"

#include <algorithm>
#include <array>

namespace kx7 {
namespace {

// Each bit is 1 shifted by the frame kind, so Execute can test a request's kind against a table
// row with one AND.
constexpr std::uint8_t KIND_BIT_READ = 1U << FRAME_READ;
constexpr std::uint8_t KIND_BIT_WRITE = 1U << FRAME_WRITE;
constexpr std::uint8_t KIND_BIT_COMMAND = 1U << FRAME_COMMAND;

enum class Availability : std::uint8_t { ALWAYS, STANDARD_ONLY, TYPE_1_ONLY };

struct CommandInfo {
  std::uint8_t command;
  std::uint8_t kinds;  // KIND_BIT_* the command exists as
  Availability availability;
  bool at_station_0;            // answered at station 0 whatever the station number
  std::uint8_t password_kinds;  // KIND_BIT_* refused while the password lock holds
};

// The only commands let through to Execute's handlers; one without a row is refused as unknown.
// Keep the array size equal to the number of rows: a spare, zeroed row would match command 0.
constexpr std::array<CommandInfo, 12> COMMANDS{{
    {COMMAND_TYPE_QUERY, KIND_BIT_READ, Availability::STANDARD_ONLY, true, 0},
    {COMMAND_REVISION, KIND_BIT_READ, Availability::STANDARD_ONLY, true, 0},
    {COMMAND_RATE, KIND_BIT_READ | KIND_BIT_WRITE, Availability::ALWAYS, true, 0},
    {COMMAND_ACCESS_CHECK, KIND_BIT_READ, Availability::ALWAYS, true, KIND_BIT_READ},
    {COMMAND_DISPLAY, KIND_BIT_READ | KIND_BIT_COMMAND, Availability::ALWAYS, false,
     KIND_BIT_READ | KIND_BIT_COMMAND},
    {COMMAND_KEY, KIND_BIT_WRITE, Availability::ALWAYS, false, 0},
    {COMMAND_LAMP_STATUS, KIND_BIT_READ, Availability::ALWAYS, false, 0},
    {COMMAND_TYPE1_STATUS, KIND_BIT_READ, Availability::TYPE_1_ONLY, false, 0},
    {COMMAND_BLOCK_END, KIND_BIT_READ, Availability::TYPE_1_ONLY, false, 0},
    {COMMAND_BLOCK_READ, KIND_BIT_READ, Availability::TYPE_1_ONLY, false, 0},
    {COMMAND_ITEM_WRITE, KIND_BIT_WRITE, Availability::TYPE_1_ONLY, false, 0},
    {COMMAND_WORD_READ, KIND_BIT_READ | KIND_BIT_WRITE, Availability::TYPE_1_ONLY, false, 0},
}};

constexpr std::array<std::uint8_t, 2> FIRMWARE_REVISION{1, 0};
constexpr std::array<std::uint8_t, 2> ACCESS_OPEN{0, 0};
constexpr std::array<std::uint8_t, 1> ACKNOWLEDGE{0};
constexpr std::size_t TYPE1_BLOCK_COUNT_AT = 52;
constexpr std::size_t TYPE1_LAMPS_AT = 12;

// Null for a command without a row; Addressed and Execute both test for it.
const CommandInfo* LookUp(std::uint8_t command) {
  const auto found =
      std::find_if(COMMANDS.begin(), COMMANDS.end(),
                   [command](const CommandInfo& info) { return info.command == command; });
  return found == COMMANDS.end() ? nullptr : &*found;
}

bool Available(const CommandInfo& info, bool type_1) {
  switch (info.availability) {
    case Availability::ALWAYS:
      return true;
    case Availability::STANDARD_ONLY:
      return !type_1;
    case Availability::TYPE_1_ONLY:
      return type_1;
  }
  return false;
}

// An unknown command sent to the controller's own station still counts as addressed and earns a
// refusal, but at station 0 it meets silence. With station 3 configured, a type query to station 0
// is answered and a key write there is not.
bool Addressed(const ControllerCore& core, const ControllerRequest& request,
               const CommandInfo* info) {
  if (request.station > STATION_MAX) return false;
  if (request.station == core.config.station) return true;
  return request.station == 0 && request.kind != FRAME_CONTINUE && info != nullptr &&
         info->at_station_0;
}

// What a command produced: a refusal code, or data (reads) and side effects.
struct Outcome {
  // 0 is success; any other value makes Reply build a refusal frame and leave rate_after at 0.
  std::uint8_t refusal = 0;
  std::vector<std::uint8_t> data;
  std::int32_t rate_after = 0;
  std::string note;
};

// Code 0 is allowed and means success: ApplyWrite passes the results of the type-1 writes straight
// through here.
Outcome Refuse(std::uint8_t code) {
  return {code, {}, 0, {}};
}

template <std::size_t N>
Outcome Data(const std::array<std::uint8_t, N>& bytes) {
  return {0, {bytes.begin(), bytes.end()}, 0, {}};
}

// Low byte first: 0x01020304 at 4 puts 04 in out[4] and 01 in out[7]. `out` must already hold at +
// 4 bytes, as nothing is grown here.
void PutLe32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i)
    out[at + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFFU);
}

// The type-1 status: seconds the process has run, its counter, the alarms so
// far, then the two lamp-status bytes at 12 and 13.
Outcome Type1Status(ControllerCore& core, std::uint64_t now_ms) {
  const std::array<std::uint8_t, 2> lamps = DemoLampStatus(core.demo, now_ms);
  // Starting from zeros leaves bytes 14 to 51 at 0, as only the first 14 are filled in.
  std::vector<std::uint8_t> status(TYPE1_STATUS_BYTES, 0);
  PutLe32(status, 0, static_cast<std::uint32_t>(core.demo.seconds_done));
  PutLe32(status, 4, core.demo.counter);
  PutLe32(status, 8, core.demo.alarms);
  status[TYPE1_LAMPS_AT] = lamps[0];
  status[TYPE1_LAMPS_AT + 1] = lamps[1];
  return {0, std::move(status), 0, {}};
}

// Produces the whole answer, however long; Read cuts it into segments. The frame kind and password
// were already checked by Execute.
Outcome ReadData(ControllerCore& core, const ControllerRequest& request, std::uint64_t now_ms) {
  switch (request.command) {
    case COMMAND_TYPE_QUERY:
      return Data(
          std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(core.config.type_word & 0xFFU),
                                      static_cast<std::uint8_t>(core.config.type_word >> 8U)});
    case COMMAND_REVISION:
      return Data(FIRMWARE_REVISION);
    case COMMAND_RATE:
      // Looks at the configured maximum, not at core.rate, so a rate change does not alter the
      // answer.
      return Data(std::array<std::uint8_t, 2>{
          static_cast<std::uint8_t>(core.config.max_rate > RATE_SLOW_LIMIT ? RATE_QUERY_FAST_BIT
                                                                           : 0),
          0});
    case COMMAND_ACCESS_CHECK:
      return Data(ACCESS_OPEN);
    case COMMAND_DISPLAY:
      // Refreshed just before the image is built. The count leaves out this very request, since
      // ControllerHandle adds it only after Execute.
      core.demo.link = {core.rate, core.config.station, core.requests_answered};
      return Data(DemoDisplayImage(core.demo, now_ms));
    case COMMAND_LAMP_STATUS:
      return Data(DemoLampStatus(core.demo, now_ms));
    case COMMAND_TYPE1_STATUS:
      return Type1Status(core, now_ms);
    case COMMAND_BLOCK_END: {
      Outcome outcome{0, std::vector<std::uint8_t>(TYPE1_BLOCK_COUNT_BYTES, 0), 0, {}};
      // With 99 blocks this would be 400, or 0x190, sent as 0x90 and then 0x01.
      const unsigned end = 4U * (TYPE1_BLOCK_COUNT + 1U);
      outcome.data[TYPE1_BLOCK_COUNT_AT] = static_cast<std::uint8_t>(end & 0xFFU);
      outcome.data[TYPE1_BLOCK_COUNT_AT + 1] = static_cast<std::uint8_t>(end >> 8U);
      return outcome;
    }
    case COMMAND_BLOCK_READ: {
      Outcome outcome;
      if (!Type1BlockImage(core.type1, request.address, &outcome.data))
        return Refuse(REFUSE_BAD_ADDRESS);
      return outcome;
    }
    case COMMAND_WORD_READ: {
      Outcome outcome;
      outcome.refusal = Type1WordRead(core.type1, request.address, &outcome.data);
      return outcome;
    }
    default:
      return Refuse(REFUSE_UNKNOWN_COMMAND);
  }
}

// Runs once per write, on the complete data after the last segment, so bad content in an early
// segment is refused only then.
Outcome ApplyWrite(ControllerCore& core, std::uint8_t command, std::uint16_t address,
                   const std::vector<std::uint8_t>& data, std::uint64_t now_ms) {
  switch (command) {
    case COMMAND_RATE: {
      if (data.size() != 2 || data[1] != 0) return Refuse(REFUSE_BAD_DATA);
      const std::int32_t rate = RateOfCode(data[0]);
      // RateOfCode's 0 is treated as no valid rate. With a max_rate of 19200, a request for 38400
      // is refused here too.
      if (rate == 0 || rate > core.config.max_rate) return Refuse(REFUSE_RATE);
      return {
          0, {}, rate, "rate change to " + std::to_string(rate) + " baud once the reply is out"};
    }
    case COMMAND_KEY:
      // All keys are checked before the first is pressed, so {3, 11} presses none.
      if (data.empty() || !std::all_of(data.begin(), data.end(),
                                       [](std::uint8_t key) { return key >= 1 && key <= 10; })) {
        return Refuse(REFUSE_BAD_DATA);
      }
      for (const std::uint8_t key : data) DemoKey(core.demo, key, now_ms);
      return {};
    case COMMAND_ITEM_WRITE: {
      if (data.size() != 4) return Refuse(REFUSE_BAD_DATA);
      // Low byte first and then taken as signed: {0x2C, 0x01, 0, 0} is 300, and four 0xFF bytes
      // are -1.
      const std::uint32_t bits = unsigned{data[0]} | (unsigned{data[1]} << 8U) |
                                 (unsigned{data[2]} << 16U) | (unsigned{data[3]} << 24U);
      const auto value = static_cast<std::int32_t>(bits);
      return Refuse(Type1ItemWrite(core.type1, address, value));
    }
    case COMMAND_WORD_READ:
      return Refuse(Type1WordWrite(core.type1, address, data));
    default:
      return Refuse(REFUSE_UNKNOWN_COMMAND);
  }
}

// Answers everything except a successful read, whose frames come from NextSegment. The outcome's
// data is not sent; success is a single zero byte.
ControllerReply Reply(const Outcome& outcome) {
  ControllerReply reply;
  reply.note = outcome.note;
  if (outcome.refusal != 0) {
    reply.frame = BuildRefusalFrame(outcome.refusal);
  } else {
    reply.frame = BuildReplyFrame(REPLY_STATUS_OK, 0, ACKNOWLEDGE);
    reply.rate_after = outcome.rate_after;
  }
  return reply;
}

// The next piece of the read in progress, with the number of pieces after it.
ControllerReply NextSegment(SegmentedRead& read) {
  const std::size_t left = read.data.size() - read.sent;
  const std::size_t piece = std::min(left, REPLY_DATA_MAX);
  // Rounds up. For 140 bytes in pieces of 83, the first call leaves 57, so after is (57 + 82) / 83
  // = 1; the second leaves none, so after is 0 and the read ends.
  const std::size_t after = (left - piece + REPLY_DATA_MAX - 1) / REPLY_DATA_MAX;
  ControllerReply reply;
  reply.frame =
      BuildReplyFrame(REPLY_STATUS_OK, static_cast<std::uint8_t>(std::min<std::size_t>(after, 255)),
                      std::span<const std::uint8_t>(read.data).subspan(read.sent, piece));
  read.sent += piece;
  read.active = after > 0;
  return reply;
}

ControllerReply Read(ControllerCore& core, const ControllerRequest& request, std::uint64_t now_ms) {
  Outcome outcome = ReadData(core, request, now_ms);
  if (outcome.refusal != 0) {
    // A refusal here also ends an earlier read in progress, whereas one made in Execute, for the
    // kind or the password, leaves it alone.
    core.read.active = false;
    return Reply(outcome);
  }
  // Data is moved into core.read, so later pieces come from this snapshot even if the demo changes
  // meanwhile.
  core.read = {true, request.station, request.command, request.address, std::move(outcome.data), 0};
  return NextSegment(core.read);
}

ControllerReply Continue(ControllerCore& core, const ControllerRequest& request) {
  SegmentedRead& read = core.read;
  // Station, command and address must all match the read in progress. A mismatch is refused
  // without ending that read, so a correct continuation can still follow.
  if ((request.address & CONTINUATION_BIT) == 0 || !read.active ||
      read.station != request.station || read.command != request.command ||
      read.address != (request.address & ~CONTINUATION_BIT)) {
    return Reply(Refuse(REFUSE_NO_SEGMENT));
  }
  return NextSegment(read);
}

ControllerReply Write(ControllerCore& core, const ControllerRequest& request,
                      std::uint64_t now_ms) {
  SegmentedWrite& write = core.write;
  const auto address = static_cast<std::uint16_t>(request.address & ~CONTINUATION_BIT);
  // A frame without the bit starts afresh and drops any unfinished write. A write in one segment
  // takes this path too, with segments_left 0.
  if ((request.address & CONTINUATION_BIT) == 0) {
    write = {true,    request.station,       request.command,
             address, request.segments_left, request.payload};
  } else {
    // Segments must count down by one: 2, 1, 0. If the middle one is lost, 0 + 1 differs from 2,
    // and the whole write is dropped and must start again.
    if (!write.active || write.station != request.station || write.command != request.command ||
        write.address != address || request.segments_left + 1 != write.segments_left) {
      write.active = false;
      return Reply(Refuse(REFUSE_NO_SEGMENT));
    }
    write.segments_left = request.segments_left;
    write.data.insert(write.data.end(), request.payload.begin(), request.payload.end());
    if (write.data.size() > WRITE_GATHER_MAX) {
      write.active = false;
      return Reply(Refuse(REFUSE_BAD_DATA));
    }
  }
  // An earlier segment is only acknowledged; nothing is carried out yet.
  if (request.segments_left > 0) return Reply({});
  write.active = false;
  return Reply(ApplyWrite(core, write.command, write.address, write.data, now_ms));
}

ControllerReply Execute(ControllerCore& core, const ControllerRequest& request,
                        const CommandInfo* info, std::uint64_t now_ms) {
  if (info == nullptr || !Available(*info, core.config.type_1))
    return Reply(Refuse(REFUSE_UNKNOWN_COMMAND));
  // Continuations branch off before the kind test because no table row carries a bit for their
  // kind.
  if (request.kind == FRAME_CONTINUE) return Continue(core, request);
  const auto kind_bit = static_cast<std::uint8_t>(1U << request.kind);
  if ((info->kinds & kind_bit) == 0) return Reply(Refuse(REFUSE_WRONG_KIND));
  if ((info->password_kinds & kind_bit) != 0 && ControllerPasswordLocked(core, now_ms)) {
    return Reply(Refuse(REFUSE_PASSWORD));
  }
  switch (request.kind) {
    case FRAME_READ:
      return Read(core, request, now_ms);
    case FRAME_WRITE:
      return Write(core, request, now_ms);
    default:
      // Relies on COMMAND_DISPLAY being the only row with KIND_BIT_COMMAND; another such row would
      // cause a redraw as well.
      DemoRequestRedraw(core.demo);  // the one command without data: 14
      return Reply({});
  }
}

// Gives the form in which a request and its retransmission compare equal: the repeat flag differs
// between them, and with it the CRC over the frame.
std::vector<std::uint8_t> WithoutRepeatAndCrc(const ControllerRequest& request) {
  // Every decoded frame has at least 7 bytes; the test keeps that visible.
  if (request.raw.size() < REQUEST_LENGTH_MIN + 2) return request.raw;
  std::vector<std::uint8_t> bytes(request.raw.begin(), request.raw.end() - 2);
  bytes.at(2) = static_cast<std::uint8_t>(bytes.at(2) & ~REPEAT_FLAG);
  return bytes;
}

}  // namespace

bool ControllerRateSupported(std::int32_t rate) {
  return IsLineRate(rate);
}

void ControllerInit(ControllerCore& core, const ControllerConfig& config, std::int32_t rate,
                    std::uint64_t now_ms) {
  // Clears everything from an earlier run, including the stored reply and any half-finished read
  // or write.
  core = ControllerCore{};
  core.config = config;
  core.rate = rate;
  // A duration alone is enough to start locked. Starting at 1000 with 5000 ms sets the unlock time
  // to 6000.
  core.password_locked = config.password || config.password_for_ms > 0;
  core.password_unlock_ms = config.password_for_ms > 0 ? now_ms + config.password_for_ms : 0;
  DemoInit(core.demo, now_ms);
  Type1Init(core.type1);
}

ControllerReply ControllerHandle(ControllerCore& core, const ControllerRequest& request,
                                 std::uint64_t now_ms) {
  const CommandInfo* info = LookUp(request.command);
  if (!Addressed(core, request, info)) {
    // Returns before any state changes, so traffic for other stations does not disturb the stored
    // request or the count.
    ControllerReply silence;
    silence.note = "not for this controller (station " + std::to_string(request.station) + ")";
    return silence;
  }
  std::vector<std::uint8_t> canonical = WithoutRepeatAndCrc(request);
  // A repeat flag alone is not enough: if the first sending never arrived, the bytes differ from
  // last_request and the frame is carried out as new.
  if (request.repeat && canonical == core.last_request && !core.last_reply.frame.empty()) {
    // The copy keeps rate_after, so a repeated rate change is reported to the caller again.
    ControllerReply again = core.last_reply;
    again.note = "retransmission: the same reply again";
    return again;
  }
  ControllerReply reply = Execute(core, request, info, now_ms);
  ++core.requests_answered;
  // Refused requests are remembered too, so repeating one brings back the same refusal.
  core.last_request = std::move(canonical);
  core.last_reply = reply;
  return reply;
}

void ControllerSetRate(ControllerCore& core, std::int32_t rate) {
  core.rate = rate;
}

void ControllerSetPasswordLock(ControllerCore& core, bool locked) {
  core.password_locked = locked;
  // Drops any pending deadline; otherwise a lock set by hand would be lifted when the old time
  // came.
  core.password_unlock_ms = 0;
}

// No timer runs: the lock is lifted by the first call at or after the deadline, which is why the
// core is not const. With a deadline of 6000, a call at 5999 still finds it locked.
bool ControllerPasswordLocked(ControllerCore& core, std::uint64_t now_ms) {
  if (core.password_locked && core.password_unlock_ms != 0 && now_ms >= core.password_unlock_ms) {
    core.password_locked = false;
    core.password_unlock_ms = 0;
  }
  return core.password_locked;
}

}  // namespace kx7
