// The virtual controller's answer to each request frame: station rules,
// commands, segmentation, refusals and the password lock. The demo program
// behind it provides the display image, the lamp status and takes the keys.
//
// Stations. The controller has one station number (0..8). Requests to that
// station are carried out. Station 0 is also where a terminal finds out who is
// on the line before it knows the station: the type query (128), its
// follow-up (129), the rate query and rate change (32) and the access check
// (31) are answered at station 0 whatever the station number. Everything else
// sent to another station, and every frame for stations 9..15, is not for this
// controller: it stays silent, as a controller on a shared line must.
//
// Commands, by frame kind (R read, W write, C command without data):
//   128 R   type word, 2 bytes low first (a station of type 1 refuses: code 6)
//   129 R   firmware revision, 2 bytes
//    32 R   rate query, 2 bytes: bit 7 of byte 0 set when the controller can
//           run above 19200 baud
//    32 W   rate change: payload {rate code 0..3, 0} for 9600, 19200, 38400,
//           57600; the reply still goes out at the old rate, then the
//           controller runs at the new one
//    31 R   access check, 2 bytes (refused with 101 while the password lock
//           holds)
//    14 R   the 140-byte display image (83 + 57 bytes in two segments)
//    14 C   redraw: the next image marks all lines as changed
//    15 W   keys, one data byte per key (1..10)
//    20 R   lamp status, 2 bytes
// and for a station of type 1: 22 R (52-byte status, lamp bytes at 12 and 13),
// 24 R (block count: 4 x (blocks + 1) at data bytes 52 and 53), 35 R (block
// image by block number), 34 W (one item: address = item address, 4 bytes),
// 10 R/W (word area, 32 bytes a read).
//
// Segmentation. A read of more than 83 bytes answers with the first 83 and
// segments_left; each continuation frame (kind 4, CONTINUATION_BIT in the
// address, same command) gets the next piece of the same snapshot. A write in
// segments is gathered (the first without the bit, later ones with it, each
// with one segment fewer left) and carried out when the last one arrives;
// every segment gets its own reply.
//
// Retransmissions. A frame with the repeat flag that repeats the request just
// answered gets the very same reply again without being carried out twice: a
// key is not pressed twice and a continuation does not skip a piece when
// only the reply was lost.
//
// Threading: plain record and free functions; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controller/controller_frames.h"
#include "controller/demo_app.h"
#include "controller/type1_data.h"
#include "wire/commands.h"
#include "wire/lamps.h"
#include "wire/rates.h"

namespace kx7 {

inline constexpr std::uint16_t DEFAULT_TYPE_WORD = 0x0201;
inline constexpr std::size_t TYPE1_STATUS_BYTES = 52;
inline constexpr std::size_t TYPE1_BLOCK_COUNT_BYTES = 56;
// A write gathered from segments may not grow beyond this.
inline constexpr std::size_t WRITE_GATHER_MAX = 1024;

// Rates the controller can run at (the codes of a rate change: wire/rates.h).
bool ControllerRateSupported(std::int32_t rate);

struct ControllerConfig {
  std::uint8_t station = 0;
  std::uint16_t type_word = DEFAULT_TYPE_WORD;
  bool type_1 = false;
  std::int32_t max_rate = 57600;      // the highest rate a rate change may ask for
  bool password = false;              // start with the password lock on
  std::uint64_t password_for_ms = 0;  // > 0: the lock lifts this long after the start
};

// What a request produced. An empty frame means silence; `note` says why, or
// what else happened, for the log.
struct ControllerReply {
  std::vector<std::uint8_t> frame;
  std::int32_t rate_after = 0;  // > 0: run at this rate once the reply is out
  std::string note;
};

struct SegmentedRead {
  bool active = false;
  std::uint8_t station = 0;
  std::uint8_t command = 0;
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data;
  std::size_t sent = 0;
};

struct SegmentedWrite {
  bool active = false;
  std::uint8_t station = 0;
  std::uint8_t command = 0;
  std::uint16_t address = 0;
  std::uint8_t segments_left = 0;
  std::vector<std::uint8_t> data;
};

struct ControllerCore {
  ControllerConfig config;
  std::int32_t rate = 9600;
  bool password_locked = false;
  std::uint64_t password_unlock_ms = 0;  // 0: no automatic unlock
  std::uint32_t requests_answered = 0;
  DemoApp demo;
  Type1Data type1;
  SegmentedRead read;
  SegmentedWrite write;
  // The last request answered (header without the repeat flag, no CRC) and
  // its reply, for retransmissions.
  std::vector<std::uint8_t> last_request;
  ControllerReply last_reply;
};

void ControllerInit(ControllerCore& core, const ControllerConfig& config, std::int32_t rate,
                    std::uint64_t now_ms);
ControllerReply ControllerHandle(ControllerCore& core, const ControllerRequest& request,
                                 std::uint64_t now_ms);
// Called once a reply with rate_after has gone out.
void ControllerSetRate(ControllerCore& core, std::int32_t rate);
void ControllerSetPasswordLock(ControllerCore& core, bool locked);
bool ControllerPasswordLocked(ControllerCore& core, std::uint64_t now_ms);

}  // namespace kx7
