// kx7-server's configuration as the server reads it: the input is the
// file. Whatever it holds, the parser answers with a configuration or a
// text that names the file; never an exception, a crash or a hang. A
// configuration it accepts keeps its own rules: unique names of the name
// alphabet, a station of 0..8, a rate of 9600 or 19200.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "server/http_api.h"
#include "server/server_config.h"

namespace {

// The one place that follows the configuration's API.
struct ConfigAdapter {
  static kx7::ConfigResult Parse(const std::string& text) {
    return kx7::ParseServerConfig(text, "/nonexistent/kx7-server.yaml", {});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const kx7::ConfigResult result = ConfigAdapter::Parse(text);
  if (!result.config) {
    if (result.error.rfind("/nonexistent/kx7-server.yaml", 0) != 0) std::abort();
    return 0;
  }
  std::set<std::string> names;
  for (const kx7::TerminalConfig& declared : result.config->terminals) {
    if (!kx7::ValidTerminalName(declared.name) || !names.insert(declared.name).second) std::abort();
    if (declared.station && *declared.station > 8) std::abort();
    if (declared.rate && *declared.rate != 9600 && *declared.rate != 19200) std::abort();
  }
  return 0;
}
