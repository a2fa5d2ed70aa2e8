#include "terminal/transfer.h"

#include <algorithm>

#include "port/port_choice.h"
#include "port/port_names.h"
#include "wire/commands.h"
#include "wire/lamps.h"
#include "wire/rate_plan.h"

namespace kx7 {
namespace {

// Reachability test, baud-rate switch, access check and the requests of the
// running terminal all use address 0.
inline constexpr std::uint16_t ADDRESS = 0;

bool RefusedForPassword(const RequestResult& result, std::uint8_t error_code) {
  return result.error == LinkError::REFUSED && error_code == CONTROLLER_ERROR_PASSWORD;
}

// What a request leaves for the next one's capacity: the bytes it delivered,
// 1 after a refusal; any other failure leaves the length as it was.
void CarryLength(const RequestResult& result, std::size_t& length) {
  if (!result.error || result.error == LinkError::REFUSED) length = result.length;
}

class TransferErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "kx7 transfer"; }
  std::string message(int /*code*/) const override {
    return "request not made: unknown command or bad write length";
  }
};

}  // namespace

const std::error_category& TransferCategory() {
  static const TransferErrorCategory category;
  return category;
}

std::error_code make_error_code(TransferError error) {
  return {static_cast<int>(error), TransferCategory()};
}

Transfer::Transfer(const TerminalParts& parts) : parts_(parts) {}

void Transfer::SetDeviceOverride(std::string device_path) {
  std::lock_guard guard(override_lock_);
  device_override_ = std::move(device_path);
}

std::string Transfer::DeviceOverride() const {
  std::lock_guard guard(override_lock_);
  return device_override_;
}

void Transfer::SetRateOverride(std::int32_t baud) {
  const std::optional<std::uint8_t> index = BaudTableIndex(baud);
  const SettingsRecord record = parts_.settings.Read();
  std::lock_guard guard(override_lock_);
  rate_override_index_ = index ? int{*index} : -1;
  rate_override_base_ = record.baud_index;
}

std::int32_t Transfer::WantedRate() const {
  return ConnectRate(ReadLinkSettings().baud_index);
}

Transfer::LinkSettings Transfer::ReadLinkSettings() const {
  const SettingsRecord record = parts_.settings.Read();
  LinkSettings settings{SettingsComPort(record), SettingsBaudIndex(record), record.station_id};
  // The run's rate may be one the settings cannot hold (4800). A stored
  // rate changed since it was given ends it for good.
  std::lock_guard guard(override_lock_);
  if (rate_override_index_ >= 0 && record.baud_index != rate_override_base_) {
    rate_override_index_ = -1;
  }
  if (rate_override_index_ >= 0) {
    settings.baud_index = static_cast<std::uint8_t>(rate_override_index_);
  }
  return settings;
}

std::string Transfer::DevicePath() const {
  {
    std::lock_guard guard(override_lock_);
    if (!device_override_.empty())
      return ResolvePortChoice(device_override_, parts_.link.port_names());
  }
  return parts_.link.port_names().Resolve(long{ReadLinkSettings().com_port} + 1);
}

std::error_code Transfer::LinkClose() {
  ++close_count_;
  // With nothing open the link answers no_interface, as a close of nothing should.
  return parts_.link.Close(interface_id_.exchange(0));
}

RequestResult Transfer::LinkRequest(RequestMode mode, std::uint8_t station, std::uint8_t command,
                                    std::uint16_t address, std::span<std::uint8_t> buffer) {
  return parts_.link.Request(interface_id_.load(), mode, station, command, address, buffer);
}

// Opens the interface; `closes_before` is the close count taken before the
// device was chosen. A close in between (the port dialog) means the choice
// may be stale: the fresh interface is closed again and the open fails, so
// the next attempt opens the port the settings name now.
std::error_code Transfer::OpenInterface(const std::string& device_path, std::int32_t baud,
                                        std::uint32_t closes_before) {
  const LinkResult<PortHandle> opened = parts_.link.Open(device_path, baud, LINK_TIMEOUT_MS);
  if (opened.error) {
    interface_id_ = 0;
    return opened.error;
  }
  // Published before the check: a close that comes after the check finds the
  // handle and closes it; one that came before is seen by the check, and the
  // handle is taken back unless that close already took it.
  interface_id_ = opened.value;
  if (close_count_.load() != closes_before) {
    PortHandle expected = opened.value;
    if (interface_id_.compare_exchange_strong(expected, 0)) parts_.link.Close(opened.value);
    return make_error_code(LinkError::NO_INTERFACE);
  }
  return {};
}

// Opens the port the settings name at this moment, at `baud`.
std::error_code Transfer::OpenSettingsPort(std::int32_t baud) {
  const std::uint32_t closes_before = close_count_.load();
  return OpenInterface(DevicePath(), baud, closes_before);
}

std::error_code Transfer::ConnectController() {
  // L is not reset between the reads: it carries the number of bytes the
  // previous request delivered (1 after a refusal) into the next one.
  std::size_t length = 2;
  std::array<std::uint8_t, 256> reply{};
  std::error_code connected = make_error_code(LinkError::NO_REPLY);
  TerminalStatus& status = parts_.status;

  const auto read = [&](std::uint8_t station, std::uint8_t command) {
    const RequestResult result =
        LinkRequest(RequestMode::READ, station, command, ADDRESS, std::span(reply.data(), length));
    CarryLength(result, length);
    return result;
  };
  const auto refused_for_password = [&](const RequestResult& result) {
    if (!RefusedForPassword(result, reply[0])) return false;
    status.PublishPassword(true);
    return true;
  };

  // Baud rate and station are those of the attempt's start; the device is
  // chosen afresh at every open, so a port chosen meanwhile is used at once.
  const LinkSettings settings = ReadLinkSettings();
  LinkClose();
  const std::int32_t asked_rate = ConnectRate(settings.baud_index);
  std::size_t found = settings.baud_index;
  status.PublishAttempt(LinkState::OPENING, asked_rate);
  std::error_code opened = OpenSettingsPort(asked_rate);
  RequestResult result{opened};
  if (!opened) {
    result = read(0, COMMAND_RATE);
    if (refused_for_password(result)) return {};
  }

  if (!result.error) {
    connected = {};
  } else {
    status.NoteFailure(result.error);
    const std::span<const std::int32_t> search = ConnectSearchRates();
    for (std::size_t k = 0; k < search.size(); ++k) {
      LinkClose();
      status.PublishAttempt(LinkState::SEARCHING, search[k]);
      // A failed open makes the read fail with 16009; the search goes on.
      opened = OpenSettingsPort(search[k]);
      result = read(0, COMMAND_RATE);
      if (refused_for_password(result)) return {};
      if (!result.error) {
        found = k;
        connected = {};
        break;
      }
      connected = opened ? opened : result.error;
    }
  }

  std::int32_t rate = ConnectSearchRates()[found];
  const ConnectSwitch change = ConnectSwitchAfterSearch(settings.baud_index, found);
  if (!result.error && change.switches) {
    length = 2;
    std::array<std::uint8_t, 2> rate_code{change.rate_code, 0};
    result = LinkRequest(RequestMode::WRITE, 0, COMMAND_RATE, ADDRESS, rate_code);
    CarryLength(result, length);
    if (!result.error) {
      LinkClose();
      OpenSettingsPort(change.rate);
      result = read(0, COMMAND_RATE);
      if (!result.error) rate = change.rate;
    }
  }
  // A failed switch after a successful search still counts as connected.
  if (result.error) {
    status.NoteFailure(result.error);
    return connected;
  }

  const std::uint8_t station = settings.station_id;
  result = read(0, COMMAND_ACCESS_CHECK);
  if (result.error == LinkError::REFUSED) {
    if (station == 0) {
      if (refused_for_password(result)) return {};
    } else {
      result = read(station, COMMAND_ACCESS_CHECK);
      if (refused_for_password(result)) return {};
    }
  }

  result = read(station, COMMAND_RATE);
  if (result.error) {
    status.NoteFailure(result.error);
    return result.error;
  }
  if (!connected) status.PublishAttempt(LinkState::CONNECTED, rate);
  return connected;
}

RequestResult Transfer::ReadReply(std::uint8_t station) {
  return LinkRequest(RequestMode::READ, station, context_.command, ADDRESS, context_.reply);
}

// A refusal puts the controller's code into the first byte of the reply; only
// a refusal (not a stale first byte after a time-out) may raise the password
// screen.
void Transfer::NotePasswordRefusal(const RequestResult& result, std::uint8_t code) {
  if (RefusedForPassword(result, code)) parts_.status.PublishPassword(true);
}

std::error_code Transfer::StepRead(std::uint8_t station) {
  switch (context_.command) {
    case COMMAND_DISPLAY: {
      const RequestResult result = ReadReply(station);
      if (result.error) {
        NotePasswordRefusal(result, context_.reply[0]);
        return result.error;
      }
      parts_.status.PublishPassword(false);
      parts_.display.CopyImageIn(std::span<const std::uint8_t, DISPLAY_IMAGE_BYTES>(
          context_.reply.data(), DISPLAY_IMAGE_BYTES));
      return {};
    }
    case COMMAND_LAMP_STATUS: {
      const RequestResult result = ReadReply(station);
      if (result.error) return result.error;
      const std::uint8_t green = context_.reply[0];
      const std::uint8_t red = context_.reply[1];
      // Any green status but the blink code lights the lamp.
      parts_.lamps.SetGreen((green & LAMP_GREEN_MASK) == LAMP_GREEN_BLINK ? LAMP_BLINK : LAMP_ON);
      parts_.lamps.SetRed((red & LAMP_RED_ON) != 0 ? LAMP_ON : LAMP_OFF);
      return {};
    }
    default:
      return make_error_code(TransferError::REFUSED_REQUEST);
  }
}

std::error_code Transfer::StepWrite(std::uint8_t station) {
  if (context_.command != COMMAND_KEY) return make_error_code(TransferError::REFUSED_REQUEST);
  const std::size_t count = context_.data_count;
  if (count == 0 || count > TRANSFER_WRITE_MAX || context_.data_ptr == nullptr) {
    return make_error_code(TransferError::REFUSED_REQUEST);
  }
  std::copy_n(context_.data_ptr, count, context_.staging.begin());
  context_.data_count = 0;
  context_.data_ptr += count;
  return LinkRequest(RequestMode::WRITE, station, context_.command, ADDRESS,
                     std::span(context_.staging.data(), count))
      .error;
}

std::error_code Transfer::StepCommand(std::uint8_t station) {
  if (context_.command != COMMAND_DISPLAY) return make_error_code(TransferError::REFUSED_REQUEST);
  const RequestResult result =
      LinkRequest(RequestMode::COMMAND, station, context_.command, ADDRESS, context_.reply);
  if (result.error) {
    NotePasswordRefusal(result, context_.reply[0]);
    return result.error;
  }
  return {};
}

std::error_code Transfer::RequestRead(std::uint8_t command) {
  context_.kind = RequestMode::READ;
  context_.command = command;
  return TransferStep();
}

std::error_code Transfer::RequestWrite(std::uint8_t command, std::uint8_t count,
                                       const std::uint8_t* data) {
  context_.kind = RequestMode::WRITE;
  context_.command = command;
  context_.data_count = count;
  context_.data_ptr = data;
  return TransferStep();
}

std::error_code Transfer::RequestCommand(std::uint8_t command) {
  context_.kind = RequestMode::COMMAND;
  context_.command = command;
  return TransferStep();
}

std::error_code Transfer::TransferStep() {
  const std::uint8_t station = ReadLinkSettings().station_id;
  switch (context_.kind) {
    case RequestMode::READ:
      return StepRead(station);
    case RequestMode::WRITE:
      return StepWrite(station);
    case RequestMode::COMMAND:
      return StepCommand(station);
    default:
      return make_error_code(TransferError::REFUSED_REQUEST);
  }
}

}  // namespace kx7
