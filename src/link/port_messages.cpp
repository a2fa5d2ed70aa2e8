#include "link/port_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <system_error>

#include "port/device_holders.h"
#include "port/device_presence.h"
#include "port/network_port.h"
#include "port/port_names.h"
#include "port/port_target.h"

namespace kx7 {
namespace {

// What the user can do, for each reason a technician meets; {com} is the
// port's name, {conf} the path of ports.conf.
constexpr std::string_view JOIN_DIALOUT =
    "Add yourself to the 'dialout' group (sudo usermod -aG dialout $USER) and log in again, or "
    "{change}";
constexpr std::string_view CONNECT_OR_MAP =
    "Connect the adapter, map {com} to its device in {conf} (a line such as "
    "\"{com} = /dev/ttyUSB0\"), or {change}";
constexpr std::string_view NOT_SERIAL =
    "It is not a serial device: correct the line for {com} in {conf}, or {change}";
// A port with no device behind it (a /dev/ttyS0 without a UART answers EIO)
// is what a first start on a PC often meets: the demo is a way on.
constexpr std::string_view PICK_ANOTHER = "{Change}, or {demo}";
constexpr std::string_view CHECK_PATH =
    "Connect the adapter and check the device path, or {change}";
// A pseudo-terminal's number passes on once its program ends: a stale one
// may now be someone's shell.
constexpr std::string_view STALE_PSEUDO_TERMINAL =
    " On a pseudo-terminal that may be a shell or program whose terminal it is now (a number "
    "passes on once its program ends): map the port in ports.conf to a path that lasts only as "
    "long as its controller (kx7-controller --link PATH).";

struct OpenHint {
  std::errc error;
  std::string_view text;
};

constexpr std::array<OpenHint, 6> OPEN_HINTS{{
    {std::errc::permission_denied, JOIN_DIALOUT},
    {std::errc::operation_not_permitted, JOIN_DIALOUT},
    {std::errc::no_such_file_or_directory, CONNECT_OR_MAP},
    {std::errc::no_such_device, CONNECT_OR_MAP},
    {std::errc::no_such_device_or_address, CONNECT_OR_MAP},
    {std::errc::inappropriate_io_control_operation, NOT_SERIAL},
}};

// Refused: the device's mode or owner keeps us out.
bool AccessDenied(std::error_code error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Held by another: its TIOCEXCL, or (operation_would_block) its flock(),
// which is how root's second open fails.
bool HeldByAnother(std::error_code error) {
  return error == std::errc::device_or_resource_busy || error == std::errc::operation_would_block;
}

// The system's words for the error; the codes here are errno values.
std::string SystemText(std::error_code error) {
  return ErrorText(error.value());
}

void ReplaceAll(std::string* text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at = text->find(placeholder); at != std::string::npos;
       at = text->find(placeholder, at + value.size())) {
    text->replace(at, placeholder.size(), value);
  }
}

std::string FilledIn(std::string text, long number, const std::string& conf,
                     const FrontEndWords& words) {
  // The front end's words first, then {com}, {conf} last: the name of
  // ports.conf's folder is the user's own text.
  ReplaceAll(&text, "{change}", words.change_port);
  ReplaceAll(&text, "{Change}", Sentence(words.change_port));
  ReplaceAll(&text, "{demo}", words.try_demo);
  ReplaceAll(&text, "{com}", "COM" + std::to_string(number));
  ReplaceAll(&text, "{conf}", conf.empty() ? std::string("ports.conf") : conf);
  return WithFullStop(std::move(text));
}

std::string Hint(long number, std::error_code error, const std::string& conf,
                 const FrontEndWords& words) {
  std::string hint(PICK_ANOTHER);
  for (const OpenHint& entry : OPEN_HINTS) {
    if (error == entry.error) hint = entry.text;
  }
  return FilledIn(std::move(hint), number, conf, words);
}

// A network target's failures in the user's words, and what to do; {com}
// and {conf} as above.
struct NetworkReason {
  std::errc error;
  std::string_view reason;
  std::string_view hint;
};

constexpr std::string_view CHECK_TARGET =
    "Check the host and port for {com} in {conf}, or {change}";

constexpr std::array<NetworkReason, 9> NETWORK_REASONS{{
    {std::errc::connection_refused, "the connection was refused",
     "Nothing listens there: start the device server (for example ser2net) or correct the host "
     "and port for {com} in {conf}"},
    {std::errc::timed_out, "the host does not answer within 3 seconds",
     "Check that the device server is on and reachable from here, and the host and port for "
     "{com} in {conf}"},
    {std::errc::host_unreachable, "the host cannot be reached", CHECK_TARGET},
    {std::errc::network_unreachable, "the network cannot be reached", CHECK_TARGET},
    {std::errc::address_not_available, "the host name does not resolve", CHECK_TARGET},
    {std::errc::resource_unavailable_try_again, "the name server did not answer within 3 seconds",
     CHECK_TARGET},
    {std::errc::protocol_not_supported,
     "the server does not speak RFC 2217 (serial port control) on that port",
     "Set its port up for RFC 2217 (ser2net: accepter telnet(rfc2217),tcp,PORT), or use "
     "{raw} for a line whose rate is set on the server"},
    {std::errc::io_error, "the server closed the connection",
     "The device server may be busy with another client, or its serial device failed; the "
     "terminal tries again by itself"},
    {std::errc::connection_reset, "the server reset the connection",
     "The device server may be busy with another client; the terminal tries again by itself"},
}};

// A device server that refused us in its own words, and one that set
// another rate than the one asked for.
constexpr std::string_view SERVER_REFUSED_HINT =
    "Another client may have the server's serial device, or the server cannot open it: free or "
    "fix the device on the server (its own log tells more); the terminal tries again by itself";
constexpr std::string_view RATE_REFUSED_HINT =
    "Its serial device may not take that rate: check the line settings on the server, or set "
    "the terminal's rate in its setup menu to one the server takes";

// The far end's part of the reason, or empty.
std::string FarEndReason(const PortFailureDetail& detail) {
  if (!detail.far_end_words.empty()) {
    return "the device server refused the line: \"" + detail.far_end_words + "\"";
  }
  if (detail.rate_asked != 0) {
    return "the device server set " + std::to_string(detail.rate_answered) +
           " baud when asked for " + std::to_string(detail.rate_asked);
  }
  return {};
}

// Permission denied: who the device belongs to and the fix for that group.
std::string AccessAdvice(const std::string& path, const FrontEndWords& words) {
  DeviceAccessFacts facts;
  if (ReadDeviceAccessFacts(path, &facts) != 0) return {};
  return DeviceAccessAdviceText(path, facts, words);
}

// Busy, in words: who holds it, when the system tells (the system's own
// "Device or resource busy" or, for another's flock(), "Resource temporarily
// unavailable" says neither what nor who).
std::string InUseText(const std::string& path) {
  std::string text = "in use by another program";
  if (const std::string holders = HoldersText(LineHolders(path)); !holders.empty()) {
    text += " (" + holders + ")";
  }
  return text;
}

std::string InUseAdvice(const std::string& path, const FrontEndWords& words) {
  std::string text = WithFullStop("Close that program, or " + words.change_port);
  if (path.rfind("/dev/pts/", 0) == 0) text += STALE_PSEUDO_TERMINAL;
  return text;
}

// The port dialog's last port.
constexpr long HIGHEST_COM_PORT = 24;

// The first port number that stands for `path`, or 0.
long PortNumberOfPath(const PortNames& names, const std::string& path) {
  for (long number = 1; number <= HIGHEST_COM_PORT; ++number) {
    if (names.Resolve(number) == path) return number;
  }
  return 0;
}

}  // namespace

std::string HoldersText(const std::vector<DeviceHolder>& holders) {
  std::string text;
  for (const DeviceHolder& holder : holders) {
    if (!text.empty()) text += ", ";
    text += holder.command.empty() ? "process " + std::to_string(holder.pid)
                                   : holder.command + ", process " + std::to_string(holder.pid);
  }
  return text;
}

std::vector<DeviceHolder> LineHolders(const std::string& path) {
  const std::vector<DeviceHolder> all = FindDeviceHolders(path);
  // The other end of a pseudo-terminal (whoever holds its master, the
  // virtual controller for one) uses the line with us; it is named only
  // when nobody else holds the line.
  std::vector<DeviceHolder> holders = all;
  std::erase_if(holders, [&](const DeviceHolder& holder) {
    return HoldsPseudoTerminalMaster(holder.pid, path);
  });
  return holders.empty() ? all : holders;
}

std::string DeviceAccessAdviceText(const std::string& path, const DeviceAccessFacts& facts,
                                   const FrontEndWords& words) {
  const mode_t group_rw = S_IRGRP | S_IWGRP;
  std::string text = "It belongs to user '" + facts.owner + "' and group '" + facts.group + "' (" +
                     ModeText(facts.mode) + "). ";
  const std::string& group = facts.group;
  if ((facts.mode & group_rw) == group_rw && facts.group_gid != 0) {
    if (facts.caller_in_group_listed && !facts.caller_in_group_now) {
      text += "You are in the group '" + group +
              "' but this login session is not yet: log in again (or start the program under "
              "'newgrp " +
              group + "')";
    } else {
      text += "Add yourself to the group '" + group + "' (sudo usermod -aG " + group +
              " $USER) and log in again";
    }
  } else if (facts.owner_uid == facts.caller_uid) {
    text += "It is yours but not open to you: chmod u+rw " + path;
  } else {
    text += "Only its owner may open it: run the program as '" + facts.owner +
            "', or give the device a group you are in with a udev rule (for example "
            "GROUP=\"dialout\", MODE=\"0660\")";
  }
  return WithFullStop(text + ", or " + words.change_port);
}

// A network target's failure: the far end's words first, then the table.
PortMessage NetworkFailure(const std::string& head, const PortTargetParts& parts, long number,
                           std::error_code error, const std::string& conf,
                           const FrontEndWords& words, const PortFailureDetail& detail) {
  if (std::string reason = FarEndReason(detail); !reason.empty()) {
    return {head + reason,
            std::string(detail.far_end_words.empty() ? RATE_REFUSED_HINT : SERVER_REFUSED_HINT)};
  }
  for (const NetworkReason& entry : NETWORK_REASONS) {
    if (error != entry.error) continue;
    std::string reason(entry.reason);
    if (entry.error == std::errc::address_not_available)
      reason = "the host name '" + parts.host + "' does not resolve";
    std::string hint = FilledIn(std::string(entry.hint), number, conf, words);
    ReplaceAll(&hint, "{raw}", "tcp://" + parts.host + ":" + std::to_string(parts.port));
    return {head + reason, hint};
  }
  return {head + SystemText(error), FilledIn(std::string(CHECK_TARGET), number, conf, words)};
}

PortMessage PortOpenFailure(const PortNames& names, long number, const std::string& path,
                            std::error_code error, const FrontEndWords& words,
                            const PortFailureDetail& detail) {
  const std::string& conf = names.ConfPath();
  const std::string head = "cannot open " + path + " (COM" + std::to_string(number) + "): ";
  if (LooksLikeNetworkTarget(path) || path.empty() || path.front() != '/') {
    const Result<PortTargetParts> parsed = ParsePortTarget(path);
    if (!parsed.ok()) {
      return {head + parsed.text,
              FilledIn("Correct the line for {com} in {conf}", number, conf, words)};
    }
    return NetworkFailure(head, parsed.value, number, error, conf, words, detail);
  }
  if (AccessDenied(error)) {
    if (std::string advice = AccessAdvice(path, words); !advice.empty()) {
      return {head + SystemText(error), std::move(advice)};
    }
  }
  if (HeldByAnother(error)) return {head + InUseText(path), InUseAdvice(path, words)};
  return {head + SystemText(error), Hint(number, error, conf, words)};
}

PortMessage PortOpenFailure(const PortNames& names, const std::string& path, std::error_code error,
                            const FrontEndWords& words, const PortFailureDetail& detail) {
  const long number = PortNumberOfPath(names, path);
  if (number != 0) return PortOpenFailure(names, number, path, error, words, detail);
  if (const Result<PortTargetParts> parsed = ParsePortTarget(path);
      LooksLikeNetworkTarget(path) && parsed.ok() && parsed.value.kind != PortTargetKind::DEVICE) {
    PortMessage message = NetworkFailure("cannot open " + path + ": ", parsed.value, 0, error,
                                         names.ConfPath(), words, detail);
    ReplaceAll(&message.advice, "COM0", "the port");
    return message;
  }
  // No COM port stands for it: advice that names a COM port does not fit. A
  // missing device is checked by its path; other advice speaks of "the port".
  const std::string head = "cannot open " + path + ": " + SystemText(error);
  if (AccessDenied(error)) {
    if (std::string advice = AccessAdvice(path, words); !advice.empty()) {
      return {head, std::move(advice)};
    }
  }
  if (HeldByAnother(error)) {
    return {"cannot open " + path + ": " + InUseText(path), InUseAdvice(path, words)};
  }
  if (IsMissingDeviceError(error)) {
    return {head, FilledIn(std::string(CHECK_PATH), 0, names.ConfPath(), words)};
  }
  std::string hint = Hint(0, error, names.ConfPath(), words);
  ReplaceAll(&hint, "COM0", "the port");
  return {head, hint};
}

std::string PortOpenFailureText(const PortNames& names, long number, const std::string& path,
                                std::error_code error, const FrontEndWords& words,
                                const PortFailureDetail& detail) {
  return PortOpenFailure(names, number, path, error, words, detail).Text();
}

std::string PortOpenFailureText(const PortNames& names, const std::string& path,
                                std::error_code error, const FrontEndWords& words,
                                const PortFailureDetail& detail) {
  return PortOpenFailure(names, path, error, words, detail).Text();
}

template <class MakeMessage>
void PortOpenReporter::ReportWith(long number, const std::string& path, std::error_code error,
                                  const std::string& said, MakeMessage make_message) {
  if (!error) {
    {
      const std::lock_guard lock(mutex_);
      written_ = false;
    }
    notices_.End(NoticeKind::CANNOT_OPEN);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    if (written_ && number_ == number && path_ == path && error_ == error && said_ == said) return;
    written_ = true;
    number_ = number;
    path_ = path;
    error_ = error;
    said_ = said;
  }
  // Made outside the lock: it may read the environment, ports.conf and /proc.
  const PortMessage message = make_message(notices_.Words());
  notices_.Say({NoticeKind::CANNOT_OPEN, message.reason, message.advice, message.Text()});
}

void PortOpenReporter::Report(long number, const std::string& path, std::error_code error,
                              const PortFailureDetail& detail) {
  ReportWith(number, path, error, FarEndReason(detail), [&](const FrontEndWords& words) {
    return PortOpenFailure(names_, number, path, error, words, detail);
  });
}

void PortOpenReporter::Report(const std::string& path, std::error_code error,
                              const PortFailureDetail& detail) {
  ReportWith(0, path, error, FarEndReason(detail), [&](const FrontEndWords& words) {
    return PortOpenFailure(names_, path, error, words, detail);
  });
}

void PortOpenReporter::CheckShared(const std::string& path) {
  if (path.empty() || path.front() != '/') return;
  std::vector<DeviceHolder> holders = LineHolders(path);
  // This process holds it now: the open that just succeeded.
  std::erase_if(holders,
                [self = ::getpid()](const DeviceHolder& holder) { return holder.pid == self; });
  std::string said = HoldersText(holders);
  {
    const std::lock_guard lock(mutex_);
    if (said == shared_) return;
    shared_ = said;
  }
  if (said.empty()) {
    notices_.End(NoticeKind::SHARED);
    return;
  }
  LineNotice notice;
  notice.kind = NoticeKind::SHARED;
  notice.reason = path + " is also open in " + said;
  notice.advice =
      "That program holds no lock and may read the controller's replies before the terminal "
      "does: close it.";
  notice.text = notice.reason + ". " + notice.advice;
  notices_.Say(std::move(notice));
}

}  // namespace kx7
