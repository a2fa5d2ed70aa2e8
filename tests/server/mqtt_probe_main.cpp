// A process around the MQTT publisher alone, for the tests that kill it: one
// terminal on a fake hub whose first line changes every 200 ms, published to
// the broker on 127.0.0.1:PORT under PREFIX until the process is ended.
//
//   mqtt_publisher_probe PORT PREFIX
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "port/wall_clock.h"
#include "server/fake_hub.h"
#include "server/mqtt_publisher.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mqtt_publisher_probe PORT PREFIX\n");
    return 2;
  }
  kx7::test::FakeHub hub;
  hub.Set(kx7::test::MakeSnapshot("probe-1", "TICK 0"), kx7::HUB_ADDED);
  kx7::MqttSettings settings;
  settings.host = "127.0.0.1";
  settings.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  settings.client_id = "kx7-probe";
  settings.prefix = argv[2];
  kx7::WallClock clock;
  kx7::MqttPublisher publisher(hub, settings, clock);
  const kx7::Outcome started = publisher.Start();
  if (!started.ok()) {
    std::fprintf(stderr, "%s\n", started.text.c_str());
    return 1;
  }
  for (int tick = 1;; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    hub.Set(kx7::test::MakeSnapshot("probe-1", "TICK " + std::to_string(tick)), kx7::HUB_DISPLAY);
  }
}
