// The network port itself, over a socket pair whose other end is the
// server: the input is what the server sends and when, and what the terminal
// asks of the port in between (reads, purges, rates, writes, modem lines,
// the open's negotiation). Whatever the server sends, the port must never
// crash, never hold more than its bounds (BytesHeld), and every call must
// end within its time-out.
//
// Input: a protocol byte (even: RFC 2217, odd: raw TCP), then steps: an
// operation byte and its arguments. The server never reads unless a step
// says so, as a hostile one would.
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "port/network_port.h"
#include "port/telnet_com_port.h"

namespace {

using kx7::fuzz::FuzzInput;

// What the port may hold at the most, whatever the server does.
constexpr std::size_t HELD_BOUND = kx7::MAX_UNREAD + kx7::MAX_UNSENT + 2 * 512 + 4096;
// No call may take longer than this (the longest wait a step can ask for is
// the rate answer's).
constexpr auto CALL_BOUND = std::chrono::milliseconds(kx7::BAUD_ANSWER_MS + 500);

// The one place that follows the port's API.
struct PortUnderFire {
  kx7::UniqueFd server;
  std::unique_ptr<kx7::NetworkPort> port;

  explicit PortUnderFire(kx7::NetworkProtocol protocol) {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
    server = kx7::UniqueFd(ends[1]);
    port = std::make_unique<kx7::NetworkPort>(
        kx7::UniqueFd(ends[0]), kx7::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), protocol);
    port->SetTimeouts({1, 0, 1, 0, 1});
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    if (server.IsOpen() && !bytes.empty()) {
      static_cast<void>(::send(server.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL));
    }
  }
  void Drain() {
    std::array<std::uint8_t, 4096> chunk{};
    while (server.IsOpen() && ::recv(server.Get(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
    }
  }
};

// A whole baud answer is at the front of what the server sent last: only
// then is Configure() called, so an input never waits the answer's second.
bool StartsWithBaudAnswer(const std::vector<std::uint8_t>& bytes) {
  using namespace kx7::telnet;
  if (bytes.size() < 10 || bytes[0] != IAC || bytes[1] != SB || bytes[2] != OPTION_COM_PORT ||
      bytes[3] != kx7::com_port::SET_BAUD_RATE + kx7::com_port::ANSWER_OFFSET || bytes[8] != IAC ||
      bytes[9] != SE) {
    return false;
  }
  for (std::size_t i = 4; i < 8; ++i) {
    if (bytes[i] == IAC) return false;
  }
  return true;
}

// The calls that may wait for room in a socket the server never empties
// (a control command's 500 ms): a few an input, so inputs stay fast.
constexpr int WAITING_CALLS_MAX = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  const auto protocol =
      (input.Byte() & 1) == 0 ? kx7::NetworkProtocol::RFC2217 : kx7::NetworkProtocol::RAW_TCP;
  PortUnderFire fire(protocol);
  if (fire.port == nullptr) return 0;
  std::vector<std::uint8_t> last_sent;
  std::array<std::uint8_t, 512> buffer{};
  int waiting_calls = 0;
  while (!input.Empty()) {
    const std::uint8_t op = input.Byte();
    const auto start = std::chrono::steady_clock::now();
    switch (op % 10) {
      case 0:
      case 1:
      case 2:  // the server sends (up to 8 KiB, repeated to make a flood)
      {
        const std::vector<std::uint8_t> piece = input.Bytes(input.Byte() + 1U);
        const std::uint8_t repeats = op >> 4;
        for (int i = 0; i <= repeats; ++i) fire.Send(piece);
        last_sent = piece;
        break;
      }
      case 3:
        static_cast<void>(fire.port->Read(buffer.data(), 1U + input.Byte() % buffer.size()));
        break;
      case 4:
        if (++waiting_calls <= WAITING_CALLS_MAX) static_cast<void>(fire.port->Purge());
        break;
      case 5:
        if (StartsWithBaudAnswer(last_sent) && ++waiting_calls <= WAITING_CALLS_MAX) {
          static_cast<void>(fire.port->Configure((op & 0x10) != 0 ? 19200 : 9600));
          static_cast<void>(fire.port->FailureDetail());
        }
        break;
      case 6: {
        const std::vector<std::uint8_t> frame = input.Bytes(input.Byte() % 64U);
        static_cast<void>(fire.port->Write(frame.data(), frame.size()));
        break;
      }
      case 7:
        if (++waiting_calls > WAITING_CALLS_MAX) break;
        static_cast<void>(fire.port->SetRts((op & 0x10) != 0));
        static_cast<void>(fire.port->SetDtr((op & 0x20) != 0));
        static_cast<void>(fire.port->ClearBreak());
        break;
      case 8:
        if (++waiting_calls <= WAITING_CALLS_MAX) static_cast<void>(fire.port->StartComPort(1));
        break;
      case 9:  // the server reads what waits for it, or hangs up
        if ((op & 0x10) != 0) {
          fire.server.Reset();
        } else {
          fire.Drain();
        }
        break;
    }
    if (fire.port->BytesHeld() > HELD_BOUND) std::abort();
    if (std::chrono::steady_clock::now() - start > CALL_BOUND) std::abort();
  }
  static_cast<void>(fire.port->FailureDetail());
  return 0;
}
