// A serial line behind a network device server (ser2net, a serial device
// server on the LAN), behind the same Port seam as a termios device.
//
// rfc2217://HOST:PORT speaks telnet with COM-PORT-OPTION (telnet_com_port.h):
// the open offers WILL COM-PORT-OPTION and waits, within the connect
// time-out, for the server's DO (a DONT is EPROTONOSUPPORT: the server has no
// serial control there), then sets 8 data bits, no parity, 1 stop bit and no
// flow control both ways. Configure() sends SET-BAUDRATE and waits up to
// BAUD_ANSWER_MS for the server's answer (a rate other than the one asked for
// is EINVAL; a server that does not answer in time is taken at its word).
// Purge() sends PURGE-DATA for both buffers and drops what has arrived.
// SetRts(), SetDtr() and ClearBreak() send SET-CONTROL and never wait for an
// answer: ser2net in front of a pseudo-terminal, which has no modem lines,
// never sends one. Data bytes 0xFF are doubled on the wire and undoubled
// from it.
//
// tcp://HOST:PORT carries the bytes only. Nothing on the wire can set the
// rate, the frame format or the modem lines: Configure(), SetRts(), SetDtr()
// and ClearBreak() succeed without sending anything, and the line runs at
// whatever rate the server's port is set to. Purge() drops what has arrived.
//
// Every socket is non-blocking and every wait is a poll() on it, on the
// port's eventfd and on the opening terminal's cancel event: CancelWait() and
// the terminal's shut-down end a wait at once, the connect and the telnet
// negotiation are bounded by CONNECT_TIMEOUT_MS and by the terminal's cancel
// event, and Close() never waits (the socket is closed without lingering). Reads and writes keep
// PortTimeouts on the monotonic clock, as PosixPort does. A connection that
// the server drops or resets is EIO on the next read or write. Host names are
// resolved by the system resolver (/etc/hosts, then DNS within the
// resolver's own time-outs); an address given as digits is never looked up.
//
// Threading: one thread at a time uses a NetworkPort; CancelWait() from any
// thread while the object lives. The openers keep no state of any terminal:
// Open() may run on several threads at once, for many terminals.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/cancel_event.h"
#include "base/unique_fd.h"
#include "port/port.h"
#include "port/port_deadline.h"
#include "port/port_target.h"
#include "port/posix_port.h"
#include "port/telnet_com_port.h"

namespace kx7 {

// The connect, and the telnet negotiation after it, end within this.
inline constexpr std::uint32_t CONNECT_TIMEOUT_MS = 3000;
// How long Configure() waits for the answer to SET-BAUDRATE.
inline constexpr std::uint32_t BAUD_ANSWER_MS = 1000;
// How long a control command (SET-CONTROL, PURGE-DATA) may wait for room in
// the socket's send buffer.
inline constexpr std::uint32_t CONTROL_SEND_MS = 500;

enum class NetworkProtocol { RFC2217, RAW_TCP };

class NetworkPort final : public Port {
 public:
  // `socket`: a connected non-blocking stream socket; `cancel_event`: an
  // eventfd nothing has signalled yet; `terminal_cancel`: the opening
  // terminal's cancel event, which ends every wait while it is thrown (null:
  // none).
  NetworkPort(UniqueFd socket, UniqueFd cancel_event, NetworkProtocol protocol,
              const CancelEvent* terminal_cancel = nullptr);
  ~NetworkPort() override;

  // RFC 2217 only: the greeting, the wait for the server's DO COM-PORT-OPTION
  // until `deadline_ms` from now, and the line settings. 0, ETIMEDOUT,
  // EPROTONOSUPPORT, ECANCELED, or the socket's error.
  int StartComPort(std::uint32_t deadline_ms);

  int Configure(std::int32_t baud) override;
  int SetTimeouts(const PortTimeouts& timeouts) override;
  int Purge() override;
  int Write(const std::uint8_t* data, std::size_t n, std::size_t* written) override;
  int Read(std::uint8_t* data, std::size_t n, std::size_t* got) override;
  int SetRts(bool on) override;
  int SetDtr(bool on) override;
  int ClearBreak() override;
  int Close() override;
  void CancelWait() override;

 private:
  // Waits until the socket is ready for `events`, the deadline (ETIMEDOUT),
  // CancelWait() (ECANCELED) or a gone connection (EIO).
  int WaitForSocket(short events, Deadline deadline);
  // Sends `wire` whole, the bytes a time-out left over first; *sent tells
  // how much of `wire` went. A time-out is 0 with *sent short.
  int SendWire(const std::uint8_t* wire, std::size_t n, Deadline deadline, std::size_t* sent);
  int SendControl(const std::vector<std::uint8_t>& wire);
  // One receive after a wait until `deadline`: the data goes to received_,
  // the negotiation's answers straight back. 0 also when only telnet
  // commands came.
  int ReceiveOnce(Deadline deadline);
  // What has arrived without waiting, decoded (data dropped when `drop`).
  int ReceiveWaiting(bool drop);
  int Decode(const std::uint8_t* bytes, std::size_t n);
  int SetControl(std::uint8_t value);
  // CancelWait() came, or the terminal's cancel event is thrown.
  [[nodiscard]] bool CancelThrown() const;

  UniqueFd socket_;
  UniqueFd cancel_event_;  // lives until the object goes: CancelWait() may race Close()
  std::atomic<bool> cancelled_{false};
  const CancelEvent* terminal_cancel_;
  NetworkProtocol protocol_;
  TelnetComPort telnet_;
  PortTimeouts timeouts_{};
  std::vector<std::uint8_t> received_;  // data bytes not yet read
  std::size_t received_from_ = 0;       // the first of them in received_
  std::vector<std::uint8_t> unsent_;    // wire bytes a time-out left over
};

class NetworkPortOpener final : public PortOpener {
 public:
  // `target` is rfc2217://HOST:PORT or tcp://HOST:PORT. 0 and *out set, or
  // EINVAL (not a network target), EADDRNOTAVAIL (the host name does not
  // resolve), ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, EPROTONOSUPPORT,
  // ECANCELED (`cancel` thrown before or during the connect or the
  // negotiation), EMFILE (`cancel` has no descriptor to wait on), ...
  int Open(const std::string& target, const CancelEvent& cancel,
           std::unique_ptr<Port>* out) override;
  int OpenParts(const PortTargetParts& parts, const CancelEvent& cancel,
                std::unique_ptr<Port>* out);
};

// Opens whatever a port's target names (port_target.h): device paths through
// `devices`, network targets through `network`. A target that does not parse
// is EINVAL; port_messages.h tells the user why.
class TargetPortOpener final : public PortOpener {
 public:
  TargetPortOpener(PortOpener& devices, NetworkPortOpener& network)
      : devices_(devices), network_(network) {}
  int Open(const std::string& target, const CancelEvent& cancel,
           std::unique_ptr<Port>* out) override;

 private:
  PortOpener& devices_;
  NetworkPortOpener& network_;
};

// The openers a program needs, made together by its composition root:
// devices, network targets, and `any`, which takes every kind of target.
// They hold no state of any terminal, so every terminal of a process may
// share one set.
struct LineOpeners {
  PosixPortOpener devices;
  NetworkPortOpener network;
  TargetPortOpener any{devices, network};
};

}  // namespace kx7
