/*
 * Plays the terminal against a controller core in memory, with no serial line and no real clock.
 * The test helpers build each request as frame bytes and decode it, ControllerHandle answers it at
 * a time the test sets, and the reply frame is taken apart into data or a refusal code. The core
 * remembers the last reply, an open segmented read, key segments still waiting and the demo's
 * page, so the order of requests within a test matters. Tables of cases cover the single commands
 * and the station addressing, each case on a fresh core.
 */
#include <vector>

#include <gtest/gtest.h>

#include "controller/controller_core.h"
#include "controller_test_support.h"
#include "panel/keys.h"

namespace kx7 {
namespace {

using test::Continuation;
using test::Decoded;
using test::Read;
using test::RefusalOf;
using test::Request;
using test::Write;
using Bytes = std::vector<std::uint8_t>;

// Tests may call Configure again to replace the default configuration that SetUp gave the core. It
// starts the core at 9600 and time 0 but leaves now_ms_ as it is, so a test should configure
// before it moves the clock.
class ControllerCoreTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure({}); }
  void Configure(const ControllerConfig& config) { ControllerInit(core_, config, 9600, 0); }
  ControllerReply Handle(const ControllerRequest& request) {
    return ControllerHandle(core_, request, now_ms_);
  }

  // A whole segmented read: the first frame and every continuation.
  Bytes ReadAll(std::uint8_t station, std::uint8_t command, std::uint16_t address,
                std::vector<int>* segments) {
    ReplyView view = Decoded(Handle(Read(station, command, address)));
    Bytes all = view.data;
    segments->push_back(view.segments_left);
    while (view.segments_left > 0) {
      view = Decoded(Handle(Continuation(station, command, address)));
      EXPECT_EQ(view.status, REPLY_STATUS_OK);
      all.insert(all.end(), view.data.begin(), view.data.end());
      segments->push_back(view.segments_left);
    }
    return all;
  }

  ControllerCore core_;
  // Time stands still unless a test sets it, which makes limits exact to the millisecond.
  std::uint64_t now_ms_ = 0;
};

TEST_F(ControllerCoreTest, TypeQueryAnswersTheTypeWordLowByteFirst) {
  // The default type word is 0x0201, so 0x01 comes first; 0x3000 below comes as 0x00, 0x30.
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_TYPE_QUERY))).data, (Bytes{0x01, 0x02}));
  Configure({.type_word = 0x3000});
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_TYPE_QUERY))).data, (Bytes{0x00, 0x30}));
}

TEST_F(ControllerCoreTest, DisplayImageComesAs83And57Bytes) {
  const ReplyView first = Decoded(Handle(Read(0, COMMAND_DISPLAY)));
  ASSERT_EQ(first.data.size(), 83U);
  EXPECT_EQ(first.segments_left, 1);
  const ReplyView second = Decoded(Handle(Continuation(0, COMMAND_DISPLAY)));
  ASSERT_EQ(second.data.size(), 57U);
  EXPECT_EQ(second.segments_left, 0);

  Bytes image = first.data;
  image.insert(image.end(), second.data.begin(), second.data.end());
  EXPECT_EQ(image[0], 0x0F);  // the first image marks every line
  // Bytes 7 to 11 are expected to be zero; the characters start right after them, at byte 12.
  EXPECT_EQ(Bytes(image.begin() + 7, image.begin() + 12), Bytes(5, 0));
  // A cell takes two bytes, the character and then its attribute. Column 0 is the space, so the P
  // of column 1 is at 12 + 2 = 14 and its attribute at 15.
  EXPECT_EQ(image[12 + 2 * 1], 'P');  // " PROCESS" on line 0
  EXPECT_EQ(image[12 + 2 * 1 + 1], ATTR_INVERSE);

  // Nothing is left to continue, and a continuation must name the read.
  EXPECT_EQ(RefusalOf(Handle(Continuation(0, COMMAND_DISPLAY))), REFUSE_NO_SEGMENT);
  Handle(Read(0, COMMAND_DISPLAY));
  // The new read has a segment waiting, so this refusal comes from the wrong command and not from
  // there being nothing to continue.
  EXPECT_EQ(RefusalOf(Handle(Continuation(0, COMMAND_LAMP_STATUS))), REFUSE_NO_SEGMENT);
  // Right kind and command, but the address lacks CONTINUATION_BIT. Request is used because
  // Continuation would add the bit.
  EXPECT_EQ(RefusalOf(Handle(Request(FRAME_CONTINUE, 0, COMMAND_DISPLAY, 0))), REFUSE_NO_SEGMENT);
}

TEST_F(ControllerCoreTest, RetransmissionGetsTheSameReplyWithoutDoingItTwice) {
  Handle(Read(0, COMMAND_DISPLAY));
  const ControllerReply piece = Handle(Continuation(0, COMMAND_DISPLAY));
  const ControllerRequest repeated =
      Request(FRAME_CONTINUE, 0, COMMAND_DISPLAY, CONTINUATION_BIT, {}, 0, /*repeat=*/true);
  // The image was already finished by piece, so handling this as a new continuation would end in
  // REFUSE_NO_SEGMENT; the stored reply comes back byte for byte instead.
  EXPECT_EQ(Handle(repeated).frame, piece.frame);

  const ControllerRequest right = Write(0, COMMAND_KEY, {KEY_RIGHT});
  Handle(right);
  Handle(Request(FRAME_WRITE, 0, COMMAND_KEY, 0, {KEY_RIGHT}, 0, /*repeat=*/true));
  // RIGHT moves from PROCESS to SETPOINT and then to CHARSETS, so a repeat that was carried out
  // would already show CHARSETS here.
  EXPECT_EQ(core_.demo.page, DemoPage::SETPOINT);  // pressed once
  Handle(right);                                   // a new press: no repeat flag
  EXPECT_EQ(core_.demo.page, DemoPage::CHARSETS);
  // A repeat flag on a request that was not answered before carries it out.
  Handle(Request(FRAME_WRITE, 0, COMMAND_KEY, 0, {KEY_ESC}, 0, /*repeat=*/true));
  // ESC leads from CHARSETS back to PROCESS, so the page proves that the key was pressed.
  EXPECT_EQ(core_.demo.page, DemoPage::PROCESS);
}

// One request to station 0 and what its reply must hold. A refusal carries its code as the single
// data byte, so data_bytes is 1 in each refused case, as it also is for a command or write carried
// out.
struct CommandCase {
  const char* name;
  std::uint8_t kind;
  std::uint8_t command;
  Bytes payload;
  int refusal;  // -1: carried out
  std::size_t data_bytes;
};

// GoogleTest finds this by the argument's namespace, so it must stay beside CommandCase; without
// it a failure would print the raw bytes of the struct.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

// Deriving from the fixture gives each case its own core, so no case sees the stored reply or the
// keys of another.
class ControllerCommands : public ControllerCoreTest,
                           public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ControllerCommands, AnswerOrRefusal) {
  const CommandCase& c = GetParam();
  const ControllerReply reply = Handle(Request(c.kind, 0, c.command, 0, c.payload));
  EXPECT_EQ(RefusalOf(reply), c.refusal);
  EXPECT_EQ(Decoded(reply).data.size(), c.data_bytes);
}

INSTANTIATE_TEST_SUITE_P(
    ControllerCore, ControllerCommands,
    ::testing::Values(
        CommandCase{"firmware", FRAME_READ, COMMAND_REVISION, {}, -1, 2},
        CommandCase{"access", FRAME_READ, COMMAND_ACCESS_CHECK, {}, -1, 2},
        CommandCase{"lamps", FRAME_READ, COMMAND_LAMP_STATUS, {}, -1, 2},
        CommandCase{"rate_query", FRAME_READ, COMMAND_RATE, {}, -1, 2},
        CommandCase{"redraw", FRAME_COMMAND, COMMAND_DISPLAY, {}, -1, 1},
        CommandCase{"key", FRAME_WRITE, COMMAND_KEY, {KEY_OK}, -1, 1},
        CommandCase{"unknown", FRAME_READ, 77, {}, REFUSE_UNKNOWN_COMMAND, 1},
        CommandCase{"type_1_only", FRAME_READ, COMMAND_TYPE1_STATUS, {}, REFUSE_UNKNOWN_COMMAND, 1},
        CommandCase{"keys_as_read", FRAME_READ, COMMAND_KEY, {}, REFUSE_WRONG_KIND, 1},
        CommandCase{"image_as_write", FRAME_WRITE, COMMAND_DISPLAY, {1}, REFUSE_WRONG_KIND, 1},
        CommandCase{
            "lamps_as_command", FRAME_COMMAND, COMMAND_LAMP_STATUS, {}, REFUSE_WRONG_KIND, 1},
        CommandCase{"key_0", FRAME_WRITE, COMMAND_KEY, {0}, REFUSE_BAD_DATA, 1},
        CommandCase{"key_11", FRAME_WRITE, COMMAND_KEY, {KEY_OK, 11}, REFUSE_BAD_DATA, 1},
        CommandCase{"no_keys", FRAME_WRITE, COMMAND_KEY, {}, REFUSE_BAD_DATA, 1}),
    [](const ::testing::TestParamInfo<CommandCase>& param) {
      // The name becomes part of the test's name: it must be unique in the table and use only
      // letters, digits and underscores.
      return std::string(param.param.name);
    });

TEST_F(ControllerCoreTest, RedrawCommandMarksEveryLineOfTheNextImage) {
  Handle(Read(0, COMMAND_DISPLAY));
  // Fetching the first segment alone is enough to clear the marks; the rest of the first image was
  // never asked for.
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_DISPLAY))).data[0], 0x00);  // nothing changed
  Handle(Request(FRAME_COMMAND, 0, COMMAND_DISPLAY));
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_DISPLAY))).data[0], 0x0F);
}

TEST_F(ControllerCoreTest, RefusedKeysChangeNothing) {
  // The valid RIGHT stands before the bad 0, so this fails if keys are pressed one by one while
  // they are checked.
  Handle(Write(0, COMMAND_KEY, {KEY_RIGHT, 0}));
  EXPECT_EQ(core_.demo.page, DemoPage::PROCESS);
  EXPECT_EQ(core_.demo.keys, 0U);
}

TEST_F(ControllerCoreTest, KeysWrittenInSegmentsArePressedWhenTheLastArrives) {
  // DEL does not change the page, so the 80 keys show only in the count and the move to SETPOINT
  // comes from the RIGHT in the last segment.
  const Bytes first(80, KEY_DEL);
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_KEY, first, 0, 1))), -1);
  // The first segment is accepted but only held: the count goes from 0 to 81 in one step when the
  // last one arrives.
  EXPECT_EQ(core_.demo.keys, 0U);
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_KEY, {KEY_RIGHT}, CONTINUATION_BIT, 0))), -1);
  EXPECT_EQ(core_.demo.keys, 81U);
  EXPECT_EQ(core_.demo.page, DemoPage::SETPOINT);

  // A later segment without its first one, or one that skips a segment.
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_KEY, {KEY_RIGHT}, CONTINUATION_BIT, 0))),
            REFUSE_NO_SEGMENT);
  // Three segments are announced as still to come, so the next must say 2; it says 1 and is
  // refused. The count stays at 81, so the 80 keys held here are not pressed either.
  Handle(Write(0, COMMAND_KEY, first, 0, 3));
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_KEY, first, CONTINUATION_BIT, 1))),
            REFUSE_NO_SEGMENT);
  EXPECT_EQ(core_.demo.keys, 81U);
}

TEST_F(ControllerCoreTest, RateQueryTellsWhetherHighRatesExist) {
  // The default configuration has rates above 19200 and sets 0x80 in the first byte; with 19200 as
  // the highest rate the byte is 0.
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_RATE))).data, (Bytes{0x80, 0x00}));
  Configure({.max_rate = 19200});
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_RATE))).data, (Bytes{0x00, 0x00}));
}

TEST_F(ControllerCoreTest, RateChangeTakesEffectOnlyAfterItsReply) {
  const ControllerReply reply = Handle(Write(0, COMMAND_RATE, {1, 0}));
  EXPECT_EQ(RefusalOf(reply), -1);
  // The core only reports the new rate. The caller sends the reply at the old one and then calls
  // ControllerSetRate; switching earlier would garble the reply for a terminal still listening at
  // 9600.
  EXPECT_EQ(reply.rate_after, 19200);
  EXPECT_EQ(core_.rate, 9600);  // the reply still goes out at 9600
  ControllerSetRate(core_, reply.rate_after);
  EXPECT_EQ(core_.rate, 19200);
  EXPECT_EQ(Handle(Write(0, COMMAND_RATE, {3, 0})).rate_after, 57600);
}

TEST_F(ControllerCoreTest, RateChangeRefusals) {
  // The first byte picks the rate, and 4 is past the codes known. The second must be 0, and both
  // must be present: {1, 1} and {1} are bad data, not a bad rate.
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_RATE, {4, 0}))), REFUSE_RATE);
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_RATE, {1, 1}))), REFUSE_BAD_DATA);
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_RATE, {1}))), REFUSE_BAD_DATA);
  Configure({.max_rate = 19200});
  // Code 2 is a known rate but lies above the configured 19200.
  EXPECT_EQ(RefusalOf(Handle(Write(0, COMMAND_RATE, {2, 0}))), REFUSE_RATE);
  // A rate_after of 0 tells the caller to stay at the present rate.
  EXPECT_EQ(Handle(Write(0, COMMAND_RATE, {2, 0})).rate_after, 0);
}

// A read sent to to_station, heard by a controller set to own_station. Not answered means no frame
// at all, which differs from a refusal.
struct StationCase {
  std::uint8_t own_station;
  std::uint8_t to_station;
  std::uint8_t command;
  bool answered;
};

// The casts to int matter: a stream prints std::uint8_t as a character.
void PrintTo(const StationCase& c, std::ostream* out) {
  *out << "own " << int{c.own_station} << ", to " << int{c.to_station} << ", command "
       << int{c.command};
}

class ControllerStations : public ControllerCoreTest,
                           public ::testing::WithParamInterface<StationCase> {};

TEST_P(ControllerStations, OnlyTheRightStationAnswers) {
  const StationCase& c = GetParam();
  Configure({.station = c.own_station});
  const ControllerReply reply = Handle(Read(c.to_station, c.command));
  // The frame is looked at directly because Decoded would fail the test on the empty reply of a
  // silent station.
  EXPECT_EQ(!reply.frame.empty(), c.answered);
}

// A controller at station 3 answers station 0 for four commands only: type query, revision, rate
// and access check. Others sent to 0 get silence, even the unknown 77, which is refused when sent
// to 3. A controller whose own station is 0 answers the display there too.
INSTANTIATE_TEST_SUITE_P(
    ControllerCore, ControllerStations,
    ::testing::Values(
        StationCase{3, 0, COMMAND_TYPE_QUERY, true}, StationCase{3, 0, COMMAND_REVISION, true},
        StationCase{3, 0, COMMAND_RATE, true}, StationCase{3, 0, COMMAND_ACCESS_CHECK, true},
        StationCase{3, 0, COMMAND_DISPLAY, false}, StationCase{3, 0, COMMAND_LAMP_STATUS, false},
        StationCase{3, 0, 77, false}, StationCase{3, 3, COMMAND_DISPLAY, true},
        StationCase{3, 3, 77, true},  // refused, but answered
        StationCase{3, 5, COMMAND_TYPE_QUERY, false}, StationCase{0, 0, COMMAND_DISPLAY, true},
        StationCase{0, 2, COMMAND_TYPE_QUERY, false}, StationCase{8, 8, COMMAND_LAMP_STATUS, true},
        StationCase{0, 9, COMMAND_TYPE_QUERY, false},
        StationCase{0, 15, COMMAND_TYPE_QUERY, false}));

TEST_F(ControllerCoreTest, ContinuationToStationZeroIsForTheOwnStationOnly) {
  Configure({.station = 3});
  Handle(Read(3, COMMAND_DISPLAY));
  EXPECT_TRUE(Handle(Continuation(0, COMMAND_DISPLAY)).frame.empty());
  // The unanswered continuation did not use up the waiting segment: the 57 bytes still come.
  EXPECT_EQ(Decoded(Handle(Continuation(3, COMMAND_DISPLAY))).data.size(), 57U);
}

TEST_F(ControllerCoreTest, PasswordLockRefusesDisplayAndAccessCheck) {
  Configure({.password = true});
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_DISPLAY))), REFUSE_PASSWORD);
  // The redraw command is locked as well as the read of the image.
  EXPECT_EQ(RefusalOf(Handle(Request(FRAME_COMMAND, 0, COMMAND_DISPLAY))), REFUSE_PASSWORD);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_ACCESS_CHECK))), REFUSE_PASSWORD);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_RATE))), -1);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_LAMP_STATUS))), -1);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_TYPE_QUERY))), -1);

  // Lifting the lock works on the running core, without a new ControllerInit.
  ControllerSetPasswordLock(core_, false);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_DISPLAY))), -1);
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_ACCESS_CHECK))), -1);
}

TEST_F(ControllerCoreTest, PasswordLockCanLiftByItself) {
  // A time alone sets the lock, without password = true. It counts from the 0 given to
  // ControllerInit and ends at 5000 itself, so 4999 is the last locked millisecond.
  Configure({.password_for_ms = 5000});
  now_ms_ = 4999;
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_ACCESS_CHECK))), REFUSE_PASSWORD);
  now_ms_ = 5000;
  EXPECT_EQ(RefusalOf(Handle(Read(0, COMMAND_ACCESS_CHECK))), -1);
  EXPECT_FALSE(ControllerPasswordLocked(core_, now_ms_));
}

TEST_F(ControllerCoreTest, LampStatusFollowsTheDemo) {
  // The first byte holds the green lamp and the second the red one.
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_LAMP_STATUS))).data, (Bytes{LAMP_GREEN_BLINK, 0}));
  Handle(Write(0, COMMAND_KEY, {KEY_ALT}));  // the process stops
  now_ms_ = 22000;                           // the temperature passes the limit
  // Green turns from blinking to steady because ALT stopped the process, and red comes on because
  // of the 22 seconds that passed. The demo catches up with the clock when the request is handled;
  // no call in between is needed.
  EXPECT_EQ(Decoded(Handle(Read(0, COMMAND_LAMP_STATUS))).data,
            (Bytes{LAMP_GREEN_STEADY, LAMP_RED_ON}));
}

}  // namespace
}  // namespace kx7
