// Which targets parse, into what, and what a bad one is told.
#include "port/port_target.h"

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kx7 {
namespace {

using ::testing::HasSubstr;

// Runs ParsePortTarget() over two tables, one of texts it must take and one of texts it must
// refuse. A good text is split into a kind and either a device path or a host with a port. A bad
// one gives invalid_argument and a message naming the trouble.
TEST(PortTargetTest, GoodTargetsParse) {
  const struct {
    const char* text;
    PortTargetKind kind;
    const char* host_or_path;
    std::uint16_t port;
  } kCases[] = {
      {"/dev/ttyUSB0", PortTargetKind::DEVICE, "/dev/ttyUSB0", 0},
      {"/dev/serial/by-id/usb-X_Y-if00-port0", PortTargetKind::DEVICE,
       "/dev/serial/by-id/usb-X_Y-if00-port0", 0},
      {"rfc2217://192.168.1.20:4001", PortTargetKind::RFC2217, "192.168.1.20", 4001},
      {"RFC2217://server-7.plant.example:1", PortTargetKind::RFC2217, "server-7.plant.example", 1},
      {"tcp://localhost:65535", PortTargetKind::TCP, "localhost", 65535},
      {"tcp://[::1]:2000", PortTargetKind::TCP, "::1", 2000},
      {"rfc2217://[fe80::1:2]:3001", PortTargetKind::RFC2217, "fe80::1:2", 3001},
  };
  for (const auto& each : kCases) {
    const Result<PortTargetParts> parsed = ParsePortTarget(each.text);
    ASSERT_TRUE(parsed.ok()) << each.text << ": " << parsed.text;
    EXPECT_EQ(parsed.text, "");
    const PortTargetParts& parts = parsed.value;
    EXPECT_EQ(parts.kind, each.kind) << each.text;
    // A device fills path, the network kinds fill host. The brackets round an IPv6 address are not
    // part of the host: "[::1]" gives "::1".
    EXPECT_EQ(each.kind == PortTargetKind::DEVICE ? parts.path : parts.host, each.host_or_path);
    EXPECT_EQ(parts.port, each.port) << each.text;
  }
}

TEST(PortTargetTest, BadTargetsAreRefusedWithWhatIsWrong) {
  const struct {
    const char* text;
    const char* said;
  } kCases[] = {
      {"rfc2217://host", "the port is missing"},
      {"rfc2217://:4001", "the host is missing"},
      {"tcp://host:0", "from 1 to 65535"},
      {"tcp://host:65536", "from 1 to 65535"},
      {"tcp://host:+80", "from 1 to 65535"},
      {"tcp://host:80/", "from 1 to 65535"},
      {"tcp://host:99999999999999999999", "from 1 to 65535"},
      {"tcp://::1:2000", "IPv6 address goes in brackets"},
      {"tcp://[::1", "closing ']'"},
      {"tcp://[::1]", "port is missing after ']'"},
      {"tcp://[not-v6]:1", "is not an IPv6 address"},
      {"tcp://ho st:1", "is not a host name"},
      {"telnet://host:23", "unknown kind of target"},
      {"ttyUSB0", "is not a target"},
      {"", "is not a target"},
  };
  // The port must be plain digits to the end of the text, so "+80" and "80/" are refused. 65536 is
  // one past the limit and would turn into 0 in 16 bits; it must be refused, not wrapped.
  for (const auto& each : kCases) {
    const Result<PortTargetParts> parsed = ParsePortTarget(each.text);
    EXPECT_EQ(parsed.error, std::errc::invalid_argument) << each.text;
    EXPECT_THAT(parsed.text, HasSubstr(each.said)) << each.text;
  }
}

}  // namespace
}  // namespace kx7
