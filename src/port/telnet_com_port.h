// The telnet side of a network serial line (RFC 854 with the COM-PORT-OPTION
// of RFC 2217), as a state machine of bytes only: no socket, no clock, no
// threads, so every sequence a server can send is tested and fuzzed without
// one.
//
// Inbound, Receive() turns what came off the socket into the line's data
// bytes (IAC IAC undoubled into one 0xFF), the answers the option
// negotiation needs, and the server's COM-PORT answers. Sequences may be cut
// anywhere between two reads: the state carries over. Outbound, AppendData()
// doubles every 0xFF and the Append...() commands build the COM-PORT
// subnegotiations the port sends.
//
// The negotiation keeps one state per option and side (RFC 1143's rule in
// its simple form: answer only a request that changes the state, so two
// sides never loop). We offer WILL COM-PORT-OPTION and WILL/DO BINARY
// (8-bit data, no CR NUL stuffing) and SUPPRESS-GO-AHEAD; anything else the
// server asks for is refused. A subnegotiation longer than MAX_SUBNEGOTIATION
// is dropped whole: a server cannot make it grow without bound.
//
// Why not libtelnet: it would take over only the IAC parsing and escaping
// (some 150 lines here), through callbacks that fire in the middle of a
// parse; it has no COM-PORT-OPTION support, so the RFC 2217 commands and
// answers would be ours anyway, and a plain state machine whose results are
// returned, not called back, is simpler to reason about, to test and to fuzz.
//
// Threading: none; one owner at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx7 {

namespace telnet {
inline constexpr std::uint8_t IAC = 255;
inline constexpr std::uint8_t DONT = 254;
inline constexpr std::uint8_t DO = 253;
inline constexpr std::uint8_t WONT = 252;
inline constexpr std::uint8_t WILL = 251;
inline constexpr std::uint8_t SB = 250;
inline constexpr std::uint8_t SE = 240;

inline constexpr std::uint8_t OPTION_BINARY = 0;
inline constexpr std::uint8_t OPTION_SUPPRESS_GO_AHEAD = 3;
inline constexpr std::uint8_t OPTION_COM_PORT = 44;
}  // namespace telnet

// COM-PORT-OPTION commands (client to server); the server answers with the
// same command + kComPortAnswerOffset.
namespace com_port {
inline constexpr std::uint8_t SET_BAUD_RATE = 1;
inline constexpr std::uint8_t SET_DATA_SIZE = 2;
inline constexpr std::uint8_t SET_PARITY = 3;
inline constexpr std::uint8_t SET_STOP_SIZE = 4;
inline constexpr std::uint8_t SET_CONTROL = 5;
inline constexpr std::uint8_t PURGE_DATA = 12;
inline constexpr std::uint8_t ANSWER_OFFSET = 100;

inline constexpr std::uint8_t PARITY_NONE = 1;
inline constexpr std::uint8_t STOP_BITS_ONE = 1;
inline constexpr std::uint8_t CONTROL_NO_FLOW_OUTBOUND = 1;
inline constexpr std::uint8_t CONTROL_BREAK_OFF = 6;
inline constexpr std::uint8_t CONTROL_DTR_ON = 8;
inline constexpr std::uint8_t CONTROL_DTR_OFF = 9;
inline constexpr std::uint8_t CONTROL_RTS_ON = 11;
inline constexpr std::uint8_t CONTROL_RTS_OFF = 12;
inline constexpr std::uint8_t CONTROL_NO_FLOW_INBOUND = 14;
inline constexpr std::uint8_t PURGE_BOTH = 3;
}  // namespace com_port

// Where the server stands on COM-PORT-OPTION.
enum class ComPortAgreement { ASKED, ACCEPTED, REFUSED };

class TelnetComPort {
 public:
  // A subnegotiation's largest payload; RFC 2217's longest is a signature.
  static constexpr std::size_t MAX_SUBNEGOTIATION = 256;

  // The bytes that open the session: WILL COM-PORT-OPTION, WILL BINARY,
  // DO BINARY, DO SUPPRESS-GO-AHEAD.
  void AppendGreeting(std::vector<std::uint8_t>* wire);

  // Bytes from the server: data bytes are appended to *data, the answers the
  // negotiation needs to *reply (to be sent back as they are).
  void Receive(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>* data,
               std::vector<std::uint8_t>* reply);

  // Line data for the wire: each 0xFF doubled.
  static void AppendData(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>* wire);
  // IAC SB COM-PORT-OPTION command value... IAC SE, with 0xFF doubled in the value.
  static void AppendComPortCommand(std::uint8_t command, const std::uint8_t* value, std::size_t n,
                                   std::vector<std::uint8_t>* wire);
  static void AppendSetBaudRate(std::uint32_t baud, std::vector<std::uint8_t>* wire);
  static void AppendSetByte(std::uint8_t command, std::uint8_t value,
                            std::vector<std::uint8_t>* wire);

  ComPortAgreement Agreement() const { return agreement_; }
  // The rate of the server's last SET-BAUDRATE answer, and how many came.
  std::uint32_t AnsweredBaudRate() const { return answered_baud_; }
  std::uint32_t BaudAnswers() const { return baud_answers_; }

 private:
  enum class State { DATA, IAC, OPTION, SUBNEGOTIATION, SUBNEGOTIATION_IAC };

  void Negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>* reply);
  void EndSubnegotiation();

  State state_ = State::DATA;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> subnegotiation_;
  bool subnegotiation_overflow_ = false;
  // Per option: whether it is on at our side (WILL) and at the server's (DO).
  std::array<bool, 256> ours_on_{};
  std::array<bool, 256> theirs_on_{};
  // Per option: we asked (WILL or DO) and wait for the answer, which needs none back.
  std::array<bool, 256> ours_asked_{};
  std::array<bool, 256> theirs_asked_{};
  ComPortAgreement agreement_ = ComPortAgreement::ASKED;
  std::uint32_t answered_baud_ = 0;
  std::uint32_t baud_answers_ = 0;
};

}  // namespace kx7
