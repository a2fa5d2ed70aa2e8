// A serial line behind a network device server (ser2net, a serial device
// server on the LAN), behind the same Port seam as a termios device.
//
// rfc2217://HOST:PORT speaks telnet with COM-PORT-OPTION (telnet_com_port.h):
// the open offers WILL COM-PORT-OPTION and waits, within the connect
// time-out, for the server's DO (a DONT, or no telnet answer within the
// time-out, is EPROTONOSUPPORT: the server has no serial control there), then
// sets 8 data bits, no parity, 1 stop bit and no flow control both ways.
// Configure() sends SET-BAUDRATE and waits up to BAUD_ANSWER_MS for the
// server's answer (a rate other than the one asked for is EINVAL, with both
// rates in FailureDetail(); a server that does not answer in time is taken at
// its word). Purge() sends PURGE-DATA for both buffers and drops what has
// arrived. SetRts(), SetDtr() and ClearBreak() send SET-CONTROL and never
// wait for an answer: ser2net in front of a pseudo-terminal, which has no
// modem lines, never sends one. Data bytes 0xFF are doubled on the wire and
// undoubled from it.
//
// tcp://HOST:PORT carries the bytes only. Nothing on the wire can set the
// rate, the frame format or the modem lines: Configure(), SetRts(), SetDtr()
// and ClearBreak() succeed without sending anything, and the line runs at
// whatever rate the server's port is set to. Purge() drops what has arrived.
//
// A server cannot make us hold more than a serial line would: at most
// MAX_UNREAD data bytes wait for Read() (newer bytes beyond are lost, as a
// UART's buffer overflows), a purge reads and discards at most
// MAX_PURGE_BYTES, and the answers the telnet negotiation owes a server that
// reads nothing are dropped once MAX_UNSENT bytes wait (it asked again and
// again; nothing we need is lost). The answers never wait for room in the
// socket, so a flood of requests cannot hold up a read.
//
// A device server that refuses a client (its serial device is busy or
// cannot be opened) says why in a line of text and closes: the last line of
// printable text that came before a close is FailureDetail()'s far-end words
// (ser2net: "Port's device already in use", "Device open failure: ...").
//
// Every socket is non-blocking and every wait is a poll() on it, on the
// port's eventfd and on the opening terminal's cancel event: CancelWait() and
// the terminal's shut-down end a wait at once (a read, a write, a control
// command waiting for room, the connect, the name resolution, the telnet
// negotiation), the open is bounded by CONNECT_TIMEOUT_MS, and Close() never
// waits (the socket is closed without lingering). Reads and writes keep
// PortTimeouts on the monotonic clock, as PosixPort does. A connection that
// the server drops or resets is EIO on the next read or write. Host names are
// resolved by the system resolver (/etc/hosts, then DNS) on a thread of its
// own, which the open waits for within the connect time-out and leaves
// behind when cancelled or out of time (at most MAX_RESOLVING at once; more
// are EAGAIN); an address given as digits is never looked up.
//
// Threading: one thread at a time uses a NetworkPort; CancelWait() from any
// thread while the object lives. The openers keep no state of any terminal:
// Open() may run on several threads at once, for many terminals.
#pragma once

#include <netdb.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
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
// What a server can make us hold (see above), in bytes.
inline constexpr std::size_t MAX_UNREAD = 4096;
inline constexpr std::size_t MAX_PURGE_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_UNSENT = 4096;
// Name resolutions under way at once per opener, abandoned ones included.
inline constexpr int MAX_RESOLVING = 8;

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
  // until `deadline_ms` from now, and the line settings. No error, ETIMEDOUT,
  // EPROTONOSUPPORT, ECANCELED, or the socket's error.
  std::error_code StartComPort(std::uint32_t deadline_ms);

  std::error_code Configure(std::int32_t baud) override;
  std::error_code SetTimeouts(const PortTimeouts& timeouts) override;
  std::error_code Purge() override;
  PortIoResult Write(const std::uint8_t* data, std::size_t n) override;
  PortIoResult Read(std::uint8_t* data, std::size_t n) override;
  std::error_code SetRts(bool on) override;
  std::error_code SetDtr(bool on) override;
  std::error_code ClearBreak() override;
  std::error_code Close() override;
  void CancelWait() override;
  [[nodiscard]] PortFailureDetail FailureDetail() const override;
  // What the port holds of the connection's bytes now (unread data, queued
  // wire bytes, the tail kept for the far end's words): bounded whatever the
  // server sends.
  [[nodiscard]] std::size_t BytesHeld() const {
    return received_.size() + unsent_.size() + heard_.size() + decoded_.size();
  }

 private:
  // Waits until the socket is ready for `events`, the deadline (ETIMEDOUT),
  // CancelWait() (ECANCELED) or a gone connection (EIO).
  std::error_code WaitForSocket(short events, Deadline deadline);
  // Sends `wire` whole, the bytes a time-out left over first; the count
  // tells how much of `wire` went. A time-out is no error with a short count.
  PortIoResult SendWire(const std::uint8_t* wire, std::size_t n, Deadline deadline);
  std::error_code SendControl(const std::vector<std::uint8_t>& wire);
  // The negotiation's answers: what the socket takes now, the rest queued
  // while the queue has room.
  std::error_code SendAnswers(const std::vector<std::uint8_t>& wire);
  // One receive after a wait until `deadline`: the data goes to received_,
  // the negotiation's answers straight back. No error also when only telnet
  // commands came.
  std::error_code ReceiveOnce(Deadline deadline);
  // What has arrived without waiting, decoded and dropped; at most
  // MAX_PURGE_BYTES.
  std::error_code DiscardWaiting();
  // One recv() of at most `room` bytes, decoded: the count, EAGAIN (nothing
  // waits), or the end of the connection (EIO).
  PortIoResult ReceiveChunk(std::size_t room);
  std::error_code Decode(const std::uint8_t* bytes, std::size_t n);
  // Data bytes for Read(), kept within MAX_UNREAD, and their tail as the
  // far end's last words.
  void KeepData(const std::uint8_t* bytes, std::size_t n);
  // The server ended the connection: what it still sent is read (bounded)
  // for its words.
  void NoteEnded();
  std::error_code SetControl(std::uint8_t value);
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
  std::vector<std::uint8_t> decoded_;   // one receive's data bytes, decoded
  std::string heard_;                   // the last data bytes, for the far end's words
  bool ended_ = false;                  // the server closed or reset the connection
  std::uint32_t rate_asked_ = 0;        // a SET-BAUDRATE answered with another rate
  std::uint32_t rate_answered_ = 0;
};

// What one name resolution found (network_port.cpp).
struct ResolvedAddresses;

// getaddrinfo()'s shape: the system resolver, or a test's.
using NameResolver = std::function<int(const char* host, const char* service, const addrinfo* hints,
                                       addrinfo** found)>;

class NetworkPortOpener final : public PortOpener {
 public:
  NetworkPortOpener();
  // With a resolver of the caller's (tests: one that hangs); what it finds
  // is freed with freeaddrinfo().
  explicit NetworkPortOpener(NameResolver resolver);
  ~NetworkPortOpener() override;

  // `target` is rfc2217://HOST:PORT or tcp://HOST:PORT. The port, or the
  // error: EINVAL (not a network target), EADDRNOTAVAIL (the host name does
  // not resolve), EAGAIN (the name server did not answer in time),
  // ECONNREFUSED, ETIMEDOUT, EHOSTUNREACH, EPROTONOSUPPORT (no RFC 2217
  // there), EIO (the server closed: the detail may hold its words), ECANCELED
  // (`cancel` thrown before or during the resolution, the connect or the
  // negotiation), EMFILE (`cancel` has no descriptor to wait on), ...
  PortOpenResult Open(const std::string& target, const CancelEvent& cancel) override;
  PortOpenResult OpenParts(const PortTargetParts& parts, const CancelEvent& cancel);

 private:
  // getaddrinfo() on a thread of its own, waited for until `deadline` or
  // `cancel`: no error and `found` set, or the error.
  std::error_code Resolve(const PortTargetParts& parts, const CancelEvent& cancel,
                          Deadline deadline, std::shared_ptr<ResolvedAddresses>& found);

  // Resolutions under way, shared with their threads (which may outlive us):
  // the one count the opener keeps, of all its terminals together.
  std::shared_ptr<std::atomic<int>> resolving_;
  NameResolver resolver_;
};

// Opens whatever a port's target names (port_target.h): device paths through
// `devices`, network targets through `network`. A target that does not parse
// is EINVAL; port_messages.h tells the user why.
class TargetPortOpener final : public PortOpener {
 public:
  TargetPortOpener(PortOpener& devices, NetworkPortOpener& network)
      : devices_(devices), network_(network) {}
  PortOpenResult Open(const std::string& target, const CancelEvent& cancel) override;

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
