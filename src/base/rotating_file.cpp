#include "base/rotating_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>

#include "base/file_access.h"
#include "base/options.h"

namespace kx7 {
namespace {

std::error_code Errno() {
  return {errno, std::generic_category()};
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

struct SizeUnit {
  std::string_view suffix;
  unsigned shift;
};

constexpr std::array<SizeUnit, 16> SIZE_UNITS{{
    {"", 0},
    {"B", 0},
    {"k", 10},
    {"K", 10},
    {"kB", 10},
    {"KB", 10},
    {"KiB", 10},
    {"M", 20},
    {"MB", 20},
    {"MiB", 20},
    {"G", 30},
    {"GB", 30},
    {"GiB", 30},
    {"T", 40},
    {"TB", 40},
    {"TiB", 40},
}};

}  // namespace

std::optional<std::uint64_t> ParseByteSize(std::string_view text) {
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc{} || end == text.data() || number == 0) return std::nullopt;
  const std::string_view suffix(end, static_cast<std::size_t>(text.data() + text.size() - end));
  for (const SizeUnit& unit : SIZE_UNITS) {
    if (unit.suffix != suffix) continue;
    if (number > (std::numeric_limits<std::uint64_t>::max() >> unit.shift)) return std::nullopt;
    return number << unit.shift;
  }
  return std::nullopt;
}

void RotatingFile::Closer::operator()(std::FILE* file) const {
  if (file != nullptr) std::fclose(file);
}

std::error_code RotatingFile::Start(const char* mode) {
  problem_.clear();
  Result<UniqueFd> opened = OpenFileForStream(path_);
  if (!opened.ok()) {
    problem_ = opened.text;
    return opened.error;
  }
  std::FILE* file = ::fdopen(opened.value.Get(), mode);
  if (file == nullptr) return Errno();        // the descriptor closes with `opened`
  static_cast<void>(opened.value.Release());  // the stream's now
  file_.reset(file);
  size_ = 0;
  return {};
}

std::error_code RotatingFile::Open(const std::string& path, RotationLimits limits) {
  Close();
  path_ = path;
  limits_ = limits;
  problem_.clear();
  // Nothing that is not ours to write is rotated away either.
  if (const FileCheck check = CheckFilePath(path_, false); check.kind == FileKind::OTHER) {
    problem_ = check.problem;
    return std::make_error_code(std::errc::invalid_argument);
  }
  if (limits_.max_bytes > 0 && Exists(path_)) {
    if (const std::error_code failed = Rotate()) return failed;
  }
  return Start("w");
}

std::error_code RotatingFile::Rotate() {
  file_.reset();
  if (limits_.keep == 0) return {};  // FILE alone: it starts anew
  // The oldest goes, the others move up by one: FILE.(keep-1) -> FILE.keep, ...
  const std::string oldest = path_ + "." + std::to_string(limits_.keep);
  if (std::remove(oldest.c_str()) != 0 && errno != ENOENT) return Errno();
  for (unsigned number = limits_.keep; number > 1; --number) {
    const std::string from = path_ + "." + std::to_string(number - 1);
    if (std::rename(from.c_str(), (path_ + "." + std::to_string(number)).c_str()) != 0 &&
        errno != ENOENT) {
      return Errno();
    }
  }
  if (std::rename(path_.c_str(), (path_ + ".1").c_str()) != 0 && errno != ENOENT) return Errno();
  return {};
}

std::error_code RotatingFile::WriteLine(std::string_view line) {
  if (!file_) return std::make_error_code(std::errc::bad_file_descriptor);
  const std::uint64_t bytes = line.size() + 1;
  if (limits_.max_bytes > 0 && size_ > 0 && size_ + bytes > limits_.max_bytes) {
    if (const std::error_code failed = Rotate()) return failed;
    if (const std::error_code failed = Start("w")) return failed;
  }
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
      std::fputc('\n', file_.get()) == EOF || std::fflush(file_.get()) != 0) {
    const std::error_code failed = Errno();
    return failed ? failed : std::make_error_code(std::errc::io_error);
  }
  size_ += bytes;
  return {};
}

void RotatingFile::Close() {
  file_.reset();
  size_ = 0;
}

bool ParseTraceLimits(std::string_view trace, std::string_view max, std::string_view keep,
                      RotationLimits* limits, std::string* error) {
  *limits = {};
  if (max.empty()) {
    if (keep.empty()) return true;
    *error = "--trace-keep counts the files --trace-max rotates; give --trace-max SIZE too";
    return false;
  }
  if (trace.empty() || trace == "-") {
    *error =
        "--trace-max rotates a trace file; give --trace FILE too (standard error cannot be "
        "rotated)";
    return false;
  }
  const std::optional<std::uint64_t> size = ParseByteSize(max);
  if (!size || *size < ROTATION_MIN_BYTES) {
    *error = "--trace-max " + QuotedArgument(max) +
             " is not a size of 4k or more; give bytes, or a number with k, M or G (64M)";
    return false;
  }
  limits->max_bytes = *size;
  limits->keep = ROTATION_DEFAULT_KEEP;
  if (!keep.empty()) {
    unsigned count = 0;
    const auto [end, failed] = std::from_chars(keep.data(), keep.data() + keep.size(), count);
    if (failed != std::errc{} || end != keep.data() + keep.size() || count > ROTATION_KEEP_MAX) {
      *error = "--trace-keep " + QuotedArgument(keep) + " is not a number of files from 0 to 999";
      return false;
    }
    limits->keep = count;
  }
  return true;
}

}  // namespace kx7
