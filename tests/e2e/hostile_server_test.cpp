// A terminal on an rfc2217:// line whose device server is hostile or broken
// shuts down at once whatever the server does: never accepts, accepts and
// says nothing, floods us with option requests and reads nothing, floods us
// with data, or agrees to the line and then answers nothing. Real sockets on loopback, real
// time; the bound is the goal of half a second.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "port/network_port.h"
#include "port/system_clock.h"
#include "port/telnet_com_port.h"
#include "support/report_capture.h"
#include "support/wait_for.h"
#include "terminal/core_face.h"

namespace kx7 {
namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;

enum class Attack { NEVER_ACCEPTS, SILENT, OPTION_FLOOD, DATA_FLOOD, AGREES_THEN_SILENT };

struct AttackCase {
  const char* name;
  Attack attack;
};

// One loopback server, one attack, on its own thread.
class HostileServer {
 public:
  explicit HostileServer(Attack attack) : attack_(attack) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.Get(), 4) != 0 ||
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (attack_ != Attack::NEVER_ACCEPTS) thread_ = std::thread([this] { Serve(); });
  }
  ~HostileServer() {
    stop_ = true;
    ::shutdown(listener_.Get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
  }
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string Target() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  bool Attacking() const { return attacking_; }

 private:
  bool Send(int fd, const Bytes& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) > 0;
  }

  void Serve() {
    while (!stop_) {
      const UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.IsOpen()) return;
      attacking_ = true;
      Bytes block;
      switch (attack_) {
        case Attack::OPTION_FLOOD:
          for (int i = 0; i < 4000; ++i) block.insert(block.end(), {IAC, DO, 1, IAC, WILL, 5});
          break;
        case Attack::DATA_FLOOD:
          Send(client.Get(), {IAC, DO, OPTION_COM_PORT});
          block.assign(16384, 0x5A);
          break;
        case Attack::AGREES_THEN_SILENT: {
          // Agrees and answers the rate, then answers no frame.
          Send(client.Get(), {IAC, DO, OPTION_COM_PORT, IAC, SB, OPTION_COM_PORT, 101, 0, 0, 0x25,
                              0x80, IAC, SE});
          break;
        }
        default:
          break;
      }
      while (!stop_) {
        if (!block.empty() && !Send(client.Get(), block)) break;
        if (block.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  Attack attack_;
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> attacking_{false};
  std::thread thread_;
};

class HostileServerTest : public ::testing::TestWithParam<AttackCase> {};

TEST_P(HostileServerTest, TheTerminalShutsDownWithinHalfASecond) {
  HostileServer server(GetParam().attack);
  LineOpeners openers;
  SystemClock clock;
  test::ReportCapture said;
  CoreSetup setup;
  setup.run = RunSettings{0, 9600, server.Target()};
  Result<std::unique_ptr<CoreFace>> built =
      BuildCore(setup, {openers.any, clock, said.Voice("hostile")});
  ASSERT_TRUE(built.ok()) << built.text;
  ASSERT_FALSE(built.value->Start());
  // Ticked as a front end ticks it (the first tick hands it the display).
  const auto tick_for = [&](std::chrono::milliseconds span, const std::function<bool()>& until) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end && !until()) {
      built.value->Tick(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  if (GetParam().attack != Attack::NEVER_ACCEPTS) {
    tick_for(test::WAIT_LIMIT, [&] { return server.Attacking(); });
    ASSERT_TRUE(server.Attacking());
  }
  // The attack under way: the open's negotiation, a flood, our answers
  // filling the socket.
  tick_for(std::chrono::milliseconds(1200), [] { return false; });
  const auto asked = std::chrono::steady_clock::now();
  built.value->Shutdown();
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_LE(took, std::chrono::milliseconds(500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, HostileServerTest,
    ::testing::Values(AttackCase{"NeverAccepts", Attack::NEVER_ACCEPTS},
                      AttackCase{"Silent", Attack::SILENT},
                      AttackCase{"OptionFlood", Attack::OPTION_FLOOD},
                      AttackCase{"DataFlood", Attack::DATA_FLOOD},
                      AttackCase{"AgreesThenSilent", Attack::AGREES_THEN_SILENT}),
    [](const ::testing::TestParamInfo<AttackCase>& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace kx7
