// The transfer engine: the terminal's one interface to the controller.
//
// Models what the running terminal asks of the controller: connection
// establishment (baud-rate search and switch, station check, password
// detection), the command without data sent once after connecting, the read
// of the 140-byte display image into the display model, the read of the lamp
// status into the two lamps, and the write of a key code. Every request goes
// to the station of the settings, address 0, through the link. It knows
// nothing of frames or ports (the link does that) and does not decide which
// request comes next (the main loop does). It publishes what it finds out
// about the line (attempt, rate, password, the cause of a failure) in the
// terminal status.
//
// Results: a std::error_code that keeps the link's cause (LinkError or an
// errno), or TransferError::REFUSED_REQUEST for a request the engine does not
// make (unknown command, bad write count); the main loop only asks whether a
// request succeeded.
//
// Threading: everything here runs on the worker thread, except LinkClose and
// SetDeviceOverride, which the front end calls too (the port dialog). The
// interface handle is atomic, and the link's close waits for a request
// running on the interface, so a close from another thread never pulls the
// record from under a request. A close that lands while the worker is opening
// an interface makes that open fail (the fresh interface is closed again), so
// the next connection attempt always uses the port the settings name then.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <system_error>

#include "display/display_buffer.h"
#include "link/link.h"
#include "panel/key_mailbox.h"
#include "panel/lamps.h"
#include "panel/terminal_status.h"
#include "settings/settings.h"
#include "wire/rate_plan.h"

namespace kx7 {

// The controller's read time-out for every interface the terminal opens.
inline constexpr std::int32_t LINK_TIMEOUT_MS = 700;

// At most this many data bytes per write request.
inline constexpr std::size_t TRANSFER_WRITE_MAX = 80;
// Room for every reply the engine reads: the 140-byte display image with
// space to spare, so a controller that sends a few trailing bytes more is
// still mirrored; a longer reply fails the request (16006) without harm.
inline constexpr std::size_t TRANSFER_REPLY_CAPACITY = 256;

// The rates of an attempt are the rate plan's (wire/rate_plan.h: BAUD_TABLE
// by the settings' baud_index or the search step). Settings outside their
// ranges are taken as their defaults (settings.h: SettingsBaudIndex,
// SettingsComPort); the link itself refuses a station above 8.

// The engine's own refusals.
enum class TransferError {
  REFUSED_REQUEST = 2,  // a request the engine does not make; nothing was sent
};
const std::error_category& TransferCategory();
std::error_code make_error_code(TransferError error);

// The request in progress (worker thread only).
struct TransferContext {
  RequestMode kind = RequestMode::READ;  // the link's request kinds
  std::uint8_t command = 0;
  std::uint8_t data_count = 0;             // a write: bytes still to write
  const std::uint8_t* data_ptr = nullptr;  // a write: next data byte
  std::array<std::uint8_t, TRANSFER_REPLY_CAPACITY> reply{};
  std::array<std::uint8_t, TRANSFER_WRITE_MAX> staging{};
};

// What the terminal core works on; built by the composition root.
struct TerminalParts {
  DisplayModel& display;
  Settings& settings;
  Link& link;
  KeyMailbox& keys;
  Lamps& lamps;
  TerminalStatus& status;
};

// What the main loop drives. The Transfer below is the real one; tests
// script their own.
class TransferSteps {
 public:
  virtual ~TransferSteps() = default;
  // Success when connected, also when the controller asks for a password.
  virtual std::error_code ConnectController() = 0;
  virtual std::error_code RequestRead(std::uint8_t command) = 0;
  virtual std::error_code RequestWrite(std::uint8_t command, std::uint8_t count,
                                       const std::uint8_t* data) = 0;
  virtual std::error_code RequestCommand(std::uint8_t command) = 0;
};

class Transfer final : public TransferSteps {
 public:
  explicit Transfer(const TerminalParts& parts);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // This run's device for every COM port (the demo, a device named on the
  // command line); an empty path goes back to the port the settings name.
  // A COMn name (port/port_choice.h) stands for that port's mapping, looked
  // up at every open. Counts at the next open.
  void SetDeviceOverride(std::string device_path);
  // This run's device as it was given, empty for none.
  [[nodiscard]] std::string DeviceOverride() const;
  // The device the next open uses for the settings' COM port.
  [[nodiscard]] std::string DevicePath() const;
  // This run's rate (--rate BAUD, one of BAUD_TABLE; 0: none) in place of the
  // settings' without storing it. It holds until the setup menu changes the
  // stored rate, which is then the one asked for. Counts at the next attempt.
  void SetRateOverride(std::int32_t baud);
  // The rate the next connection attempt asks for.
  [[nodiscard]] std::int32_t WantedRate() const;

  // Any thread.
  std::error_code LinkClose();
  RequestResult LinkRequest(RequestMode mode, std::uint8_t station, std::uint8_t command,
                            std::uint16_t address, std::span<std::uint8_t> buffer);

  std::error_code ConnectController() override;
  std::error_code RequestRead(std::uint8_t command) override;
  std::error_code RequestWrite(std::uint8_t command, std::uint8_t count,
                               const std::uint8_t* data) override;
  std::error_code RequestCommand(std::uint8_t command) override;
  // Carries out the request the context describes. Unknown commands, a write
  // of 0 or of more than 80 bytes, and a write without data fail with
  // TransferError::REFUSED_REQUEST and send nothing.
  std::error_code TransferStep();

  [[nodiscard]] PortHandle InterfaceId() const { return interface_id_; }
  TransferContext& Context() { return context_; }

 private:
  struct LinkSettings {
    std::uint8_t com_port;
    std::uint8_t baud_index;
    std::uint8_t station_id;
  };
  LinkSettings ReadLinkSettings() const;
  std::error_code OpenInterface(const std::string& device_path, std::int32_t baud,
                                std::uint32_t closes_before);
  std::error_code OpenSettingsPort(std::int32_t baud);
  RequestResult ReadReply(std::uint8_t station);
  std::error_code StepRead(std::uint8_t station);
  std::error_code StepWrite(std::uint8_t station);
  std::error_code StepCommand(std::uint8_t station);
  void NotePasswordRefusal(const RequestResult& result, std::uint8_t code);

  TerminalParts parts_;
  TransferContext context_;
  // The port handle of the open interface, 0 when none is open.
  std::atomic<PortHandle> interface_id_{0};
  // Counts the closes of the terminal's interface. An open that sees it
  // change while it runs lost a race with a close from another thread.
  std::atomic<std::uint32_t> close_count_{0};
  mutable std::mutex override_lock_;
  std::string device_override_;  // under override_lock_
  // Under override_lock_: BAUD_TABLE's index, -1: none (ended by a read
  // that sees the stored rate changed, hence mutable).
  mutable int rate_override_index_ = -1;
  // The stored index when the override was set; another one ends it.
  int rate_override_base_ = -1;  // under override_lock_
};

}  // namespace kx7

template <>
struct std::is_error_code_enum<kx7::TransferError> : std::true_type {};
