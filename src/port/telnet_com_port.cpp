#include "port/telnet_com_port.h"

#include <algorithm>

namespace kx7 {
namespace {

using namespace telnet;

// The options we take on at our side (we send WILL) and ask of the server's
// side (we send DO).
constexpr std::array<std::uint8_t, 2> kOursOffered{kOptionComPort, kOptionBinary};
constexpr std::array<std::uint8_t, 2> kTheirsWanted{kOptionBinary, kOptionSuppressGoAhead};

template <std::size_t N>
bool Contains(const std::array<std::uint8_t, N>& options, std::uint8_t option) {
  return std::find(options.begin(), options.end(), option) != options.end();
}

void AppendCommand(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>* wire) {
  wire->insert(wire->end(), {kIac, verb, option});
}

}  // namespace

void TelnetComPort::AppendGreeting(std::vector<std::uint8_t>* wire) {
  for (const std::uint8_t option : kOursOffered) {
    ours_asked_[option] = true;
    AppendCommand(kWill, option, wire);
  }
  for (const std::uint8_t option : kTheirsWanted) {
    theirs_asked_[option] = true;
    AppendCommand(kDo, option, wire);
  }
}

void TelnetComPort::Negotiate(std::uint8_t verb, std::uint8_t option,
                              std::vector<std::uint8_t>* reply) {
  switch (verb) {
    case kDo:
      if (!Contains(kOursOffered, option)) {
        AppendCommand(kWont, option, reply);
      } else if (!ours_on_[option]) {
        ours_on_[option] = true;
        // The answer to our own WILL needs none; a request of the server's does.
        if (!ours_asked_[option]) AppendCommand(kWill, option, reply);
      }
      ours_asked_[option] = false;
      if (option == kOptionComPort) agreement_ = ComPortAgreement::kAccepted;
      break;
    case kDont:
      if (ours_on_[option]) {
        ours_on_[option] = false;
        AppendCommand(kWont, option, reply);
      }
      ours_asked_[option] = false;
      if (option == kOptionComPort) agreement_ = ComPortAgreement::kRefused;
      break;
    case kWill:
      if (!Contains(kTheirsWanted, option)) {
        AppendCommand(kDont, option, reply);
      } else if (!theirs_on_[option]) {
        theirs_on_[option] = true;
        if (!theirs_asked_[option]) AppendCommand(kDo, option, reply);
      }
      theirs_asked_[option] = false;
      break;
    case kWont:
      if (theirs_on_[option]) {
        theirs_on_[option] = false;
        AppendCommand(kDont, option, reply);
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
  if (!whole || subnegotiation_.size() < 2 || subnegotiation_[0] != kOptionComPort) return;
  const std::uint8_t command = subnegotiation_[1];
  if (command == com_port::kSetBaudRate + com_port::kAnswerOffset && subnegotiation_.size() == 6) {
    answered_baud_ = (std::uint32_t{subnegotiation_[2]} << 24) |
                     (std::uint32_t{subnegotiation_[3]} << 16) |
                     (std::uint32_t{subnegotiation_[4]} << 8) | subnegotiation_[5];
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
      case State::kData:
        if (byte == kIac) {
          state_ = State::kIac;
        } else {
          data->push_back(byte);
        }
        break;
      case State::kIac:
        if (byte == kIac) {
          data->push_back(kIac);
          state_ = State::kData;
        } else if (byte == kWill || byte == kWont || byte == kDo || byte == kDont) {
          verb_ = byte;
          state_ = State::kOption;
        } else if (byte == kSb) {
          subnegotiation_.clear();
          subnegotiation_overflow_ = false;
          state_ = State::kSubnegotiation;
        } else {
          state_ = State::kData;  // NOP, GA, DM and the like: nothing to do
        }
        break;
      case State::kOption:
        Negotiate(verb_, byte, reply);
        state_ = State::kData;
        break;
      case State::kSubnegotiation:
        if (byte == kIac) {
          state_ = State::kSubnegotiationIac;
        } else if (subnegotiation_.size() < kMaxSubnegotiation) {
          subnegotiation_.push_back(byte);
        } else {
          subnegotiation_overflow_ = true;
        }
        break;
      case State::kSubnegotiationIac:
        if (byte == kIac) {
          if (subnegotiation_.size() < kMaxSubnegotiation) {
            subnegotiation_.push_back(kIac);
          } else {
            subnegotiation_overflow_ = true;
          }
          state_ = State::kSubnegotiation;
        } else if (byte == kSe) {
          EndSubnegotiation();
          state_ = State::kData;
        } else {
          // An unterminated subnegotiation: drop it and take the command.
          subnegotiation_.clear();
          state_ = State::kIac;
          --i;
        }
        break;
    }
  }
}

void TelnetComPort::AppendData(const std::uint8_t* data, std::size_t n,
                               std::vector<std::uint8_t>* wire) {
  for (std::size_t i = 0; i < n; ++i) {
    wire->push_back(data[i]);
    if (data[i] == kIac) wire->push_back(kIac);
  }
}

void TelnetComPort::AppendComPortCommand(std::uint8_t command, const std::uint8_t* value,
                                         std::size_t n, std::vector<std::uint8_t>* wire) {
  wire->insert(wire->end(), {kIac, kSb, kOptionComPort, command});
  AppendData(value, n, wire);
  wire->insert(wire->end(), {kIac, kSe});
}

void TelnetComPort::AppendSetBaudRate(std::uint32_t baud, std::vector<std::uint8_t>* wire) {
  const std::array<std::uint8_t, 4> value{
      static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
      static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
  AppendComPortCommand(com_port::kSetBaudRate, value.data(), value.size(), wire);
}

void TelnetComPort::AppendSetByte(std::uint8_t command, std::uint8_t value,
                                  std::vector<std::uint8_t>* wire) {
  AppendComPortCommand(command, &value, 1, wire);
}

}  // namespace kx7
