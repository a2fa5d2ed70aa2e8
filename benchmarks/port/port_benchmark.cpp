// What the real port costs per frame exchange on a pseudo-terminal (the line
// itself is free there, so this is the software's share), and what a port-name
// look-up with a ports.conf costs.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/cancel_event.h"
#include "base/config_folder.h"
#include "port/port_names.h"
#include "port/posix_port.h"
#include "port/pty_pair.h"

namespace kx7 {
namespace {

// One request out, one reply back: the port writes a 9-byte request, the
// master answers with a 9-byte reply, the port reads it as the link does
// (2 bytes, then the rest).
void BM_PtyRequestReply(benchmark::State& state) {
  test::PtyPair pty;
  CancelEvent cancel;
  if (test::OpenPtyPair(&pty) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  PortOpenResult opened = PosixPortOpener().Open(pty.slave_path, cancel);
  if (opened.error || opened.port->Configure(9600) ||
      opened.port->SetTimeouts({700, 4, 700, 4, 2000})) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  Port& port = *opened.port;
  const std::vector<std::uint8_t> request = {0x45, 0x07, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x5F};
  const std::vector<std::uint8_t> reply = {0x65, 0x07, 0x00, 0x00, 0x01, 0x30, 0x00, 0x12, 0x34};
  std::uint8_t received[9] = {};
  for (auto _ : state) {
    port.Write(request.data(), request.size());
    benchmark::DoNotOptimize(test::ReadUpTo(pty.master.Get(), request.size(), 1000));
    test::WriteAll(pty.master.Get(), reply);
    port.Read(received, 2);
    if (port.Read(received + 2, 7).bytes != 7) {
      state.SkipWithError("short reply");
      return;
    }
  }
}
BENCHMARK(BM_PtyRequestReply);

// The look-up the link makes before every open: ports.conf of 24 lines,
// unchanged since the last look-up.
void BM_ResolvePortPath(benchmark::State& state) {
  std::string folder = TemporaryFolder() + "kx7-port-bench-XXXXXX";
  if (::mkdtemp(folder.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::filesystem::create_directories(folder + "/Kelvo");
  const std::string conf_path = folder + "/Kelvo/ports.conf";
  {
    std::ofstream conf(conf_path);
    conf << "# bench\n";
    for (int n = 1; n <= 24; ++n) conf << "COM" << n << " = /dev/ttyUSB" << n - 1 << "\n";
  }
  const PortNames names(conf_path);
  for (auto _ : state) benchmark::DoNotOptimize(names.Resolve(12));
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_ResolvePortPath);

}  // namespace
}  // namespace kx7

BENCHMARK_MAIN();
