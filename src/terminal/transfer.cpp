#include "terminal/transfer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "panel/panel_state.h"
#include "port/port_names.h"
#include "port/posix_port.h"
#include "port/system_clock.h"
#include "settings/settings.h"
#include "wire/lamps.h"
#include "wire/rates.h"

namespace kx7 {

std::atomic<PortHandle> interface_id{0};

namespace {

TransferContext transfer_context;

// TEMPORARY BRIDGE (see transfer.h).
std::atomic<Link*> link_in_use{nullptr};

// Counts the closes of the terminal's interface. An open that sees it change
// while it runs lost a race with a close from the UI thread (port dialog).
std::atomic<std::uint32_t> close_count{0};

// Reachability test, baud-rate switch, access check and the requests of the
// running terminal all use address 0.
inline constexpr std::uint16_t ADDRESS = 0;

// The baud-rate switch, by the search index at which the controller
// answered: the rate the controller is to move to (its rate code goes as a
// 16-bit value, low byte first, wire/rates.h) and the terminal reopens at.
// 4800 (index 2) is kept as found.
inline constexpr std::array<std::int32_t, 2> BAUD_SWITCH{
    19200,  // found at 9600, the settings want 19200
    9600,   // found at 19200, the settings want 9600
};
static_assert(RateCodeOf(BAUD_SWITCH[0]).has_value() && RateCodeOf(BAUD_SWITCH[1]).has_value());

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
  return result == static_cast<std::int32_t>(LinkError::refused) &&
         error_code == CONTROLLER_ERROR_PASSWORD;
}

std::int32_t ReduceResult(std::int32_t result) {
  return result == 0 ? TRANSFER_OK : TRANSFER_FAILED;
}

// A read into the reply buffer with its whole capacity, to the settings'
// station.
std::int32_t ReadReply(TransferContext& context, std::uint8_t station) {
  std::uint16_t length = static_cast<std::uint16_t>(context.reply.size());
  return LinkRequest(RequestMode::read, station, context.command, ADDRESS, &length,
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

// The two lamp status bytes: wire/lamps.h.
void ApplyLampStatus(const TransferContext& context) {
  LampSetGreen(GreenLampBlinks(context.reply[0]) ? LAMP_BLINK : LAMP_ON);
  LampSetRed(RedLampOn(context.reply[1]) ? LAMP_ON : LAMP_OFF);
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
  return ReduceResult(LinkRequest(RequestMode::write, station, context.command, ADDRESS, &length,
                                  context.staging.data()));
}

std::int32_t StepCommand(TransferContext& context, std::uint8_t station) {
  if (context.command != COMMAND_DISPLAY) return TRANSFER_FAILED;
  std::uint16_t length = static_cast<std::uint16_t>(context.reply.size());
  const std::int32_t result = LinkRequest(RequestMode::command, station, context.command, ADDRESS,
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
  // The COM number is the first run of digits in the name; the device path
  // comes from the number alone.
  const std::string path = ResolvePortPath(PortNumberFromName(port_name));
  const LinkResult<PortHandle> opened = TerminalLink().Open(path, baud, LINK_TIMEOUT_MS);
  if (opened.error) {
    interface_id = 0;
    return LegacyResult(opened.error);
  }
  const PortHandle port = opened.value;
  // Published before the check: a close that comes after the check finds the
  // handle and closes it; one that came before is seen by the check, and the
  // handle is taken back unless that close already took it.
  interface_id = port;
  if (close_count.load() != closes_before) {
    PortHandle expected = port;
    if (interface_id.compare_exchange_strong(expected, 0)) {
      static_cast<void>(TerminalLink().Close(port));
    }
    return static_cast<std::int32_t>(LinkError::no_interface);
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

Link& TerminalLink() {
  if (Link* link = link_in_use.load()) return *link;
  // TEMPORARY BRIDGE: the default Link lives as long as the program.
  static Link default_link(ThePosixPortOpener(), TheSystemClock());
  return default_link;
}

void TerminalUseLink(Link* link) {
  link_in_use = link;
}

void TransferInit() {
  transfer_context.display = DisplayBufferGet();
}

std::int32_t LinkOpen(const char* port_name, std::int32_t baud) {
  return OpenInterface(port_name, baud, close_count.load());
}

std::int32_t LinkClose() {
  ++close_count;
  return LegacyResult(TerminalLink().Close(interface_id.exchange(0)));
}

std::int32_t LinkRequest(RequestMode mode, std::uint8_t station, std::uint8_t command,
                         std::uint16_t address, std::uint16_t* length, std::uint8_t* buffer) {
  // A length the previous request left (0 after a command) is the capacity
  // of this one, as it always was; 0 is refused without a frame.
  const RequestResult result = TerminalLink().Request(interface_id.load(), mode, station, command,
                                                      address, std::span(buffer, *length));
  if (!result.error || result.error == LinkError::refused) {
    *length = static_cast<std::uint16_t>(result.length);
  }
  return LegacyResult(result.error);
}

std::int32_t ConnectController() {
  // L is not reset between the reads: it carries the number of bytes the
  // previous request delivered (1 after a refusal) into the next one.
  std::uint16_t length = 2;
  std::array<std::uint8_t, 256> reply{};
  std::int32_t connected = TRANSFER_FAILED;

  const auto read = [&](std::uint8_t station, std::uint8_t command) {
    return LinkRequest(RequestMode::read, station, command, ADDRESS, &length, reply.data());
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
    const std::int32_t new_rate = BAUD_SWITCH[found];
    length = 2;
    std::array<std::uint8_t, 2> rate_change{RateCodeOf(new_rate).value_or(0), 0};
    result = LinkRequest(RequestMode::write, 0, COMMAND_RATE, ADDRESS, &length, rate_change.data());
    if (result == 0) {
      LinkClose();
      OpenSettingsPort(new_rate);
      result = read(0, COMMAND_RATE);
    }
  }
  // A failed switch after a successful search still counts as connected.
  if (result != 0) return connected;

  const std::uint8_t station = settings.station_id;
  result = read(0, COMMAND_ACCESS_CHECK);
  if (result == static_cast<std::int32_t>(LinkError::refused)) {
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
