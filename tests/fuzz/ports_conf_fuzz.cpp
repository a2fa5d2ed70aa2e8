// ports.conf as the port names read it: the input is the file; every port
// then resolves to a path that is absolute and holds no control character.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/report.h"
#include "port/port_names.h"

namespace {

// The one place that follows the port names' API.
struct PortsConfAdapter {
  static const std::string& File() {
    static const std::string file = [] {
      std::string pattern = std::filesystem::temp_directory_path().string() + "/kx7-fuzz-XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) std::abort();
      std::filesystem::create_directories(pattern + "/Kelvo");
      return pattern + "/Kelvo/ports.conf";
    }();
    return file;
  }
  // One resolver for the run, as a terminal has: it reads the file again
  // whenever it changes.
  static const kx7::PortNames& Names() {
    // What it says about bad lines is not the fuzzer's business.
    static const kx7::PortNames names(File(), kx7::Reporter([](std::string_view) {}, {}));
    return names;
  }
  static std::string Resolve(long number) { return Names().Resolve(number); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& file = PortsConfAdapter::File();
  // A new file each time (a new inode), so it is always read again.
  std::filesystem::remove(file);
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  for (long number = 1; number <= 24; ++number) {
    const std::string path = PortsConfAdapter::Resolve(number);
    if (path.empty() || path.front() != '/') std::abort();
    for (const char c : path) {
      if (static_cast<unsigned char>(c) < 0x20) std::abort();
    }
  }
  return 0;
}
