// The transfer engine: the connection to a controller on a fake line, then
// read, write and command requests whose replies come from the input, and
// the display image that results drawn as the window would draw it.
//
// Input: per request a command, a kind byte (0 read, 1 write, 2 command) and
// a count, the data of a write, then a reply count and the replies as in
// link_replies_fuzz.cpp (a length byte, bit 7 to seal it, the bytes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/display_buffer.h"
#include "display/renderer.h"
#include "fuzz_input.h"
#include "link/link.h"
#include "panel/key_mailbox.h"
#include "panel/lamps.h"
#include "panel/terminal_status.h"
#include "port/port_names.h"
#include "settings/settings.h"
#include "support/fake_clock.h"
#include "support/fake_controller.h"
#include "support/fake_port.h"
#include "support/link_frames.h"
#include "terminal/transfer.h"
#include "wire/commands.h"

namespace {

using kx7::fuzz::FuzzInput;

// The one place that follows the terminal core's API.
struct TransferAdapter {
  kx7::FakeClock clock{1000};
  kx7::FakeLine line{clock};
  kx7::FakePortOpener opener{line};
  kx7::FakeController controller;
  kx7::Settings settings{kx7::DefaultSettingsFolder()};  // never opened: no file
  kx7::DisplayModel display;
  kx7::Lamps lamps;
  kx7::KeyMailbox keys;
  kx7::TerminalStatus status;
  kx7::PortNames port_names{kx7::PortsConfPath()};
  kx7::Link link{opener, clock, port_names};
  kx7::Transfer transfer{kx7::TerminalParts{display, settings, link, keys, lamps, status}};
  kx7::DisplayImage image{};
  bool connected = false;

  TransferAdapter() {
    line.SetRecording(false);
    controller.read_data[31] = {0, 0};
    controller.read_data[kx7::COMMAND_DISPLAY] =
        std::vector<std::uint8_t>(kx7::DISPLAY_IMAGE_BYTES, 0x41);
    controller.read_data[kx7::COMMAND_LAMP_STATUS] = {0x20, 0x00};
    line.SetController(controller.Handler());
    settings.Defaults();
    transfer.SetDeviceOverride("/dev/ttyS0");
    connected = !transfer.ConnectController();
  }
  ~TransferAdapter() { transfer.LinkClose(); }
  void Request(std::uint8_t kind, std::uint8_t command, const std::vector<std::uint8_t>& data) {
    if (!connected) return;
    if (kind == 0) static_cast<void>(transfer.RequestRead(command));
    if (kind == 1) {
      static_cast<void>(transfer.RequestWrite(command, static_cast<std::uint8_t>(data.size()),
                                              data.empty() ? nullptr : data.data()));
    }
    if (kind == 2) static_cast<void>(transfer.RequestCommand(command));
    kx7::DisplayRender(image, display.Snapshot(), kx7::LightingColour(8));
  }
};

constexpr int MAX_REQUESTS = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  TransferAdapter transfer;
  for (int request = 0; request < MAX_REQUESTS && !input.Empty(); ++request) {
    const std::uint8_t command = input.Byte();
    const std::uint8_t kind = input.Byte() % 3;
    const std::vector<std::uint8_t> payload = input.Bytes(kind == 1 ? input.Byte() : 0);
    const int replies = input.Byte() % 8;
    for (int reply = 0; reply < replies; ++reply) {
      const std::uint8_t head = input.Byte();
      std::vector<std::uint8_t> bytes = input.Bytes(head & 0x7F);
      if ((head & 0x80) != 0 && bytes.size() >= 2) {
        const std::vector<std::uint8_t> body(bytes.begin() + 2, bytes.end());
        bytes =
            body.empty() ? kx7::MakeRefusal(bytes[1]) : kx7::MakeReply(bytes[0], bytes[1], body);
      }
      transfer.line.QueueReply(std::move(bytes));
    }
    transfer.Request(kind, command, payload);
  }
  return 0;
}
