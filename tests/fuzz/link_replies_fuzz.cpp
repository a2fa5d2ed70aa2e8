// The controller's replies as the exchange and the request layer read them:
// an interface opened on a fake line, then requests of every kind whose
// replies come from the input (segmented and continuation replies,
// refusals, garbage), with the controller a type-1 station or not.
//
// Input: a flags byte (bit 0: type-1 station), then per request a head of
// mode, station, command, address (2 bytes), length (2 bytes) and a reply
// count, each reply a length byte (bit 7: seal it with a correct frame
// head and CRC around the bytes that follow) and its bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "link/link.h"
#include "port/port_names.h"
#include "support/fake_clock.h"
#include "support/fake_controller.h"
#include "support/fake_port.h"
#include "support/link_frames.h"
#include "support/vora_com.h"

namespace {

using kx7::fuzz::FuzzInput;

// The one place that follows the link's API.
struct LinkAdapter {
  kx7::FakeClock clock{1000};
  kx7::FakeLine line{clock};
  kx7::FakePortOpener opener{line};
  kx7::FakeController controller;
  kx7::PortNames port_names{kx7::PortsConfPath()};
  kx7::Link link{opener, clock, port_names};
  kx7::PortHandle port = kx7::NO_PORT;

  explicit LinkAdapter(bool type_1) {
    line.SetRecording(false);
    if (type_1) controller.type_refusal = 6;
    line.SetController(controller.Handler());
    port = 0;
    if (kx7::VoraComOpen(link, "/dev/ttyS0", 9600, &port, 700) != 0) port = kx7::NO_PORT;
  }
  void Request(std::uint8_t mode, std::uint8_t station, std::uint8_t command, std::uint16_t address,
               std::uint16_t length, std::vector<std::uint8_t>& buffer) {
    if (port == kx7::NO_PORT) return;
    static_cast<void>(
        kx7::VoraComInterface(link, port, mode, station, command, address, &length, buffer.data()));
  }
};

constexpr std::size_t BUFFER_BYTES = 4096;
constexpr int MAX_REQUESTS = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  LinkAdapter link((input.Byte() & 1) != 0);
  std::vector<std::uint8_t> buffer(BUFFER_BYTES);
  for (int request = 0; request < MAX_REQUESTS && !input.Empty(); ++request) {
    const std::uint8_t mode = input.Byte() % 3;
    const std::uint8_t station = input.Byte() % 10;  // 9: one past the last
    const std::uint8_t command = input.Byte();
    const std::uint16_t address = input.Word();
    // Past the buffer is never asked for: the caller owns that rule.
    const auto length = static_cast<std::uint16_t>(input.Word() % (BUFFER_BYTES + 1));
    if (mode == 1) {
      const std::vector<std::uint8_t> payload = input.Bytes(length);
      std::copy(payload.begin(), payload.end(), buffer.begin());
    }
    const int replies = input.Byte() % 8;
    for (int reply = 0; reply < replies; ++reply) {
      const std::uint8_t head = input.Byte();
      std::vector<std::uint8_t> bytes = input.Bytes(head & 0x7F);
      if ((head & 0x80) != 0 && bytes.size() >= 2) {
        const std::vector<std::uint8_t> body(bytes.begin() + 2, bytes.end());
        bytes =
            body.empty() ? kx7::MakeRefusal(bytes[1]) : kx7::MakeReply(bytes[0], bytes[1], body);
      }
      link.line.QueueReply(std::move(bytes));
    }
    link.Request(mode, station, command, address, length, buffer);
  }
  return 0;
}
