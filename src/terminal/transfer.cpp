#include "terminal/transfer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "panel/panel_state.h"
#include "settings/settings.h"

namespace kx7 {

std::atomic<PortHandle> interface_id{0};

namespace {

TransferContext transfer_context;

// Counts the closes of the terminal's interface. An open that sees it change
// while it runs lost a race with a close from the UI thread (port dialog).
std::atomic<std::uint32_t> close_count{0};

// Reachability test, baud-rate switch, access check and the requests of the
// running terminal all use address 0.
inline constexpr std::uint16_t ADDRESS = 0;

// The baud-rate switch: the rate code the controller is to move to, as a
// 16-bit value sent low byte first, and the rate the terminal reopens at.
struct BaudSwitch {
  std::uint16_t rate_code;
  std::int32_t reopen_baud;
};
// By the search index at which the controller answered; 4800 (index 2) is
// kept as found.
inline constexpr std::array<BaudSwitch, 2> BAUD_SWITCH{{
    {1, 19200},  // found at 9600, the settings want 19200
    {0, 9600},   // found at 19200, the settings want 9600
}};

struct LinkSettings {
  std::uint8_t com_port;
  std::uint8_t baud_index;
  std::uint8_t station_id;
};

LinkSettings LinkSettingsRead() {
  const SettingsRecord record = SettingsRead();
  LinkSettings settings{record.com_port, record.baud_index, record.station_id};
  if (settings.com_port >= COM_PORT_COUNT) settings.com_port = 0;
  if (settings.baud_index >= SETTINGS_BAUD_COUNT) settings.baud_index = 0;
  return settings;
}

const char* PortNameOf(const LinkSettings& settings) {
  return PORT_NAMES[settings.com_port].data();
}

bool RefusedForPassword(std::int32_t result, std::uint8_t error_code) {
  return result == VC_REFUSED && error_code == CONTROLLER_ERROR_PASSWORD;
}

std::int32_t ReduceResult(std::int32_t result) {
  return result == 0 ? TRANSFER_OK : TRANSFER_FAILED;
}

// A read into the reply buffer with its whole capacity, to the settings'
// station.
std::int32_t ReadReply(TransferContext& context, std::uint8_t station) {
  std::uint16_t length = static_cast<std::uint16_t>(context.reply.size());
  return LinkRequest(VC_MODE_READ, station, context.command, ADDRESS, &length,
                     context.reply.data());
}

void CopyDisplayImage(const TransferContext& context) {
  DisplayBuffer* display = context.display;
  if (display == nullptr) return;
  const std::uint8_t* image = context.reply.data();
  std::lock_guard guard(DisplayLock());
  display->dirty_lines = image[0];
  display->blink_lines = image[1];
  display->write_attr = image[2];
  display->first_column = image[3];
  display->cursor_glyph = image[4];
  display->cursor_col = image[5];
  display->cursor_line = image[6];
  static_assert(sizeof display->cells == DISPLAY_IMAGE_BYTES - DISPLAY_IMAGE_CELLS_OFFSET);
  std::memcpy(display->cells, image + DISPLAY_IMAGE_CELLS_OFFSET, sizeof display->cells);
}

// Lamp status byte 0, bits 5 and 6: 0x40 makes the green lamp blink, any
// other value lights it. Byte 1, bit 6: the red lamp.
inline constexpr std::uint8_t GREEN_STATUS_MASK = 0x60;
inline constexpr std::uint8_t GREEN_STATUS_BLINK = 0x40;
inline constexpr std::uint8_t RED_STATUS_BIT = 0x40;

void ApplyLampStatus(const TransferContext& context) {
  const std::uint8_t green = context.reply[0];
  const std::uint8_t red = context.reply[1];
  LampSetGreen((green & GREEN_STATUS_MASK) == GREEN_STATUS_BLINK ? LAMP_BLINK : LAMP_ON);
  LampSetRed((red & RED_STATUS_BIT) != 0 ? LAMP_ON : LAMP_OFF);
}

// A refusal puts the controller's code into the first byte of the reply; only
// a refusal (not a stale first byte after a time-out) may raise the password
// screen.
void NotePasswordRefusal(std::int32_t result, const TransferContext& context) {
  if (RefusedForPassword(result, context.reply[0])) password_error = 1;
}

std::int32_t StepRead(TransferContext& context, std::uint8_t station) {
  switch (context.command) {
    case COMMAND_DISPLAY: {
      const std::int32_t result = ReadReply(context, station);
      if (result != 0) {
        NotePasswordRefusal(result, context);
        return TRANSFER_FAILED;
      }
      password_error = 0;
      CopyDisplayImage(context);
      return TRANSFER_OK;
    }
    case COMMAND_LAMP_STATUS: {
      if (ReadReply(context, station) != 0) return TRANSFER_FAILED;
      ApplyLampStatus(context);
      return TRANSFER_OK;
    }
    default:
      return TRANSFER_FAILED;
  }
}

std::int32_t StepWrite(TransferContext& context, std::uint8_t station) {
  if (context.command != COMMAND_KEY) return TRANSFER_FAILED;
  const std::size_t count = context.data_count;
  if (count == 0 || count > TRANSFER_WRITE_MAX || context.data_ptr == nullptr) {
    return TRANSFER_FAILED;
  }
  std::copy_n(context.data_ptr, count, context.staging.begin());
  context.data_count = 0;
  context.data_ptr += count;
  std::uint16_t length = static_cast<std::uint16_t>(count);
  return ReduceResult(LinkRequest(VC_MODE_WRITE, station, context.command, ADDRESS, &length,
                                  context.staging.data()));
}

std::int32_t StepCommand(TransferContext& context, std::uint8_t station) {
  if (context.command != COMMAND_DISPLAY) return TRANSFER_FAILED;
  std::uint16_t length = static_cast<std::uint16_t>(context.reply.size());
  const std::int32_t result = LinkRequest(VC_MODE_COMMAND, station, context.command, ADDRESS,
                                          &length, context.reply.data());
  if (result != 0) {
    NotePasswordRefusal(result, context);
    return TRANSFER_FAILED;
  }
  return TRANSFER_OK;
}

// Opens the interface; `closes_before` is the close count taken before the
// port name was chosen. A close in between (the port dialog on the UI thread)
// means the name may be stale: the fresh interface is closed again and the
// open fails, so the next attempt opens the port the settings name now.
std::int32_t OpenInterface(const char* port_name, std::int32_t baud, std::uint32_t closes_before) {
  PortHandle port = 0;
  const std::int32_t result = VoraComOpen(port_name, baud, &port, LINK_TIMEOUT_MS);
  if (result != 0) {
    interface_id = 0;
    return result;
  }
  // Published before the check: a close that comes after the check finds the
  // handle and closes it; one that came before is seen by the check, and the
  // handle is taken back unless that close already took it.
  interface_id = port;
  if (close_count.load() != closes_before) {
    PortHandle expected = port;
    if (interface_id.compare_exchange_strong(expected, 0)) VoraComClose(port);
    return VC_NO_INTERFACE;
  }
  return 0;
}

// Opens the port the settings name at this moment, at `baud`.
std::int32_t OpenSettingsPort(std::int32_t baud) {
  const std::uint32_t closes_before = close_count.load();
  return OpenInterface(PortNameOf(LinkSettingsRead()), baud, closes_before);
}

}  // namespace

TransferContext& Transfer() {
  return transfer_context;
}

void TransferInit() {
  transfer_context.display = DisplayBufferGet();
}

std::int32_t LinkOpen(const char* port_name, std::int32_t baud) {
  return OpenInterface(port_name, baud, close_count.load());
}

std::int32_t LinkClose() {
  ++close_count;
  return VoraComClose(interface_id.exchange(0));
}

std::int32_t LinkRequest(std::uint8_t mode, std::uint8_t station, std::uint8_t command,
                         std::uint16_t address, std::uint16_t* length, std::uint8_t* buffer) {
  return VoraComInterface(interface_id.load(), mode, station, command, address, length, buffer);
}

std::int32_t ConnectController() {
  // L is not reset between the reads: it carries the number of bytes the
  // previous request delivered (1 after a refusal) into the next one.
  std::uint16_t length = 2;
  std::array<std::uint8_t, 256> reply{};
  std::int32_t connected = TRANSFER_FAILED;

  const auto read = [&](std::uint8_t station, std::uint8_t command) {
    return LinkRequest(VC_MODE_READ, station, command, ADDRESS, &length, reply.data());
  };
  const auto refused_for_password = [&](std::int32_t result) {
    if (!RefusedForPassword(result, reply[0])) return false;
    password_error = 1;
    return true;
  };

  // Baud rate and station are those of the attempt's start; the port name is
  // taken afresh at every open, so a port chosen meanwhile is used at once.
  const LinkSettings settings = LinkSettingsRead();
  LinkClose();
  std::size_t found = settings.baud_index;
  std::int32_t result = OpenSettingsPort(BAUD_TABLE[settings.baud_index]);
  if (result == 0) {
    result = read(0, COMMAND_RATE);
    if (refused_for_password(result)) return TRANSFER_OK;
  }

  if (result == 0) {
    connected = TRANSFER_OK;
  } else {
    for (std::size_t k = 0; k < BAUD_TABLE.size(); ++k) {
      LinkClose();
      // A failed open makes the read fail with 16009; the search goes on.
      OpenSettingsPort(BAUD_TABLE[k]);
      result = read(0, COMMAND_RATE);
      if (refused_for_password(result)) return TRANSFER_OK;
      if (result == 0) {
        found = k;
        connected = TRANSFER_OK;
        break;
      }
    }
  }

  if (result == 0 && found != settings.baud_index && found < BAUD_SWITCH.size()) {
    const BaudSwitch& change = BAUD_SWITCH[found];
    length = 2;
    std::array<std::uint8_t, 2> rate_code{static_cast<std::uint8_t>(change.rate_code & 0xFF),
                                          static_cast<std::uint8_t>(change.rate_code >> 8)};
    result = LinkRequest(VC_MODE_WRITE, 0, COMMAND_RATE, ADDRESS, &length, rate_code.data());
    if (result == 0) {
      LinkClose();
      OpenSettingsPort(change.reopen_baud);
      result = read(0, COMMAND_RATE);
    }
  }
  // A failed switch after a successful search still counts as connected.
  if (result != 0) return connected;

  const std::uint8_t station = settings.station_id;
  result = read(0, COMMAND_ACCESS_CHECK);
  if (result == VC_REFUSED) {
    if (station == 0) {
      if (refused_for_password(result)) return TRANSFER_OK;
    } else {
      result = read(station, COMMAND_ACCESS_CHECK);
      if (refused_for_password(result)) return TRANSFER_OK;
    }
  }

  result = read(station, COMMAND_RATE);
  if (result != 0) connected = TRANSFER_FAILED;
  return connected;
}

std::int32_t RequestRead(std::uint8_t command) {
  transfer_context.kind = REQ_READ;
  transfer_context.command = command;
  return TransferStep();
}

std::int32_t RequestWrite(std::uint8_t command, std::uint8_t count, const std::uint8_t* data) {
  transfer_context.kind = REQ_WRITE;
  transfer_context.command = command;
  transfer_context.data_count = count;
  transfer_context.data_ptr = data;
  return TransferStep();
}

std::int32_t RequestCommand(std::uint8_t command) {
  transfer_context.kind = REQ_COMMAND;
  transfer_context.command = command;
  return TransferStep();
}

std::int32_t TransferStep() {
  TransferContext& context = transfer_context;
  const std::uint8_t station = LinkSettingsRead().station_id;
  switch (context.kind) {
    case REQ_READ:
      return StepRead(context, station);
    case REQ_WRITE:
      return StepWrite(context, station);
    case REQ_COMMAND:
      return StepCommand(context, station);
    default:
      return TRANSFER_FAILED;
  }
}

}  // namespace kx7
