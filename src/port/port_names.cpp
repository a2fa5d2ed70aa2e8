/*
 * Turns a port number into the path to open, trying an override first, then the mapping in
 * ports.conf, then the /dev/ttyS default. A look-up that gets as far as the file opens it and
 * compares its state with the remembered one; the text is read and parsed only when they differ,
 * which also keeps complaints from repeating. The remembered state, the parsed map and the
 * overrides share one mutex, held during the file access. The free functions that read a number
 * from a name or a line touch none of that state.
 */
#include "port/port_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/config_folder.h"
#include "base/report.h"
#include "base/unique_fd.h"
#include "port/port_target.h"

namespace kx7 {
namespace {

// A ports.conf is a few dozen lines; anything far larger is not one.
constexpr std::size_t MAX_PORTS_CONF_BYTES = 64 * 1024;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal digits to a port number: -1 when they overflow a long.
long DigitsToNumber(std::string_view digits) {
  long number = 0;
  // The whole text must be consumed: "12" gives 12, a run too long for a long gives -1. Callers
  // pass at least one character and digits only.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return error == std::errc{} && end == digits.data() + digits.size() ? number : -1;
}

std::string_view Trim(std::string_view text) {
  // Without the cast, bytes of 0x80 and up could reach isspace() as negative values, which is
  // undefined behaviour. A carriage return counts as space, so files with CRLF line ends parse
  // too.
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// "COMn" in any case with n of 1 or more; else 0.
long ComNameToNumber(std::string_view name) {
  constexpr std::string_view PREFIX = "com";
  if (name.size() <= PREFIX.size()) return 0;
  for (std::size_t i = 0; i < PREFIX.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != PREFIX[i]) return 0;
  }
  const std::string_view digits = name.substr(PREFIX.size());
  // Nothing may follow the digits: "COM3:" gives 0 here, although PortNumberFromName() reads 3
  // from it.
  for (const char c : digits) {
    if (!IsDigit(c)) return 0;
  }
  const long number = DigitsToNumber(digits);
  // "com07" gives 7; "COM0" and the -1 of an overflow both become 0, so callers have one value to
  // test.
  return number >= 1 ? number : 0;
}

using PortMap = std::map<long, std::string>;

// A file of garbage would otherwise fill the terminal window with messages:
// the first few bad lines are named, the rest are counted in one line.
constexpr std::size_t NAMED_BAD_LINES = 10;

// Tells the bad lines of one reading of a file.
class BadLineReport {
 public:
  BadLineReport(const std::string& file, const Reporter& reporter)
      : file_(file), reporter_(reporter) {}
  BadLineReport(const BadLineReport&) = delete;
  BadLineReport& operator=(const BadLineReport&) = delete;
  // The tally is written when the report goes out of scope at the end of ParsePortsConf(), after
  // the named lines. With 13 bad lines, 10 are named and this one says 3 more.
  ~BadLineReport() {
    if (bad_lines_ > NAMED_BAD_LINES) {
      reporter_.Line(std::to_string(bad_lines_ - NAMED_BAD_LINES) + " more bad lines in " + file_);
    }
  }

  void Line(std::size_t line, std::string_view why) {
    if (++bad_lines_ > NAMED_BAD_LINES) return;
    reporter_.Line(file_ + ":" + std::to_string(line) + ": line ignored: " + std::string(why));
  }

 private:
  // Both references must outlive the report, which holds no copies.
  const std::string& file_;
  const Reporter& reporter_;
  std::size_t bad_lines_ = 0;
};

// A control character in a path is never a device name; a NUL would cut the
// path short when it is opened.
bool HasControlCharacter(std::string_view text) {
  for (const char c : text) {
    // The cast lets bytes of 0x80 and up pass, such as those of UTF-8 letters; as negative chars
    // they would count as below 0x20.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The mappings of a ports.conf text; each line that is not one is reported.
PortMap ParsePortsConf(std::string_view text, const std::string& file, const Reporter& reporter) {
  PortMap ports;
  // The line of each accepted mapping, kept for the message about a duplicate.
  std::map<long, std::size_t> line_of;
  std::size_t line_number = 0;
  BadLineReport report(file, reporter);
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline takes the rest of the text. The case needs its own branch:
    // npos + 1 wraps to 0, nothing would be removed and the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // Tested before the comment is cut off, so a NUL inside a comment drops the line as well.
    if (line.find('\0') != std::string_view::npos) {
      report.Line(line_number, "it holds a NUL byte; a ports file is plain text");
      continue;
    }
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      report.Line(line_number,
                  "expected \"COMn = device path\", for example \"COM1 = /dev/ttyUSB0\"");
      continue;
    }
    const long number = ComNameToNumber(Trim(line.substr(0, equals)));
    const std::string_view target = Trim(line.substr(equals + 1));
    // The first test that fails picks the one message for the line. An empty target passes over
    // the parser's message to reach the branch that shows an example path.
    if (number == 0) {
      report.Line(line_number, "the name before '=' must be a port: COM1, COM2, ...");
    } else if (HasControlCharacter(target)) {
      report.Line(line_number, "the device path holds a control character");
    } else if (const Result<PortTargetParts> parsed = ParsePortTarget(target);
               !target.empty() && !parsed.ok()) {
      report.Line(line_number, parsed.text);
    } else if (target.empty()) {
      report.Line(line_number,
                  "the device after '=' must be a full path, for example /dev/ttyUSB0");
    } else if (const auto earlier = line_of.find(number); earlier != line_of.end()) {
      report.Line(line_number, "COM" + std::to_string(number) + " is already given on line " +
                                   std::to_string(earlier->second));
    } else {
      ports.emplace(number, target);
      line_of.emplace(number, line_number);
    }
  }
  return ports;
}

using FileIdentity = PortNames::FileIdentity;

// The text of ports.conf when the file is not in the state `known` any more;
// nothing when it is, or when it cannot be read (a missing file quietly, any
// other reason with one message). `identity` receives the state found.
std::optional<std::string> ReadPortsConf(const std::string& path, const FileIdentity& known,
                                         FileIdentity* identity, const Reporter& reporter) {
  identity->path = path;
  // The kind of file is known only after the open. O_NONBLOCK keeps a FIFO without a writer from
  // blocking here, and O_NOCTTY keeps a terminal from becoming the controlling one.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat facts {};
  if (!file.IsOpen() || ::fstat(file.Get(), &facts) != 0) {
    // Saved at once, since later calls may change errno.
    const int error = errno;
    identity->open_error = error;
    // An error already met at the previous look-up is not reported again.
    if (*identity == known || error == ENOENT || error == ENOTDIR) return std::nullopt;
    reporter.Line("cannot read " + path + ": " + ErrorText(error) +
                  "; the ports keep their default devices");
    return std::nullopt;
  }
  // Taken from the open descriptor, so the facts belong to the file that is read even if the path
  // is replaced meanwhile.
  identity->device = facts.st_dev;
  identity->inode = facts.st_ino;
  identity->size = facts.st_size;
  identity->modified_seconds = facts.st_mtim.tv_sec;
  identity->modified_nanoseconds = facts.st_mtim.tv_nsec;
  // Comes before the check of type and size, so an unsuitable file is reported once per state and
  // not at each look-up.
  if (*identity == known) return std::nullopt;
  if (!S_ISREG(facts.st_mode) || static_cast<std::size_t>(facts.st_size) > MAX_PORTS_CONF_BYTES) {
    reporter.Line(path + " is not a ports file (a text file of at most 64 KiB); " +
                  "the ports keep their default devices");
    // An empty text parses to an empty map, which drops the mappings of the earlier state.
    return std::string();
  }
  std::string text(static_cast<std::size_t>(facts.st_size), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(file.Get(), text.data() + filled, text.size() - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  // If the file shrank after fstat(), the unfilled tail is still NUL bytes; left in, it would be
  // reported as a bad line.
  text.resize(filled);
  return text;
}

}  // namespace

// The text around the digits does not count: "ttyUSB12x3" gives 12.
long PortNumberFromName(const char* name) {
  if (name == nullptr) return 0;
  const std::string_view text(name);
  std::size_t first = 0;
  while (first < text.size() && !IsDigit(text[first])) ++first;
  std::size_t last = first;
  while (last < text.size() && IsDigit(text[last])) ++last;
  if (first == last) return 0;
  return DigitsToNumber(text.substr(first, last - first));
}

std::string PortsConfPath() {
  const std::string folder = KelvoConfigFolder(false);
  // No separator is added, so this relies on the folder text ending in '/'.
  return folder.empty() ? std::string() : folder + "ports.conf";
}

// Cuts and splits a line as ParsePortsConf() does but does not look at the target, so "COM3 ="
// still gives 3.
long PortsConfLineNumber(std::string_view line) {
  line = Trim(line.substr(0, line.find('#')));
  const std::size_t equals = line.find('=');
  return equals == std::string_view::npos ? 0 : ComNameToNumber(Trim(line.substr(0, equals)));
}

PortNames::PortNames(std::string conf_path, Reporter reporter)
    : conf_path_(std::move(conf_path)), reporter_(std::move(reporter)) {}

// The device path and its source.
std::pair<std::string, const char*> PortNames::ResolveWithSource(long number) const {
  if (number < 1) return {NO_SUCH_PORT_PATH, PORT_SOURCE_DEFAULT};
  // Held until the return, so that comparing the state, replacing the map and storing the new
  // state are one step for other threads.
  const std::lock_guard lock(mutex_);
  if (const auto found = overrides_.find(number); found != overrides_.end()) {
    return {found->second, PORT_SOURCE_DEMO};
  }
  if (!conf_path_.empty()) {
    FileIdentity identity;
    if (std::optional<std::string> text = ReadPortsConf(conf_path_, known_, &identity, reporter_)) {
      conf_ = ParsePortsConf(*text, conf_path_, reporter_);
    } else if (identity != known_) {
      conf_.clear();
    }
    // Stored after failures too; otherwise the same fault would be reported at every look-up.
    known_ = std::move(identity);
    if (const auto found = conf_.find(number); found != conf_.end()) {
      return {found->second, PORT_SOURCE_PORTS_CONF};
    }
  }
  return {"/dev/ttyS" + std::to_string(number - 1), PORT_SOURCE_DEFAULT};
}

PortTarget PortNames::Describe(long number) const {
  // The mutex is free again once this returns, so a slow stat() below does not hold up other
  // look-ups.
  auto [path, source] = ResolveWithSource(number);
  struct stat facts {};
  // A network target cannot be asked without connecting: it counts as there.
  const bool exists = LooksLikeNetworkTarget(path) || ::stat(path.c_str(), &facts) == 0;
  return PortTarget{std::move(path), exists, source};
}

std::string PortNames::Resolve(long number) const {
  return ResolveWithSource(number).first;
}

// The path is stored unchecked and replaces an earlier override of the same number.
void PortNames::Override(long number, std::string device_path) {
  if (number < 1) return;
  const std::lock_guard lock(mutex_);
  if (device_path.empty()) {
    overrides_.erase(number);
  } else {
    overrides_.insert_or_assign(number, std::move(device_path));
  }
}

void PortNames::ClearOverrides() {
  const std::lock_guard lock(mutex_);
  overrides_.clear();
}

}  // namespace kx7
