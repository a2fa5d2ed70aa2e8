// kx7-server's composition root: the configuration, the terminals' hub, the
// HTTP side, the signals (SIGHUP reloads, SIGTERM and SIGINT stop) and the
// word to systemd. Exit status 0 after a clean stop, 1 when it could not
// run, 2 for a bad command line or configuration.
#include <signal.h>
#include <sys/resource.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <system_error>
#include <vector>

#include "base/report.h"
#include "base/result.h"
#include "base/version.h"
#include "controller/controller_server.h"
#include "port/port_choice.h"
#include "port/system_clock.h"
#include "port/wall_clock.h"
#include "server/audit_log.h"
#include "server/http_api.h"
#include "server/http_server.h"
#include "server/mqtt_config.h"
#include "server/mqtt_publisher.h"
#include "server/server_config.h"
#include "server/server_hub.h"
#include "server/server_metrics.h"
#include "server/server_options.h"

namespace kx7 {
namespace {

constexpr int EXIT_CANNOT_RUN = 1;
constexpr int EXIT_BAD_USE = 2;

// The virtual controllers of --demo, in this process, each on its own
// pseudo-terminal.
class DemoControllers {
 public:
  // A failure returns at once and leaves the controllers started before it in controllers_, so the
  // caller must still call Stop; Run does.
  Outcome Start(int count) {
    for (int index = 0; index < count; ++index) {
      auto controller = std::make_unique<ControllerServer>();
      ControllerOptions options;
      if (Outcome started = controller->Start(options); !started.ok()) return started;
      controllers_.push_back(std::move(controller));
    }
    return {};
  }
  // There is no range check: index must be below the count that Start brought up. QuickConfig asks
  // for 0 to demo - 1, and only after Start succeeded.
  [[nodiscard]] std::string Device(std::size_t index) const {
    return controllers_[index]->SlavePath();
  }
  // With no controllers the loop does nothing, so Run calls this on its exit paths without asking
  // whether --demo was given.
  void Stop() {
    for (auto& controller : controllers_) controller->Stop();
  }

 private:
  std::vector<std::unique_ptr<ControllerServer>> controllers_;
};

ConfigResult QuickConfig(const ServerOptions& options, const DemoControllers& demo) {
  ConfigResult result;
  ServerConfig config;
  config.state_dir = options.state_dir.empty() ? DefaultStateDir() : options.state_dir;
  if (options.demo > 0) {
    for (int index = 0; index < options.demo; ++index) {
      TerminalConfig declared;
      declared.name = "demo-" + std::to_string(index + 1);
      declared.device = demo.Device(static_cast<std::size_t>(index));
      // Station and rate are given here, so a demo terminal does not fall back on its stored
      // settings. The DEVICE terminals below leave both empty and do use the stored ones.
      declared.station = 0;
      declared.rate = 9600;
      config.terminals.push_back(std::move(declared));
    }
  }
  for (const std::string& device : options.devices) {
    TerminalConfig declared;
    Result<std::string> choice = ParsePortChoice(device);
    if (!choice.ok()) {
      result.error = choice.text;
      return result;
    }
    declared.device = std::move(choice.value);
    declared.name = NameFromDevice(device);
    // Names must differ because the settings folder is made from the name: two terminals with one
    // name would share a folder. Giving the same device twice ends here.
    for (const TerminalConfig& other : config.terminals) {
      if (other.name == declared.name) {
        result.error = "two devices give the terminal name " + declared.name +
                       "; name them in a configuration file instead";
        return result;
      }
    }
    config.terminals.push_back(std::move(declared));
  }
  // Done last, when every name is settled: state directory /srv/kx7 and terminal demo-2 give
  // /srv/kx7/demo-2.
  for (TerminalConfig& declared : config.terminals) {
    declared.settings_folder = config.state_dir + "/" + declared.name;
  }
  result.config = std::move(config);
  return result;
}

// Joins the lists that are not empty: added {a, b} and unchanged {c} give "added a, b; unchanged
// c". The failures are left out; Run reports them line by line.
std::string Summary(const ReloadSummary& summary) {
  const auto list = [](const char* word, const std::vector<std::string>& names) {
    std::string text;
    if (names.empty()) return text;
    text = std::string(word) + " ";
    for (std::size_t index = 0; index < names.size(); ++index) {
      text += (index == 0 ? "" : ", ") + names[index];
    }
    return text + "; ";
  };
  std::string text = list("added", summary.added) + list("removed", summary.removed) +
                     list("restarted", summary.restarted) + list("unchanged", summary.unchanged);
  // Each list ends in "; ", so the last two characters go. The size test keeps the unsigned
  // subtraction from wrapping when all four lists are empty.
  if (text.size() >= 2) text.resize(text.size() - 2);
  return text.empty() ? std::string("no terminals") : text;
}

// The machine's name as the MQTT defaults use it (kx7/NAME): its host
// name up to the first dot, other characters than letters, digits, '-' and
// '_' as '-'.
std::string ServerName() {
  // The array starts as zeros and gethostname is told one byte less, so the text is terminated
  // even if a long name is cut.
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') return "kx7-server";
  std::string name(host.data());
  // Without a dot, find gives npos and the whole name stays; "plant7.example" becomes "plant7". A
  // name that begins with a dot becomes empty and takes the fallback at the end.
  name = name.substr(0, name.find('.'));
  for (char& c : name) {
    // The ranges are spelled out so that the locale has no say. The replacement also removes '/',
    // '+' and '#', which have a meaning of their own in MQTT topics.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) c = '-';
  }
  return name.empty() ? "kx7-server" : name;
}

// The MQTT publisher of the configuration's mqtt: section, if it has one;
// replaced when a reload changes the section. Stopping it publishes offline.
class MqttLink {
 public:
  // Keeps references only: the hub and the clock must outlive this object, so Run declares both
  // before it.
  MqttLink(TerminalHub& hub, Clock& unix_clock) : hub_(hub), clock_(unix_clock) {}

  // No error, or why the publisher cannot run.
  Outcome Apply(const ServerConfig& config) {
    const std::string section = config.mqtt ? YAML::Dump(*config.mqtt) : std::string();
    // Sections are compared as dumped YAML text. The publisher must exist too: after a failed
    // start publisher_ is null, so a reload with the same section tries again.
    if (publisher_ && section == section_) return {};
    // The old publisher ends before the new section is parsed, so a failure below leaves none
    // running. Stop also clears section_, which is why the new text is stored after it.
    Stop();
    section_ = section;
    if (!config.mqtt) return {};
    const MqttSettingsResult parsed = ParseMqttSettings(*config.mqtt, config.file, ServerName());
    if (!parsed.settings) {
      return Outcome::Failed(std::make_error_code(std::errc::invalid_argument), parsed.error);
    }
    publisher_ = std::make_unique<MqttPublisher>(hub_, *parsed.settings, clock_);
    if (const Outcome started = publisher_->Start(); !started.ok()) {
      // Dropping it keeps the rule that a publisher_ that is not null has started.
      publisher_.reset();
      return Outcome::Failed(started.error, "mqtt: " + started.text);
    }
    return {};
  }
  void Stop() {
    if (publisher_) publisher_->Stop();
    publisher_.reset();
    section_.clear();
  }

 private:
  // Members are destroyed in reverse order, so standing above publisher_ makes the library outlast
  // it.
  const MqttLibrary library_;  // set up across a publisher's replacement
  TerminalHub& hub_;
  Clock& clock_;
  std::string section_;
  std::unique_ptr<MqttPublisher> publisher_;
};

// Brings the parts up in the order they depend on each other: signals, demo controllers,
// configuration, audit log, hub, HTTP server, MQTT. Each failure stops what already runs, in
// reverse order, before it returns. The objects are locals, so their order of declaration is also
// their order of lifetime.
int Run(int argc, char** argv) {
  SetReportProgram("kx7-server");
  const ServerOptionsResult parsed = ParseServerOptions(argc, argv);
  switch (parsed.outcome) {
    case ServerOutcome::HELP:
      std::cout << ServerHelpText();
      return 0;
    case ServerOutcome::VERSION:
      std::cout << "kx7-server " << PROGRAM_VERSION << "\n";
      return 0;
    case ServerOutcome::BAD:
      ReportLine(parsed.error);
      return EXIT_BAD_USE;
    case ServerOutcome::RUN:
      break;
  }
  const ServerOptions& options = parsed.options;

  // Every thread started from here on inherits the blocked signals; the
  // main thread takes them with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGHUP);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // A signal that comes during start-up stays pending until sigwait takes it below, so an early
  // SIGTERM still leads to the orderly stop.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  // Each terminal holds a line and a few wake-up descriptors, each client a
  // socket: take every descriptor the system allows this process.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    // A process may raise its soft limit up to the hard one without privilege. The result is not
    // looked at here; the limit is read again once the server listens, and a low one gives a
    // warning.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }

  ConfigHooks hooks;
  const std::string config_file = options.config_file;
  // Lets the loader check the mqtt section with the rest of the file, so a bad section refuses a
  // reload before anything running is touched. An empty string means no fault; line is set only
  // with one. The file name is captured by reference and must live as long as hooks, which the
  // reload loop still uses.
  hooks.mqtt = [&config_file](const YAML::Node& section, int* line) {
    const MqttSettingsResult checked = ParseMqttSettings(section, config_file, ServerName());
    if (checked.settings) return std::string();
    *line = checked.line;
    return checked.problem;
  };
  DemoControllers demo;
  if (options.demo > 0) {
    if (const Outcome started = demo.Start(options.demo); !started.ok()) {
      ReportLine("cannot start the demo's virtual controllers: " + started.text);
      demo.Stop();
      return EXIT_CANNOT_RUN;
    }
  }
  ConfigResult loaded = options.config_file.empty() ? QuickConfig(options, demo)
                                                    : LoadServerConfig(options.config_file, hooks);
  if (!loaded.config) {
    ReportLine(loaded.error);
    demo.Stop();
    return EXIT_BAD_USE;
  }
  ServerConfig config = std::move(*loaded.config);
  if (options.listen) {
    Result<ListenAddress> listen = ParseListen(*options.listen);
    if (!listen.ok()) {
      ReportLine("--listen: " + listen.text);
      demo.Stop();
      return EXIT_BAD_USE;
    }
    config.listen = std::move(listen.value);
  }

  // Declared before the hub, which keeps a reference to it; the platform below comes first for the
  // same reason.
  AuditLog audit;
  if (!config.audit_log.empty()) {
    if (const std::error_code failed = audit.OpenFile(config.audit_log)) {
      ReportLine("cannot open the audit log " + config.audit_log + " (" + failed.message() +
                 "); check the path and its folder's mode");
      demo.Stop();
      return EXIT_BAD_USE;
    }
  }
  ServerPlatform platform;
  ServerHub hub(
      [&platform](const TerminalConfig& declared) {
        return MakeServerTerminal(declared, platform);
      },
      audit);
  // At start one terminal that fails ends the program. On a reload the same failures are only
  // reported and the other terminals go on.
  const ReloadSummary started = hub.Apply(config.terminals);
  if (!started.failures.empty()) {
    for (const std::string& failure : started.failures) ReportLine(failure);
    hub.Stop();
    demo.Stop();
    return EXIT_CANNOT_RUN;
  }
  hub.Start();

  SystemClock clock;
  ServerMetrics metrics;
  HttpApi api(hub, metrics, clock);
  // Set before the server starts, so the first request already finds the token table.
  api.SetTokens(std::make_shared<TokenTable>(config.tokens));
  HttpServer server(hub, api, metrics);
  HttpOptions http;
  http.address = config.listen.address;
  http.port = config.listen.port;
  http.tls = config.tls;
  http.limits = config.limits;
  if (const Outcome listening = server.Start(http); !listening.ok()) {
    ReportLine(listening.text);
    hub.Stop();
    demo.Stop();
    return EXIT_CANNOT_RUN;
  }
  // About three descriptors a terminal (its line, its wake-ups) and one a
  // web client.
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY &&
                      files.rlim_cur < 4 * config.terminals.size() + 256) {
    // The test allows four descriptors a terminal and 256 besides: 200 terminals ask for 1056, so
    // a limit of 1024 warns. The server runs on either way.
    ReportLine("warning: this process may open only " + std::to_string(files.rlim_cur) +
               " files, too few for " + std::to_string(config.terminals.size()) +
               " terminals and their web clients; raise the limit (LimitNOFILE= in the unit, "
               "ulimit -n)");
  }
  if (BeyondLoopback(config.listen.address) && !config.tls) {
    ReportLine("warning: listening on " + config.listen.address +
               " without TLS: tokens and the display cross the network in the clear; configure "
               "tls or listen on 127.0.0.1");
  }
  const std::string scheme = config.tls ? "https" : "http";
  const std::string host = config.listen.address.find(':') != std::string::npos
                               ? "[" + config.listen.address + "]"
                               : config.listen.address;
  ReportLine("serving " + std::to_string(config.terminals.size()) + " terminal" +
             (config.terminals.size() == 1 ? "" : "s") + " on " + scheme + "://" + host + ":" +
             std::to_string(server.Port()) + "/" +
             (config.tokens.empty() ? " (read-only: no tokens configured)" : ""));
  WallClock wall_clock;
  MqttLink mqtt(hub, wall_clock);
  if (const Outcome applied = mqtt.Apply(config); !applied.ok()) {
    ReportLine(applied.text);
    server.Stop();
    hub.Stop();
    demo.Stop();
    return EXIT_CANNOT_RUN;
  }
  // Sent only now that terminals, HTTP and MQTT are up, since systemd may start dependent units on
  // it. Without a notify socket in the environment the call does nothing.
  sd_notify(0, "READY=1");

  for (;;) {
    int signal_number = 0;
    // sigwait returns an error number instead of setting errno. Several SIGHUPs that arrive during
    // one reload are pending as one, so they cause one more reload.
    if (sigwait(&signals, &signal_number) != 0) continue;
    if (signal_number != SIGHUP) break;
    if (config.file.empty()) {
      ReportLine("SIGHUP: nothing to reload (no --config file)");
      continue;
    }
    // Each path from here must send READY=1 again, the refused reload included, or systemd goes on
    // seeing the unit as reloading.
    sd_notify(0, "RELOADING=1");
    ConfigResult reloaded = LoadServerConfig(config.file, hooks);
    if (!reloaded.config) {
      ReportLine("reload refused, the running configuration stays: " + reloaded.error);
      sd_notify(0, "READY=1");
      continue;
    }
    ServerConfig next = std::move(*reloaded.config);
    if (next.listen != config.listen || next.tls != config.tls) {
      ReportLine("reload: listen and tls change only with a restart; the server keeps " +
                 config.listen.address + ":" + std::to_string(config.listen.port));
    }
    if (next.audit_log != config.audit_log) {
      if (const std::error_code failed = audit.OpenFile(next.audit_log)) {
        ReportLine("reload: cannot open the audit log " + next.audit_log + " (" + failed.message() +
                   "); audit lines go to standard error and the journal");
      }
    }
    const ReloadSummary summary = hub.Apply(next.terminals);
    api.SetTokens(std::make_shared<TokenTable>(next.tokens));
    for (const std::string& failure : summary.failures) ReportLine("reload: " + failure);
    // Unlike at start, a failure here does not end the server; the next SIGHUP tries the publisher
    // again.
    if (const Outcome applied = mqtt.Apply(next); !applied.ok()) {
      ReportLine("reload: " + applied.text +
                 "; nothing is published to a broker until it is mended");
    }
    ReportLine("reloaded " + config.file + ": " + Summary(summary));
    // config must describe what is in force. If the server listens on 8470 and the file now says
    // 9000, config keeps 8470, so the next reload compares with, and names, the real address.
    next.listen = config.listen;
    next.tls = config.tls;
    config = std::move(next);
    sd_notify(0, "READY=1");
  }
  sd_notify(0, "STOPPING=1");
  // The publisher goes first, while the hub it refers to still runs, then the web side, then the
  // terminals. The demo controllers go last because the terminals hold lines to their
  // pseudo-terminals.
  mqtt.Stop();
  server.Stop();
  hub.Stop();
  demo.Stop();
  return 0;
}

}  // namespace
}  // namespace kx7

int main(int argc, char** argv) {
  return kx7::Run(argc, argv);
}
