#include "link/link.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <utility>

#include "base/report.h"
#include "link/exchange.h"
#include "port/clock.h"
#include "port/port.h"
#include "wire/rate_plan.h"

namespace kx7 {
namespace {

constexpr std::string_view CLOSE_FAILURE_TEXT = "Exit_COMHardware_OPC: Unerwartete Fehler !\n";

// Pauses of the open, in ms.
constexpr std::uint32_t BEFORE_QUERY_PAUSE_MS = 5;
constexpr std::uint32_t REOPEN_PAUSE_MS = 100;
// The time-out grows by (allowance - 250) ms once the controller is known.
constexpr std::int32_t ALLOWANCE_BASE_MS = 250;
constexpr std::int32_t ALLOWANCE_SHORT_MS = 250;
constexpr std::int32_t ALLOWANCE_LONG_MS = 1000;

std::error_code Cancelled() {
  return std::make_error_code(std::errc::operation_canceled);
}

// Closing must count as done whatever the device does: an exception out of
// the close is reported on the debug channel and swallowed.
std::error_code CloseGuarded(const Link& link, Port& port) {
  try {
    return port.Close();
  } catch (...) {
    link.Debug(CLOSE_FAILURE_TEXT);
    return {};
  }
}

// RTS and DTR off, then the guarded close. No port: no error.
std::error_code ClosePort(const Link& link, std::unique_ptr<Port> port) {
  if (port == nullptr) return {};
  static_cast<void>(port->SetRts(false));
  static_cast<void>(port->SetDtr(false));
  return CloseGuarded(link, *port);
}

// Opens `path` at `baud` (8N1, raw, purged), raises RTS, drops DTR and lets
// the controller settle. Every attempt's outcome is reported.
LinkResult<std::unique_ptr<Port>> OpenPort(Link& link, const std::string& path, std::int32_t baud) {
  if (link.cancelled()) return {Cancelled()};
  if (const std::uint32_t pause = link.backoff().PauseBefore(path); pause != 0) {
    link.Pause(pause);
    if (link.cancelled()) return {Cancelled()};
  }
  PortOpenResult opened = link.opener().Open(path, link.cancel());
  std::error_code& error = opened.error;
  std::unique_ptr<Port>& device = opened.port;
  if (!error && device == nullptr) error = std::make_error_code(std::errc::io_error);
  if (!error) error = device->Configure(baud);
  if (!error) error = device->Purge();
  if (!error) static_cast<void>(device->ClearBreak());  // its outcome does not matter
  if (error && device != nullptr) opened.detail = device->FailureDetail();
  link.backoff().Note(path, error);
  link.ReportPortOpen(path, error, opened.detail);
  if (!error) link.NoteRateOpened(baud);
  if (error) {
    if (device != nullptr) static_cast<void>(CloseGuarded(link, *device));
    return {error};
  }
  // RTS first, then DTR; a device without modem lines is not an error.
  static_cast<void>(device->SetRts(true));
  static_cast<void>(device->SetDtr(false));
  link.Pause(MODEM_SETTLE_MS);
  return {{}, std::move(device)};
}

// What a query's reply says for the rate plan: data, a refusal with its
// code (the exchange leaves it in the first data byte), or nothing.
ControllerAnswer AnswerOf(const FrameReply& reply, const ExchangeBuffer& data) {
  if (!reply.error) return {AnswerKind::DATA, data[0], data[1], reply.count};
  if (reply.error == LinkError::REFUSED) return {AnswerKind::REFUSED, data[0], 0, reply.count};
  return {};
}

// The type query of the open, after its short pause.
FrameReply SettledTypeQuery(Link& link, Interface& record, ExchangeBuffer& data) {
  link.Pause(BEFORE_QUERY_PAUSE_MS);
  return TypeQuery(link, record, 0, data);
}

// Closes the record's port and opens it again at `rate`, with its time-outs.
std::error_code ReopenAt(Link& link, Interface& record, const std::string& path, std::int32_t rate,
                         std::uint32_t pause_ms) {
  static_cast<void>(ClosePort(link, link.TakePort(record)));
  if (pause_ms != 0) link.Pause(pause_ms);
  LinkResult<std::unique_ptr<Port>> opened = OpenPort(link, path, rate);
  if (opened.error) return opened.error;
  link.PublishPort(record, std::move(opened.value));
  link.SetTimeouts(record, record.timeout_ms);
  return {};
}

struct SearchResult {
  std::int32_t found_rate = 0;  // the rate the controller answered at
  FrameReply type;              // the type query's reply there
};

// The search over the plan's other rates: where the controller answered, or
// the error that ends the open (the last type query's when no rate answered).
LinkResult<SearchResult> SearchRate(Link& link, Interface& record, const std::string& path,
                                    std::int32_t asked, ExchangeBuffer& data) {
  std::error_code last = LinkError::NO_REPLY;
  const RateList rates = OpenSearchRates(asked);
  for (const std::int32_t rate : rates.Rates()) {
    const std::error_code error = ReopenAt(link, record, path, rate, REOPEN_PAUSE_MS);
    if (error) return {error};
    const FrameReply type = SettledTypeQuery(link, record, data);
    if (link.Interrupted(record)) return {Cancelled()};
    if (Answered(AnswerOf(type, data))) return {{}, SearchResult{rate, type}};
    last = type.error;
  }
  return {last};
}

// One exchange of command 32 on the plan's behalf, after the short pause: the
// rate query, or the rate change to `code`.
FrameReply RateExchange(Link& link, Interface& record, std::optional<std::uint8_t> code,
                        ExchangeBuffer& data) {
  FrameRequest request;
  request.kind = code ? FRAME_WRITE : FRAME_READ;
  request.command = COMMAND_RATE;
  if (code) {
    data[0] = *code;
    data[1] = 0;
    request.payload_count = 2;
  }
  link.Pause(BEFORE_QUERY_PAUSE_MS);
  return Exchange(link, record, request, data);
}

// From a controller found during the search to the rate it is to run at:
// the plan decides, the open makes the rate query and the rate change it
// asks for, in that order.
LinkResult<std::int32_t> NegotiateRate(Link& link, Interface& record, const std::string& path,
                                       std::int32_t asked, const SearchResult& found,
                                       const ExchangeBuffer& type_data) {
  const std::int32_t at = found.found_rate;
  OpenDecision next = OpenAfterSearch(asked, at, AnswerOf(found.type, type_data));
  FrameReply last = found.type;
  ExchangeBuffer data{};
  if (next.step == OpenStep::RATE_QUERY) {
    last = RateExchange(link, record, std::nullopt, data);
    next = OpenAfterRateQuery(at, next.rate, AnswerOf(last, data));
  }
  if (next.step == OpenStep::RATE_CHANGE) {
    last = RateExchange(link, record, next.rate_code, data);
    next = OpenAfterRateChange(at, next.rate, AnswerOf(last, data));
  }
  switch (next.step) {
    case OpenStep::REOPEN:
      return {{}, next.rate};
    case OpenStep::GIVE_UP_RATE_CONFLICT:
      link.ReportRateConflict(path, at, type_data[0]);
      return {LinkError::RATE_CONFLICT};
    default:  // GIVE_UP: the plan gives up only on a refusal or a failure
      return {last.error};
  }
}

// Everything of the open after the record exists: no error, or the one with
// which the open gives up.
std::error_code SettleInterface(Link& link, Interface& record, const std::string& path,
                                std::int32_t asked, std::int32_t timeout_ms) {
  record.attempts = ATTEMPTS_PROBING;
  link.SetTimeouts(record, std::clamp(timeout_ms, TIMEOUT_MIN_MS, TIMEOUT_MAX_MS));

  ExchangeBuffer type_data{};
  FrameReply type = SettledTypeQuery(link, record, type_data);
  if (link.Interrupted(record)) return Cancelled();
  // A device server that took the connection and then refused the line in
  // its own words (raw TCP: the words come as the line's data): no rate
  // will do better.
  if (type.error && record.port != nullptr) {
    if (const PortFailureDetail detail = record.port->FailureDetail();
        !detail.far_end_words.empty()) {
      link.backoff().Note(path, type.error);
      link.ReportPortOpen(path, type.error, detail);
      return type.error;
    }
  }
  std::int32_t final_rate = asked;
  if (!Answered(AnswerOf(type, type_data))) {
    const LinkResult<SearchResult> found = SearchRate(link, record, path, asked, type_data);
    if (found.error) return found.error;
    const LinkResult<std::int32_t> rate =
        NegotiateRate(link, record, path, asked, found.value, type_data);
    if (rate.error) return rate.error;
    final_rate = rate.value;
    const std::error_code error = ReopenAt(link, record, path, final_rate, 0);
    if (error) return error;
    type = SettledTypeQuery(link, record, type_data);
    if (link.Interrupted(record)) return Cancelled();
  }

  // A failing last type query does not fail the open: the type stays
  // unknown, and the first request asks again.
  record.station_type[0] = StationTypeFromReply(type.error, type_data, type.count);
  record.baud = final_rate;
  std::int32_t allowance = ALLOWANCE_LONG_MS;
  if (record.station_type[0] == STATION_TYPE_SHORT_TIMEOUT) {
    ExchangeBuffer data{};
    FrameRequest revision;
    revision.kind = FRAME_READ;
    revision.command = COMMAND_REVISION;
    static_cast<void>(Exchange(link, record, revision, data));
    allowance = ALLOWANCE_SHORT_MS;
  }
  link.SetTimeouts(record, record.timeout_ms + allowance - ALLOWANCE_BASE_MS);
  record.attempts = ATTEMPTS_READY;
  return {};
}

}  // namespace

LinkDebugSink DefaultLinkDebugSink() {
  if (!DebugChannelOn("link")) return {};
  return [](std::string_view text) { DebugText("link", text); };
}

Link::Link(PortOpener& opener, Clock& clock, const PortNames& port_names, Reporter reporter)
    : opener_(opener),
      clock_(clock),
      port_names_(port_names),
      reporter_(std::move(reporter)),
      debug_(DefaultLinkDebugSink()),
      notices_(reporter_),
      open_reports_(port_names, notices_),
      presence_(notices_) {}

Link::~Link() {
  CloseAll();
  const std::lock_guard guard(shared_lock_);
  if (shared_check_.joinable()) shared_check_.join();
}

void Link::SetDebugSink(LinkDebugSink sink) {
  debug_ = std::move(sink);
}

void Link::Debug(std::string_view text) const {
  if (debug_) debug_(text);
}

void Link::ReportPortOpen(const std::string& device_path, std::error_code error,
                          const PortFailureDetail& detail) {
  // A device that was open and is gone now is said once as such; the
  // open-failure text would only repeat "no such file".
  if (presence_.NoteOpen(device_path, error)) {
    const std::lock_guard guard(shared_lock_);
    shared_checked_.clear();
    return;
  }
  // A network line that opens is forgotten only once the whole open has
  // succeeded (FinishOpen): a server that takes every connection and then
  // refuses the line is said once, not at every attempt.
  if (error || !LooksLikeNetworkTarget(device_path)) {
    open_reports_.Report(device_path, error, detail);
  }
  const std::lock_guard guard(shared_lock_);
  if (error) {
    shared_checked_.clear();
    return;
  }
  if (shared_checked_ == device_path) return;
  shared_checked_ = device_path;
  if (shared_check_.joinable()) shared_check_.join();
  try {
    shared_check_ = std::thread([this, path = device_path] { open_reports_.CheckShared(path); });
  } catch (const std::system_error&) {
    open_reports_.CheckShared(device_path);  // no thread to spare: here, then
  }
}

void Link::ReportRateConflict(const std::string& device_path, std::int32_t rate,
                              std::uint8_t type_low) {
  const auto key = static_cast<std::uint32_t>(rate) << 8U | type_low;
  if (reported_rate_conflict_.exchange(key) == key) return;
  std::array<char, 320> text{};
  std::snprintf(text.data(), text.size(),
                "the controller on %s is of type 0x30%02X, which runs at 4800 baud only, but it "
                "answers at %d baud. Set the controller to 4800 baud.",
                device_path.c_str(), type_low, static_cast<int>(rate));
  reporter_.Line(text.data());
}

Clock& Link::clock() {
  return clock_;
}

void Link::Pause(std::uint32_t ms) {
  clock_.SleepMs(ms, cancel_);
}

int Link::InterfaceCount() const {
  std::lock_guard<std::mutex> hold(list_lock_);
  return static_cast<int>(interfaces_.size());
}

bool Link::Interrupted(const Interface& record) const {
  return record.closing.load() || cancelled();
}

Interface* Link::CreateLocked(std::unique_ptr<Port>& port, int users) {
  // Counting up and wrapping past the largest value means a closed handle is
  // not handed out again soon, so a stale handle finds nothing.
  const auto taken = [this](PortHandle handle) {
    return std::any_of(interfaces_.begin(), interfaces_.end(),
                       [handle](const Interface& record) { return record.handle == handle; });
  };
  do {
    last_handle_ = last_handle_ == INT32_MAX ? 1 : last_handle_ + 1;
  } while (taken(last_handle_));
  try {
    Interface& record = interfaces_.emplace_back();
    record.handle = last_handle_;
    record.port = std::move(port);
    record.users = users;
    // A shut-down that came while the port was being opened found nothing
    // to cancel: it reaches the port now.
    if (cancel_.Cancelled() && record.port != nullptr) record.port->CancelWait();
    return &record;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

Interface* Link::AddInterface(std::unique_ptr<Port> port) {
  std::lock_guard<std::mutex> hold(list_lock_);
  return CreateLocked(port, 0);
}

Interface* Link::FindInterface(PortHandle handle) {
  if (!IsPortHandle(handle)) return nullptr;
  std::lock_guard<std::mutex> hold(list_lock_);
  for (Interface& record : interfaces_) {
    if (record.handle == handle) return &record;
  }
  return nullptr;
}

Interface* Link::Acquire(PortHandle handle) {
  if (!IsPortHandle(handle)) return nullptr;
  std::lock_guard<std::mutex> hold(list_lock_);
  for (Interface& record : interfaces_) {
    if (record.handle != handle) continue;
    if (record.closing) return nullptr;
    ++record.users;
    return &record;
  }
  return nullptr;
}

void Link::Release(Interface& record) {
  std::lock_guard<std::mutex> hold(list_lock_);
  if (--record.users == 0) users_left_.notify_all();
}

std::unique_ptr<Port> Link::TakePort(Interface& record) {
  std::lock_guard<std::mutex> hold(list_lock_);
  return std::move(record.port);
}

// A closer that came while the port was being reopened has its wait
// cancelled too.
void Link::PublishPort(Interface& record, std::unique_ptr<Port> port) {
  std::lock_guard<std::mutex> hold(list_lock_);
  record.port = std::move(port);
  if ((record.closing || cancel_.Cancelled()) && record.port != nullptr) record.port->CancelWait();
}

void Link::SetTimeouts(Interface& record, std::int32_t timeout_ms) {
  record.timeout_ms = timeout_ms;
  if (record.port == nullptr) return;
  const auto t = static_cast<std::uint32_t>(timeout_ms < 0 ? 0 : timeout_ms);
  PortTimeouts timeouts;
  timeouts.read_interval = t;
  timeouts.read_total_multiplier = READ_TIMEOUT_PER_BYTE_MS;
  timeouts.read_total_constant = t;
  timeouts.write_total_multiplier = WRITE_TIMEOUT_PER_BYTE_MS;
  timeouts.write_total_constant = WRITE_TIMEOUT_CONSTANT_MS;
  static_cast<void>(record.port->SetTimeouts(timeouts));
}

// Makes the caller the record's one closer: nobody new may hold it, and
// whatever waits on its port now ends.
bool Link::ClaimLocked(Interface& record) {
  if (record.closing) return false;
  record.closing = true;
  if (record.port != nullptr) record.port->CancelWait();
  return true;
}

void Link::Erase(Interface& record) {
  std::lock_guard<std::mutex> hold(list_lock_);
  interfaces_.remove_if([&record](const Interface& each) { return &each == &record; });
}

// The claimed record's end: once no open or request holds it, the modem
// lines drop, the port closes and the record goes.
std::error_code Link::CloseClaimed(Interface& record) {
  std::unique_ptr<Port> port;
  {
    std::unique_lock<std::mutex> hold(list_lock_);
    users_left_.wait(hold, [&record] { return record.users == 0; });
    port = std::move(record.port);
  }
  const std::error_code result = ClosePort(*this, std::move(port));
  Erase(record);
  return result;
}

// The open gives up: it closes and removes the record itself, unless a
// closer has claimed it meanwhile (that closer then does it).
void Link::AbandonOpen(Interface& record) {
  bool ours = false;
  {
    std::lock_guard<std::mutex> hold(list_lock_);
    --record.users;
    ours = !record.closing;
    if (ours) {
      record.closing = true;
    } else if (record.users == 0) {
      users_left_.notify_all();
    }
  }
  if (ours) static_cast<void>(CloseClaimed(record));
}

// The open has finished: the record is the caller's, unless a closer claimed
// it meanwhile (ECANCELED; the closer removes it).
std::error_code Link::FinishOpen(Interface& record) {
  std::lock_guard<std::mutex> hold(list_lock_);
  --record.users;
  if (record.closing) {
    if (record.users == 0) users_left_.notify_all();
    return Cancelled();
  }
  reported_rate_conflict_ = 0;  // a later conflict is news again
  counters_.Reset();            // the counters count since the connection
  open_reports_.Report(std::string(), {});
  return {};
}

void Link::NoteRateOpened(std::int32_t rate) {
  std::lock_guard<std::mutex> hold(rates_lock_);
  if (std::find(rates_opened_.begin(), rates_opened_.end(), rate) != rates_opened_.end()) return;
  // A handful of rates exist; the bound only guards against a runaway caller.
  constexpr std::size_t RATES_KEPT = 16;
  if (rates_opened_.size() < RATES_KEPT) rates_opened_.push_back(rate);
}

std::vector<std::int32_t> Link::TakeRatesOpened() {
  std::lock_guard<std::mutex> hold(rates_lock_);
  return std::exchange(rates_opened_, {});
}

LinkResult<PortHandle> Link::Open(const std::string& device_path, std::int32_t baud,
                                  std::int32_t timeout_ms) {
  LinkResult<std::unique_ptr<Port>> port = OpenPort(*this, device_path, baud);
  if (port.error) return {port.error, NO_PORT};
  // The open holds its record from the start, so a close from another
  // thread waits for it (and makes it stop early).
  Interface* record = nullptr;
  {
    std::lock_guard<std::mutex> hold(list_lock_);
    record = CreateLocked(port.value, 1);
  }
  if (record == nullptr) {
    static_cast<void>(ClosePort(*this, std::move(port.value)));
    return {LinkError::NO_MEMORY, NO_PORT};
  }
  std::error_code error = SettleInterface(*this, *record, device_path, baud, timeout_ms);
  if (error) {
    AbandonOpen(*record);
    return {error, NO_PORT};
  }
  const PortHandle handle = record->handle;
  error = FinishOpen(*record);
  if (error) return {error, NO_PORT};
  return {{}, handle};
}

std::error_code Link::Close(PortHandle handle) {
  if (!IsPortHandle(handle)) return LinkError::NO_INTERFACE;
  Interface* claimed = nullptr;
  {
    std::lock_guard<std::mutex> hold(list_lock_);
    for (Interface& record : interfaces_) {
      if (record.handle == handle) {
        if (ClaimLocked(record)) claimed = &record;
        break;
      }
    }
  }
  if (claimed == nullptr) return LinkError::NO_INTERFACE;
  return CloseClaimed(*claimed);
}

void Link::CancelAll() {
  // The event first: a port listed after the walk below sees it there.
  cancel_.Cancel();
  std::lock_guard<std::mutex> hold(list_lock_);
  for (Interface& record : interfaces_) {
    if (record.port != nullptr) record.port->CancelWait();
  }
}

void Link::ResumeAll() {
  cancel_.Reset();
}

void Link::CloseAll() {
  // One pass per record listed at the start; a close that fails still uses
  // up its pass, so the loop always ends.
  for (int passes = InterfaceCount(); passes > 0; --passes) {
    Interface* claimed = nullptr;
    {
      std::lock_guard<std::mutex> hold(list_lock_);
      for (Interface& record : interfaces_) {
        if (ClaimLocked(record)) {
          claimed = &record;
          break;
        }
      }
    }
    if (claimed == nullptr) return;
    static_cast<void>(CloseClaimed(*claimed));
  }
}

}  // namespace kx7
