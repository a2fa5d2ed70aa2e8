#include "port/network_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/baud_rates.h"
#include "base/report.h"

namespace kx7 {
namespace {

constexpr std::size_t RECEIVE_CHUNK = 4096;
// The telnet negotiation's answers: IAC, the verb, the option.
constexpr std::size_t ANSWER_SIZE = 3;
// The tail of the data kept for the far end's last words.
constexpr std::size_t HEARD_KEPT = 512;
// A wait for the server's DO that ends without an answer after this long is
// a port that speaks no telnet; a shorter one was cut by the connect.
constexpr auto NO_TELNET_AFTER = std::chrono::milliseconds(1000);

// The line settings an open sets: 8N1, no flow control either way.
struct LineSetting {
  std::uint8_t command;
  std::uint8_t value;
};
constexpr std::array<LineSetting, 5> OPEN_SETTINGS{{
    {com_port::SET_DATA_SIZE, 8},
    {com_port::SET_PARITY, com_port::PARITY_NONE},
    {com_port::SET_STOP_SIZE, com_port::STOP_BITS_ONE},
    {com_port::SET_CONTROL, com_port::CONTROL_NO_FLOW_OUTBOUND},
    {com_port::SET_CONTROL, com_port::CONTROL_NO_FLOW_INBOUND},
}};

std::error_code Failed(std::errc error) {
  return std::make_error_code(error);
}

bool TimedOut(std::error_code error) {
  return error == std::errc::timed_out;
}

// getaddrinfo()'s failures as error codes: a name that does not resolve,
// or the resolver's own trouble.
std::error_code ResolveError(int code) {
  switch (code) {
    case EAI_SYSTEM:
      return errno != 0 ? ErrnoCode(errno) : Failed(std::errc::io_error);
    case EAI_MEMORY:
      return Failed(std::errc::not_enough_memory);
    case EAI_AGAIN:
      return Failed(std::errc::resource_unavailable_try_again);
    default:
      return Failed(std::errc::address_not_available);
  }
}

// The last line of `heard` when it is a line of printable text ended by a
// line end (a device server's refusal), cut to FAR_END_WORDS_MAX; else empty.
std::string FarEndWords(const std::string& heard) {
  std::size_t end = heard.size();
  while (end > 0 && heard[end - 1] == '\0') --end;  // NVT's CR NUL
  if (end == 0 || (heard[end - 1] != '\n' && heard[end - 1] != '\r')) return {};
  while (end > 0 && (heard[end - 1] == '\n' || heard[end - 1] == '\r' || heard[end - 1] == '\0' ||
                     heard[end - 1] == ' ')) {
    --end;
  }
  const std::size_t line_end = heard.find_last_of("\r\n", end == 0 ? 0 : end - 1);
  const std::size_t begin = line_end == std::string::npos || line_end >= end ? 0 : line_end + 1;
  std::string line = heard.substr(begin, end - begin);
  bool letter = false;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return {};
    letter = letter || std::isalpha(byte) != 0;
  }
  if (!letter) return {};
  constexpr std::size_t MAX = PortFailureDetail::FAR_END_WORDS_MAX;
  if (line.size() > MAX) line = line.substr(0, MAX - 3) + "...";
  return line;
}

// One non-blocking connect to `address`, within `deadline`.
std::error_code ConnectOne(const addrinfo& address, const CancelEvent& cancel, Deadline deadline,
                           UniqueFd& out) {
  UniqueFd socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           address.ai_protocol));
  if (!socket.IsOpen()) return ErrnoCode(errno);
  if (::connect(socket.Get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return ErrnoCode(errno);
    const std::error_code waited = WaitReady(socket.Get(), POLLOUT, {-1, cancel.Fd()}, deadline);
    const bool hung_up = waited == std::errc::io_error;
    if (waited && !hung_up) return waited;
    int failure = 0;
    socklen_t size = sizeof failure;
    if (::getsockopt(socket.Get(), SOL_SOCKET, SO_ERROR, &failure, &size) != 0) {
      return ErrnoCode(errno);
    }
    if (failure != 0) return ErrnoCode(failure);
    if (hung_up) return Failed(std::errc::connection_refused);
  }
  // Frames are small and every one waits for its answer: no Nagle delay.
  const int on = 1;
  static_cast<void>(::setsockopt(socket.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on));
  out = std::move(socket);
  return {};
}

// A server that keeps Nagle's rule on holds its next small piece of a reply
// until our acknowledgement comes; Linux may delay that by up to 40 ms.
// Acknowledging at once (the flag does not stay: set again after each
// receive) keeps replies flowing. A socket that is no TCP socket ignores it.
void AckAtOnce(int socket) {
  const int on = 1;
  static_cast<void>(::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on));
}

}  // namespace

NetworkPort::NetworkPort(UniqueFd socket, UniqueFd cancel_event, NetworkProtocol protocol,
                         const CancelEvent* terminal_cancel)
    : socket_(std::move(socket)),
      cancel_event_(std::move(cancel_event)),
      terminal_cancel_(terminal_cancel),
      protocol_(protocol) {}

NetworkPort::~NetworkPort() {
  Close();
}

bool NetworkPort::CancelThrown() const {
  return cancelled_.load(std::memory_order_acquire) ||
         (terminal_cancel_ != nullptr && terminal_cancel_->Cancelled());
}

std::error_code NetworkPort::WaitForSocket(short events, Deadline deadline) {
  if (CancelThrown()) return Failed(std::errc::operation_canceled);
  const int terminal = terminal_cancel_ != nullptr ? terminal_cancel_->Fd() : -1;
  return WaitReady(socket_.Get(), events, {cancel_event_.Get(), terminal}, deadline);
}

PortIoResult NetworkPort::SendWire(const std::uint8_t* wire, std::size_t n, Deadline deadline) {
  PortIoResult result;
  std::size_t& sent = result.bytes;
  if (!socket_.IsOpen()) return {0, Failed(std::errc::bad_file_descriptor)};
  if (CancelThrown()) return {0, Failed(std::errc::operation_canceled)};
  // What a time-out left over goes first, so no telnet sequence is ever torn.
  while (!unsent_.empty() || sent < n) {
    const bool leftover = !unsent_.empty();
    const std::uint8_t* from = leftover ? unsent_.data() : wire + sent;
    const std::size_t size = leftover ? unsent_.size() : n - sent;
    const ssize_t went = ::send(socket_.Get(), from, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (went > 0) {
      if (leftover) {
        unsent_.erase(unsent_.begin(), unsent_.begin() + went);
      } else {
        sent += static_cast<std::size_t>(went);
      }
      continue;
    }
    if (went < 0 && errno == EINTR) continue;
    if (went < 0 && errno != EAGAIN) {
      if (errno != EPIPE && errno != ECONNRESET) {
        result.error = ErrnoCode(errno);
        return result;
      }
      NoteEnded();
      result.error = Failed(std::errc::io_error);
      return result;
    }
    const std::error_code waited = WaitForSocket(POLLOUT, deadline);
    if (!TimedOut(waited)) result.error = waited;
    if (waited) return result;
  }
  return result;
}

std::error_code NetworkPort::SendControl(const std::vector<std::uint8_t>& wire) {
  const PortIoResult went = SendWire(wire.data(), wire.size(), DeadlineInMs(CONTROL_SEND_MS));
  if (went.error) return went.error;
  const std::size_t sent = went.bytes;
  if (sent == wire.size()) return {};
  // A command begun goes on whole; one not begun waits only while the queue
  // has room: a server that reads nothing makes it fail, not the queue grow.
  if (sent == 0 && unsent_.size() + wire.size() > MAX_UNSENT) return Failed(std::errc::timed_out);
  unsent_.insert(unsent_.end(), wire.begin() + static_cast<std::ptrdiff_t>(sent), wire.end());
  return {};
}

std::error_code NetworkPort::SendAnswers(const std::vector<std::uint8_t>& wire) {
  const PortIoResult went = SendWire(wire.data(), wire.size(), MonotonicClock::now());
  if (went.error) return went.error;
  const std::size_t sent = went.bytes;
  if (sent == wire.size()) return {};
  // The answers are three bytes each: the one begun goes on whole, the
  // others while the queue has room.
  const std::size_t torn = (ANSWER_SIZE - sent % ANSWER_SIZE) % ANSWER_SIZE;
  const auto from = wire.begin() + static_cast<std::ptrdiff_t>(sent);
  unsent_.insert(unsent_.end(), from, from + static_cast<std::ptrdiff_t>(torn));
  const std::size_t whole = wire.size() - sent - torn;
  if (unsent_.size() + whole <= MAX_UNSENT) {
    unsent_.insert(unsent_.end(), from + static_cast<std::ptrdiff_t>(torn), wire.end());
  }
  return {};
}

void NetworkPort::KeepData(const std::uint8_t* bytes, std::size_t n) {
  if (n == 0) return;
  heard_.append(reinterpret_cast<const char*>(bytes), n);
  if (heard_.size() > 2 * HEARD_KEPT) heard_.erase(0, heard_.size() - HEARD_KEPT);
  if (received_from_ > 0) {
    received_.erase(received_.begin(),
                    received_.begin() + static_cast<std::ptrdiff_t>(received_from_));
    received_from_ = 0;
  }
  const std::size_t room = MAX_UNREAD - std::min(MAX_UNREAD, received_.size());
  received_.insert(received_.end(), bytes, bytes + std::min(n, room));
}

std::error_code NetworkPort::Decode(const std::uint8_t* bytes, std::size_t n) {
  if (protocol_ == NetworkProtocol::RAW_TCP) {
    KeepData(bytes, n);
    return {};
  }
  decoded_.clear();
  std::vector<std::uint8_t> reply;
  telnet_.Receive(bytes, n, &decoded_, &reply);
  KeepData(decoded_.data(), decoded_.size());
  return reply.empty() ? std::error_code() : SendAnswers(reply);
}

void NetworkPort::NoteEnded() {
  if (ended_) return;
  ended_ = true;
  // A reset may come while the server's last words still wait unread.
  std::array<std::uint8_t, RECEIVE_CHUNK> chunk{};
  for (std::size_t taken = 0; taken < MAX_UNREAD;) {
    const ssize_t got = ::recv(socket_.Get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (got <= 0) break;
    static_cast<void>(Decode(chunk.data(), static_cast<std::size_t>(got)));
    taken += static_cast<std::size_t>(got);
  }
}

PortIoResult NetworkPort::ReceiveChunk(std::size_t room) {
  std::array<std::uint8_t, RECEIVE_CHUNK> chunk{};
  for (;;) {
    const ssize_t came =
        ::recv(socket_.Get(), chunk.data(), std::min(room, chunk.size()), MSG_DONTWAIT);
    if (came > 0) {
      const auto got = static_cast<std::size_t>(came);
      return {got, Decode(chunk.data(), got)};
    }
    if (came < 0 && errno == EINTR) continue;
    if (came < 0 && errno == EAGAIN) return {0, Failed(std::errc::resource_unavailable_try_again)};
    if (came < 0 && errno != ECONNRESET) return {0, ErrnoCode(errno)};
    NoteEnded();  // closed (0) or reset by the server
    return {0, Failed(std::errc::io_error)};
  }
}

std::error_code NetworkPort::ReceiveOnce(Deadline deadline) {
  if (const std::error_code waited = WaitForSocket(POLLIN, deadline)) return waited;
  const PortIoResult received = ReceiveChunk(RECEIVE_CHUNK);
  if (received.error == std::errc::resource_unavailable_try_again) return {};
  if (!received.error && received.bytes > 0) AckAtOnce(socket_.Get());
  return received.error;
}

std::error_code NetworkPort::DiscardWaiting() {
  received_.clear();
  received_from_ = 0;
  std::error_code error;
  for (std::size_t taken = 0; taken < MAX_PURGE_BYTES;) {
    const PortIoResult received = ReceiveChunk(MAX_PURGE_BYTES - taken);
    received_.clear();
    error = received.error;
    if (error) break;
    taken += received.bytes;
  }
  return error == std::errc::resource_unavailable_try_again ? std::error_code() : error;
}

std::error_code NetworkPort::StartComPort(std::uint32_t deadline_ms) {
  if (!socket_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  if (protocol_ != NetworkProtocol::RFC2217) return {};
  const auto start = MonotonicClock::now();
  const Deadline deadline = DeadlineInMs(deadline_ms);
  std::vector<std::uint8_t> wire;
  telnet_.AppendGreeting(&wire);
  if (const std::error_code error = SendControl(wire)) return error;
  while (telnet_.Agreement() == ComPortAgreement::ASKED) {
    const std::error_code error = ReceiveOnce(deadline);
    if (TimedOut(error) && MonotonicClock::now() - start >= NO_TELNET_AFTER) {
      return Failed(std::errc::protocol_not_supported);
    }
    if (error) return error;
  }
  if (telnet_.Agreement() == ComPortAgreement::REFUSED) {
    return Failed(std::errc::protocol_not_supported);
  }
  wire.clear();
  for (const LineSetting& setting : OPEN_SETTINGS) {
    TelnetComPort::AppendSetByte(setting.command, setting.value, &wire);
  }
  return SendControl(wire);
}

std::error_code NetworkPort::Configure(std::int32_t baud) {
  if (!socket_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  if (SpeedOfBaud(baud) == B0) return Failed(std::errc::invalid_argument);
  if (protocol_ == NetworkProtocol::RAW_TCP) return {};  // the server's port keeps its rate
  const std::uint32_t answers_before = telnet_.BaudAnswers();
  std::vector<std::uint8_t> wire;
  TelnetComPort::AppendSetBaudRate(static_cast<std::uint32_t>(baud), &wire);
  if (const std::error_code error = SendControl(wire)) return error;
  // The answer tells the rate is set before the first byte goes at it.
  const Deadline deadline = DeadlineInMs(BAUD_ANSWER_MS);
  while (telnet_.BaudAnswers() == answers_before) {
    const std::error_code error = ReceiveOnce(deadline);
    if (TimedOut(error)) return {};
    if (error) return error;
  }
  if (telnet_.AnsweredBaudRate() == static_cast<std::uint32_t>(baud)) {
    rate_asked_ = rate_answered_ = 0;
    return {};
  }
  rate_asked_ = static_cast<std::uint32_t>(baud);
  rate_answered_ = telnet_.AnsweredBaudRate();
  return Failed(std::errc::invalid_argument);
}

std::error_code NetworkPort::SetTimeouts(const PortTimeouts& timeouts) {
  if (!socket_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  timeouts_ = timeouts;
  return {};
}

std::error_code NetworkPort::Purge() {
  if (!socket_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  if (protocol_ == NetworkProtocol::RFC2217) {
    std::vector<std::uint8_t> wire;
    TelnetComPort::AppendSetByte(com_port::PURGE_DATA, com_port::PURGE_BOTH, &wire);
    if (const std::error_code error = SendControl(wire)) return error;
  }
  return DiscardWaiting();
}

PortIoResult NetworkPort::Write(const std::uint8_t* data, std::size_t n) {
  if (data == nullptr && n > 0) return {0, Failed(std::errc::invalid_argument)};
  if (!socket_.IsOpen()) return {0, Failed(std::errc::bad_file_descriptor)};
  std::vector<std::uint8_t> wire;
  wire.reserve(n + n / 8);
  if (protocol_ == NetworkProtocol::RFC2217) {
    TelnetComPort::AppendData(data, n, &wire);
  } else {
    wire.assign(data, data + n);
  }
  const Deadline deadline =
      DeadlineAfter(timeouts_.write_total_constant, timeouts_.write_total_multiplier, n);
  const PortIoResult went = SendWire(wire.data(), wire.size(), deadline);
  const std::size_t sent = went.bytes;
  PortIoResult result{0, went.error};
  if (sent == wire.size()) {
    result.bytes = n;
    return result;
  }
  // A time-out: count the data bytes that went whole; the second half of a
  // doubled 0xFF that did not goes first next time, and its byte counts.
  std::size_t wire_at = 0;
  for (std::size_t i = 0; i < n && wire_at < sent; ++i) {
    const std::size_t size = protocol_ == NetworkProtocol::RFC2217 && data[i] == 0xFF ? 2 : 1;
    if (wire_at + size > sent) {
      unsent_.assign(wire.begin() + static_cast<std::ptrdiff_t>(sent),
                     wire.begin() + static_cast<std::ptrdiff_t>(wire_at + size));
    }
    wire_at += size;
    ++result.bytes;
  }
  return result;
}

PortIoResult NetworkPort::Read(std::uint8_t* data, std::size_t n) {
  PortIoResult result;
  std::size_t& got = result.bytes;
  if (data == nullptr && n > 0) return {0, Failed(std::errc::invalid_argument)};
  if (!socket_.IsOpen()) return {0, Failed(std::errc::bad_file_descriptor)};
  if (CancelThrown()) return {0, Failed(std::errc::operation_canceled)};
  const Deadline total =
      DeadlineAfter(timeouts_.read_total_constant, timeouts_.read_total_multiplier, n);
  // The interval limit starts with the first byte.
  Deadline interval = NO_DEADLINE;
  while (got < n) {
    const std::size_t waiting = received_.size() - received_from_;
    if (waiting > 0) {
      const std::size_t take = std::min(waiting, n - got);
      std::memcpy(data + got, received_.data() + received_from_, take);
      got += take;
      received_from_ += take;
      if (received_from_ == received_.size()) {
        received_.clear();
        received_from_ = 0;
      }
      if (timeouts_.read_interval != 0) interval = DeadlineInMs(timeouts_.read_interval);
      continue;
    }
    const std::error_code error = ReceiveOnce(std::min(total, interval));
    // Fewer than n bytes without an error: the caller's time-out.
    if (!TimedOut(error)) result.error = error;
    if (error) return result;
  }
  return result;
}

std::error_code NetworkPort::SetControl(std::uint8_t value) {
  if (!socket_.IsOpen()) return Failed(std::errc::bad_file_descriptor);
  if (protocol_ == NetworkProtocol::RAW_TCP) return {};
  std::vector<std::uint8_t> wire;
  TelnetComPort::AppendSetByte(com_port::SET_CONTROL, value, &wire);
  return SendControl(wire);
}

std::error_code NetworkPort::SetRts(bool on) {
  return SetControl(on ? com_port::CONTROL_RTS_ON : com_port::CONTROL_RTS_OFF);
}

std::error_code NetworkPort::SetDtr(bool on) {
  return SetControl(on ? com_port::CONTROL_DTR_ON : com_port::CONTROL_DTR_OFF);
}

std::error_code NetworkPort::ClearBreak() {
  return SetControl(com_port::CONTROL_BREAK_OFF);
}

std::error_code NetworkPort::Close() {
  // close() of a socket without SO_LINGER returns at once; the kernel sends
  // what is queued and ends the connection by itself.
  return socket_.Reset();
}

PortFailureDetail NetworkPort::FailureDetail() const {
  PortFailureDetail detail;
  if (ended_) detail.far_end_words = FarEndWords(heard_);
  detail.rate_asked = rate_asked_;
  detail.rate_answered = rate_answered_;
  return detail;
}

void NetworkPort::CancelWait() {
  cancelled_.store(true, std::memory_order_release);
  // Never read back, so the eventfd stays readable: every later poll() ends too.
  if (cancel_event_.IsOpen()) ::eventfd_write(cancel_event_.Get(), 1);
}

// What a resolution found: the list getaddrinfo() made, freed with it.
struct ResolvedAddresses {
  ResolvedAddresses() = default;
  ResolvedAddresses(const ResolvedAddresses&) = delete;
  ResolvedAddresses& operator=(const ResolvedAddresses&) = delete;
  ~ResolvedAddresses() {
    if (list != nullptr) ::freeaddrinfo(list);
  }
  addrinfo* list = nullptr;
};

namespace {

// One resolution, shared by the open that waits for it and the thread that
// does it: whichever lets go last frees it.
struct ResolveJob {
  std::string host;
  std::string service;
  addrinfo hints{};
  UniqueFd done{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // written when the answer is in
  std::atomic<bool> answered{false};                        // then set, before `done`
  std::error_code result;                                   // written before `answered`
  std::shared_ptr<ResolvedAddresses> found = std::make_shared<ResolvedAddresses>();
  std::shared_ptr<std::atomic<int>> resolving;
  NameResolver resolver;
};

void RunResolution(const std::shared_ptr<ResolveJob>& job) {
  errno = 0;
  const int code =
      job->resolver(job->host.c_str(), job->service.c_str(), &job->hints, &job->found->list);
  job->result = code == 0 ? std::error_code() : ResolveError(code);
  job->answered.store(true, std::memory_order_release);
  ::eventfd_write(job->done.Get(), 1);
  job->resolving->fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

NetworkPortOpener::NetworkPortOpener() : NetworkPortOpener(&::getaddrinfo) {}

NetworkPortOpener::NetworkPortOpener(NameResolver resolver)
    : resolving_(std::make_shared<std::atomic<int>>(0)), resolver_(std::move(resolver)) {}

NetworkPortOpener::~NetworkPortOpener() = default;

PortOpenResult NetworkPortOpener::Open(const std::string& target, const CancelEvent& cancel) {
  const Result<PortTargetParts> parsed = ParsePortTarget(target);
  if (!parsed.ok() || parsed.value.kind == PortTargetKind::DEVICE) {
    return {Failed(std::errc::invalid_argument)};
  }
  return OpenParts(parsed.value, cancel);
}

std::error_code NetworkPortOpener::Resolve(const PortTargetParts& parts, const CancelEvent& cancel,
                                           Deadline deadline,
                                           std::shared_ptr<ResolvedAddresses>& found) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  const std::string service = std::to_string(parts.port);
  // An address in digits is never sent to a resolver: it is taken here.
  in6_addr probe{};
  if (::inet_pton(AF_INET, parts.host.c_str(), &probe) == 1 ||
      ::inet_pton(AF_INET6, parts.host.c_str(), &probe) == 1) {
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    auto addresses = std::make_shared<ResolvedAddresses>();
    errno = 0;
    const int code = ::getaddrinfo(parts.host.c_str(), service.c_str(), &hints, &addresses->list);
    if (code != 0) return ResolveError(code);
    found = std::move(addresses);
    return {};
  }
  // A name: the resolver may take as long as its own time-outs (or hang on
  // a dead name server); the open waits only as long as it may.
  if (resolving_->fetch_add(1, std::memory_order_acq_rel) >= MAX_RESOLVING) {
    resolving_->fetch_sub(1, std::memory_order_acq_rel);
    return Failed(std::errc::resource_unavailable_try_again);
  }
  std::shared_ptr<ResolveJob> job;
  try {
    job = std::make_shared<ResolveJob>();
    job->host = parts.host;
    job->service = service;
    job->hints = hints;
    job->resolving = resolving_;
    job->resolver = resolver_;
    if (!job->done.IsOpen()) throw std::system_error(errno, std::generic_category());
    std::thread(RunResolution, job).detach();
  } catch (const std::exception&) {
    resolving_->fetch_sub(1, std::memory_order_acq_rel);
    return Failed(std::errc::resource_unavailable_try_again);
  }
  const std::error_code waited = WaitReady(job->done.Get(), POLLIN, {-1, cancel.Fd()}, deadline);
  // Out of time: the name server did not answer in time.
  if (TimedOut(waited)) return Failed(std::errc::resource_unavailable_try_again);
  if (waited) return waited;
  if (!job->answered.load(std::memory_order_acquire)) {
    return Failed(std::errc::resource_unavailable_try_again);
  }
  if (job->result) return job->result;
  found = job->found;
  return {};
}

PortOpenResult NetworkPortOpener::OpenParts(const PortTargetParts& parts,
                                            const CancelEvent& cancel) {
  if (parts.kind == PortTargetKind::DEVICE) return {Failed(std::errc::invalid_argument)};
  // Without the descriptor a connect could not be cut short.
  if (cancel.Fd() < 0) return {Failed(std::errc::too_many_files_open)};
  if (cancel.Cancelled()) return {Failed(std::errc::operation_canceled)};
  const Deadline deadline = DeadlineInMs(CONNECT_TIMEOUT_MS);

  std::shared_ptr<ResolvedAddresses> addresses;
  if (const std::error_code error = Resolve(parts, cancel, deadline, addresses)) return {error};

  std::error_code error = Failed(std::errc::address_not_available);
  UniqueFd socket;
  for (const addrinfo* address = addresses->list; address != nullptr; address = address->ai_next) {
    error = ConnectOne(*address, cancel, deadline, socket);
    if (!error || error == std::errc::operation_canceled || TimedOut(error)) break;
  }
  if (error) return {error};

  UniqueFd port_cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!port_cancel.IsOpen()) return {ErrnoCode(errno)};
  const NetworkProtocol protocol =
      parts.kind == PortTargetKind::RFC2217 ? NetworkProtocol::RFC2217 : NetworkProtocol::RAW_TCP;
  std::unique_ptr<NetworkPort> port(
      new (std::nothrow) NetworkPort(std::move(socket), std::move(port_cancel), protocol, &cancel));
  if (port == nullptr) return {Failed(std::errc::not_enough_memory)};
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonotonicClock::now());
  error =
      port->StartComPort(static_cast<std::uint32_t>(std::max<std::int64_t>(remaining.count(), 1)));
  if (error) return {error, nullptr, port->FailureDetail()};
  return {{}, std::move(port)};
}

PortOpenResult TargetPortOpener::Open(const std::string& target, const CancelEvent& cancel) {
  const Result<PortTargetParts> parsed = ParsePortTarget(target);
  if (!parsed.ok()) return {Failed(std::errc::invalid_argument)};
  if (parsed.value.kind == PortTargetKind::DEVICE) return devices_.Open(parsed.value.path, cancel);
  return network_.OpenParts(parsed.value, cancel);
}

}  // namespace kx7
