// The telnet state machine alone: escapes both ways, sequences cut between
// reads, subnegotiations, and the answers to the server's negotiation.
#include "port/telnet_com_port.h"

#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace kx7 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace telnet;

// Gathers what Receive() hands out over all the pieces: `data` is for the user of the line,
// `reply` is what has to go back to the server.
struct Decoded {
  Bytes data;
  Bytes reply;
};

// Feeds `wire` in pieces of `piece` bytes (0: all at once).
Decoded Feed(TelnetComPort& telnet, const Bytes& wire, std::size_t piece = 0) {
  // Receive() adds to the same two vectors on each call, so the result does not show where the
  // wire was cut.
  Decoded out;
  // An empty wire with piece 0 gives a step of 0, which is harmless because the loop below is then
  // not entered.
  const std::size_t step = piece == 0 ? wire.size() : piece;
  for (std::size_t at = 0; at < wire.size(); at += step) {
    // The last piece may be short: 8 bytes in pieces of 3 go in as 3, 3 and 2.
    telnet.Receive(wire.data() + at, std::min(step, wire.size() - at), &out.data, &out.reply);
  }
  return out;
}

TEST(TelnetComPortTest, DataFFIsDoubledOutAndUndoubledIn) {
  // Two 0xFF in a row must become four, not three. CR NUL has to pass untouched, and 0xFE is a
  // command code only after an IAC, so here it is plain data. Six bytes become eight.
  const Bytes data{0x01, 0xFF, 0xFF, 0x0D, 0x00, 0xFE};
  Bytes wire;
  TelnetComPort::AppendData(data.data(), data.size(), &wire);
  EXPECT_EQ(wire, (Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x00, 0xFE}));
  // Every cut, down to one byte a read, gives the same data back.
  for (std::size_t piece = 1; piece <= wire.size(); ++piece) {
    // A new object for each cut, so no state is carried from one piece size to the next.
    TelnetComPort telnet;
    const Decoded got = Feed(telnet, wire, piece);
    EXPECT_EQ(got.data, data) << "pieces of " << piece;
    EXPECT_EQ(got.reply, Bytes{}) << "pieces of " << piece;
  }
}

TEST(TelnetComPortTest, GreetingOffersComPortAndBinary) {
  TelnetComPort telnet;
  Bytes wire;
  telnet.AppendGreeting(&wire);
  // Telnet options are agreed for each direction on its own: WILL BINARY covers what we send, DO
  // BINARY what the server sends, hence both.
  EXPECT_EQ(wire, (Bytes{IAC, WILL, OPTION_COM_PORT, IAC, WILL, OPTION_BINARY, IAC, DO,
                         OPTION_BINARY, IAC, DO, OPTION_SUPPRESS_GO_AHEAD}));
  EXPECT_EQ(telnet.Agreement(), ComPortAgreement::ASKED);
}

TEST(TelnetComPortTest, AnswersTheServersNegotiation) {
  const struct {
    const char* what;
    Bytes from_server;
    Bytes answer;
    // The state after the whole row has been fed, starting from ASKED, which the greeting sets.
    ComPortAgreement agreement;
  } kCases[] = {
      {"DO COM-PORT answers our WILL: nothing back",
       {IAC, DO, OPTION_COM_PORT},
       {},
       ComPortAgreement::ACCEPTED},
      {"DONT COM-PORT refuses it", {IAC, DONT, OPTION_COM_PORT}, {}, ComPortAgreement::REFUSED},
      {"WILL BINARY answers our DO", {IAC, WILL, OPTION_BINARY}, {}, ComPortAgreement::ASKED},
      {"DO of an option we do not have: WONT",
       {IAC, DO, 1},
       {IAC, WONT, 1},
       ComPortAgreement::ASKED},
      {"WILL ECHO: DONT", {IAC, WILL, 1}, {IAC, DONT, 1}, ComPortAgreement::ASKED},
      {"a second DO COM-PORT changes nothing: no answer, no loop",
       {IAC, DO, OPTION_COM_PORT, IAC, DO, OPTION_COM_PORT},
       {},
       ComPortAgreement::ACCEPTED},
      {"DONT after DO switches it off with WONT",
       {IAC, DO, OPTION_COM_PORT, IAC, DONT, OPTION_COM_PORT},
       {IAC, WONT, OPTION_COM_PORT},
       ComPortAgreement::REFUSED},
      {"NOP and GA are ignored", {IAC, 241, IAC, 249, 'x'}, {}, ComPortAgreement::ASKED},
  };
  for (const auto& each : kCases) {
    TelnetComPort telnet;
    Bytes greeting;
    // With the greeting out, a matching DO or WILL is an answer to us and must not be answered
    // again. Its bytes go to a separate vector, so they don't count as a reply.
    telnet.AppendGreeting(&greeting);
    // One byte a read cuts every three-byte command in both possible places.
    const Decoded got = Feed(telnet, each.from_server, 1);
    EXPECT_EQ(got.reply, each.answer) << each.what;
    EXPECT_EQ(telnet.Agreement(), each.agreement) << each.what;
    // Only the row ending in 'x' carries data; the others end in an option code, so nothing may
    // come through.
    EXPECT_EQ(got.data, each.from_server.back() == 'x' ? Bytes{'x'} : Bytes{}) << each.what;
  }
}

TEST(TelnetComPortTest, ServersOwnRequestForComPortIsAgreedTo) {
  TelnetComPort telnet;  // no greeting sent yet
  const Decoded got = Feed(telnet, {IAC, DO, OPTION_COM_PORT});
  // The same DO that gets silence after a greeting is a request here, so it needs a WILL.
  EXPECT_EQ(got.reply, (Bytes{IAC, WILL, OPTION_COM_PORT}));
  EXPECT_EQ(telnet.Agreement(), ComPortAgreement::ACCEPTED);
}

TEST(TelnetComPortTest, BaudRateAnswerIsReadAcrossCutsAndEscapes) {
  // 0x0001C2FF would be no rate, but shows the doubled 0xFF inside a value.
  Bytes wire{'a'};
  const Bytes value{0x00, 0x00, 0x4B, 0x00};  // 19200
  // The server answers with the command's code plus the offset; for the baud rate that is 1 + 100
  // = 101.
  TelnetComPort::AppendComPortCommand(com_port::SET_BAUD_RATE + com_port::ANSWER_OFFSET,
                                      value.data(), value.size(), &wire);
  const Bytes escaped{0x00, 0x01, 0xC2, 0xFF};
  // The 0xFF is doubled on the wire, so this value takes five bytes there. The escape has to be
  // undone before the size is checked against the four bytes of a rate.
  TelnetComPort::AppendComPortCommand(com_port::SET_BAUD_RATE + com_port::ANSWER_OFFSET,
                                      escaped.data(), escaped.size(), &wire);
  // 'a' and 'b' enclose both answers, so any subnegotiation byte leaking into the data would show
  // between them.
  wire.push_back('b');
  for (std::size_t piece = 1; piece <= 3; ++piece) {
    TelnetComPort telnet;
    const Decoded got = Feed(telnet, wire, piece);
    EXPECT_EQ(got.data, (Bytes{'a', 'b'}));
    // Both answers are counted, but only the later rate is kept: 19200 is replaced.
    EXPECT_EQ(telnet.BaudAnswers(), 2U);
    EXPECT_EQ(telnet.AnsweredBaudRate(), 0x0001C2FFU);
  }
}

TEST(TelnetComPortTest, CommandsAreBuiltAsTheRfcSays) {
  Bytes wire;
  TelnetComPort::AppendSetBaudRate(9600, &wire);
  // The rate goes out as four bytes, highest first: 9600 is 0x2580.
  EXPECT_EQ(wire, (Bytes{IAC, SB, OPTION_COM_PORT, 1, 0x00, 0x00, 0x25, 0x80, IAC, SE}));
  wire.clear();
  TelnetComPort::AppendSetByte(com_port::SET_CONTROL, com_port::CONTROL_RTS_ON, &wire);
  EXPECT_EQ(wire, (Bytes{IAC, SB, OPTION_COM_PORT, 5, 11, IAC, SE}));
}

TEST(TelnetComPortTest, MalformedSubnegotiationsAreDroppedNotTrusted) {
  // One object takes all the bad sequences in turn, so each must leave it able to read the next.
  TelnetComPort telnet;
  // Too long: dropped whole, and the data after it still comes through.
  Bytes wire{IAC, SB, OPTION_COM_PORT, 101};
  // The filler holds no 0xFF, so nothing in it can end the subnegotiation early.
  wire.insert(wire.end(), TelnetComPort::MAX_SUBNEGOTIATION * 4, 0x11);
  wire.insert(wire.end(), {IAC, SE, 'z'});
  // Unterminated: a new command ends it and is carried out.
  wire.insert(wire.end(), {IAC, SB, OPTION_COM_PORT, 101, 0, IAC, DO, 1, 'y'});
  // The wrong size for a rate: ignored.
  wire.insert(wire.end(), {IAC, SB, OPTION_COM_PORT, 101, 1, 2, IAC, SE});
  const Decoded got = Feed(telnet, wire, 7);
  EXPECT_EQ(got.data, (Bytes{'z', 'y'}));
  EXPECT_EQ(got.reply, (Bytes{IAC, WONT, 1}));
  // Neither the cut-off answer with one value byte nor the one with two counts as a rate.
  EXPECT_EQ(telnet.BaudAnswers(), 0U);
}

TEST(TelnetComPortTest, RandomBytesNeverCrashAndPlainDataPassesAfterThem) {
  // The fixed seed repeats the same noise on each run, so a failing round can be run again.
  std::mt19937 random(20240517);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    TelnetComPort telnet;
    // From 0 to 1020 bytes; an empty round simply tests a new object.
    Bytes noise(static_cast<std::size_t>(byte(random)) * 4);
    for (auto& each : noise) each = static_cast<std::uint8_t>(byte(random));
    Decoded got = Feed(telnet, noise, 1 + static_cast<std::size_t>(byte(random) % 16));
    // Each data byte takes at least one wire byte, so decoding can never lengthen the input.
    EXPECT_LE(got.data.size(), noise.size());
    // Whatever state the noise left, an SE ends a subnegotiation, and the
    // data after a clean command is whole.
    got = Feed(telnet, {IAC, SE, IAC, 241, 'o', 'k'});
    // Only the end is compared: if the noise stopped right after an IAC, the next IAC completes a
    // doubled 0xFF and the SE counts as content, so other bytes may come before "ok".
    EXPECT_EQ(Bytes(got.data.end() - 2, got.data.end()), (Bytes{'o', 'k'})) << round;
  }
}

}  // namespace
}  // namespace kx7
