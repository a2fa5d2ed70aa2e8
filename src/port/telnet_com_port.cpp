/*
 * Parses a telnet byte stream one byte at a time and builds the commands that go back. Receive()
 * drives the state machine: plain bytes go to the caller's data, a verb with its option goes to
 * Negotiate(), which may append an answer, and a closed subnegotiation goes to
 * EndSubnegotiation(), which records a baud rate answer. AppendGreeting() marks its requests as
 * asked and Negotiate() reads those marks, so the greeting belongs before the first Receive(). The
 * static Append functions touch no state and only add to the caller's buffer.
 */
#include "port/telnet_com_port.h"

#include <algorithm>

namespace kx7 {
namespace {

using namespace telnet;

// The options we take on at our side (we send WILL) and ask of the server's
// side (we send DO).
constexpr std::array<std::uint8_t, 2> OURS_OFFERED{OPTION_COM_PORT, OPTION_BINARY};
// SUPPRESS-GO-AHEAD stands on this side only, so a server's DO for it is answered with WONT.
constexpr std::array<std::uint8_t, 2> THEIRS_WANTED{OPTION_BINARY, OPTION_SUPPRESS_GO_AHEAD};

template <std::size_t N>
bool Contains(const std::array<std::uint8_t, N>& options, std::uint8_t option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

void AppendCommand(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>* wire) {
  wire->insert(wire->end(), {IAC, verb, option});
}

}  // namespace

void TelnetComPort::AppendGreeting(std::vector<std::uint8_t>* wire) {
  for (const std::uint8_t option : OURS_OFFERED) {
    // Without this mark the server's DO would look like a request of its own and draw a second
    // WILL.
    ours_asked_[option] = true;
    AppendCommand(WILL, option, wire);
  }
  for (const std::uint8_t option : THEIRS_WANTED) {
    theirs_asked_[option] = true;
    AppendCommand(DO, option, wire);
  }
}

void TelnetComPort::Negotiate(std::uint8_t verb, std::uint8_t option,
                              std::vector<std::uint8_t>* reply) {
  switch (verb) {
    case DO:
      // An option outside the list keeps no "on" state, so each DO for it gets a WONT, a repeated
      // one too.
      if (!Contains(OURS_OFFERED, option)) {
        AppendCommand(WONT, option, reply);
      } else if (!ours_on_[option]) {
        ours_on_[option] = true;
        // The answer to our own WILL needs none; a request of the server's does.
        if (!ours_asked_[option]) AppendCommand(WILL, option, reply);
      }
      // The mark covers one answer only. After the greeting, DO 44 turns the option on silently; a
      // later DONT 44 turns it off and gets WONT; a further DO 44 then finds no mark and gets
      // WILL.
      ours_asked_[option] = false;
      if (option == OPTION_COM_PORT) agreement_ = ComPortAgreement::ACCEPTED;
      break;
    case DONT:
      // A DONT that refuses our WILL finds the option still off and gets no reply, as it is itself
      // the answer.
      if (ours_on_[option]) {
        ours_on_[option] = false;
        AppendCommand(WONT, option, reply);
      }
      ours_asked_[option] = false;
      // The agreement follows the latest verb, so a server that accepted first can still move it
      // to REFUSED later in the session.
      if (option == OPTION_COM_PORT) agreement_ = ComPortAgreement::REFUSED;
      break;
    case WILL:
      if (!Contains(THEIRS_WANTED, option)) {
        AppendCommand(DONT, option, reply);
      } else if (!theirs_on_[option]) {
        theirs_on_[option] = true;
        if (!theirs_asked_[option]) AppendCommand(DO, option, reply);
      }
      theirs_asked_[option] = false;
      break;
    case WONT:
      if (theirs_on_[option]) {
        theirs_on_[option] = false;
        AppendCommand(DONT, option, reply);
      }
      theirs_asked_[option] = false;
      break;
    default:
      break;
  }
}

void TelnetComPort::EndSubnegotiation() {
  const bool whole = !subnegotiation_overflow_;
  subnegotiation_overflow_ = false;
  if (!whole || subnegotiation_.size() < 2 || subnegotiation_[0] != OPTION_COM_PORT) return;
  const std::uint8_t command = subnegotiation_[1];
  // Six bytes are the option, the command and a rate of four bytes, highest first. For 9600 the
  // rate arrives as 00 00 25 80: 0x25 * 256 + 0x80 = 9472 + 128. Another length leaves the last
  // rate and the count alone.
  if (command == com_port::SET_BAUD_RATE + com_port::ANSWER_OFFSET && subnegotiation_.size() == 6) {
    answered_baud_ = (std::uint32_t{subnegotiation_[2]} << 24) |
                     (std::uint32_t{subnegotiation_[3]} << 16) |
                     (std::uint32_t{subnegotiation_[4]} << 8) | subnegotiation_[5];
    // The count lets a caller notice a new answer even when its rate equals the one before.
    ++baud_answers_;
  }
  // The other answers and the notifications (line and modem state) change
  // nothing the port does: the link reads no modem lines.
}

void TelnetComPort::Receive(const std::uint8_t* bytes, std::size_t n,
                            std::vector<std::uint8_t>* data, std::vector<std::uint8_t>* reply) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = bytes[i];
    switch (state_) {
      case State::DATA:
        if (byte == IAC) {
          state_ = State::IAC;
        } else {
          data->push_back(byte);
        }
        break;
      case State::IAC:
        if (byte == IAC) {
          data->push_back(IAC);
          state_ = State::DATA;
        } else if (byte == WILL || byte == WONT || byte == DO || byte == DONT) {
          verb_ = byte;
          state_ = State::OPTION;
        } else if (byte == SB) {
          subnegotiation_.clear();
          // Cleared here as well as at the end, because a subnegotiation broken off by another
          // command never reaches EndSubnegotiation().
          subnegotiation_overflow_ = false;
          state_ = State::SUBNEGOTIATION;
        } else {
          state_ = State::DATA;  // NOP, GA, DM and the like: nothing to do
        }
        break;
      case State::OPTION:
        Negotiate(verb_, byte, reply);
        state_ = State::DATA;
        break;
      case State::SUBNEGOTIATION:
        if (byte == IAC) {
          state_ = State::SUBNEGOTIATION_IAC;
        } else if (subnegotiation_.size() < MAX_SUBNEGOTIATION) {
          subnegotiation_.push_back(byte);
        } else {
          // Surplus bytes are dropped but still parsed up to IAC SE; leaving the state early would
          // let the rest of the payload through as line data.
          subnegotiation_overflow_ = true;
        }
        break;
      case State::SUBNEGOTIATION_IAC:
        if (byte == IAC) {
          if (subnegotiation_.size() < MAX_SUBNEGOTIATION) {
            // The doubled 0xFF counts as one payload byte towards the limit.
            subnegotiation_.push_back(IAC);
          } else {
            subnegotiation_overflow_ = true;
          }
          state_ = State::SUBNEGOTIATION;
        } else if (byte == SE) {
          EndSubnegotiation();
          state_ = State::DATA;
        } else {
          // An unterminated subnegotiation: drop it and take the command.
          subnegotiation_.clear();
          state_ = State::IAC;
          // Steps back so that the loop's increment hands the same byte to State::IAC: in IAC SB
          // 44 IAC DO 0 the DO is then read as a verb. At i == 0 the unsigned index wraps and the
          // increment brings it back to 0.
          --i;
        }
        break;
    }
  }
}

// The input must not point into *wire, since growing the vector may move its storage.
void TelnetComPort::AppendData(const std::uint8_t* data, std::size_t n,
                               std::vector<std::uint8_t>* wire) {
  for (std::size_t i = 0; i < n; ++i) {
    wire->push_back(data[i]);
    if (data[i] == IAC) wire->push_back(IAC);
  }
}

// The command byte goes out undoubled, so it must not be 255; only the value passes through
// AppendData().
void TelnetComPort::AppendComPortCommand(std::uint8_t command, const std::uint8_t* value,
                                         std::size_t n, std::vector<std::uint8_t>* wire) {
  wire->insert(wire->end(), {IAC, SB, OPTION_COM_PORT, command});
  AppendData(value, n, wire);
  wire->insert(wire->end(), {IAC, SE});
}

void TelnetComPort::AppendSetBaudRate(std::uint32_t baud, std::vector<std::uint8_t>* wire) {
  // Highest byte first: 115200 is 0x0001C200 and becomes 00 01 C2 00. A rate byte of 0xFF is
  // doubled later, so the frame can be longer than ten bytes.
  const std::array<std::uint8_t, 4> value{
      static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
      static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
  AppendComPortCommand(com_port::SET_BAUD_RATE, value.data(), value.size(), wire);
}

void TelnetComPort::AppendSetByte(std::uint8_t command, std::uint8_t value,
                                  std::vector<std::uint8_t>* wire) {
  AppendComPortCommand(command, &value, 1, wire);
}

}  // namespace kx7
