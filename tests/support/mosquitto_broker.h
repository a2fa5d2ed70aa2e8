// A real mosquitto for the tests and benchmarks of the MQTT publisher:
// started on a free loopback port with a generated configuration (optionally
// a password file, an ACL and TLS), stopped, killed, paused (SIGSTOP) and
// started again on the same port. Never the system's broker.
//
// The broker keeps nothing across a restart (no persistence): what a
// subscriber sees after one is what the publishers published again. It runs
// as the user running the test (mosquitto would otherwise drop to its own
// user when started as root and could not read the generated files).
// TLS material is made with the openssl command: a CA and a broker
// certificate for 127.0.0.1.
//
// Threading: one thread drives a MosquittoBroker.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_port.h"

namespace kx7::test {

struct BrokerUser {
  std::string name;
  std::string password;
};

struct BrokerOptions {
  std::vector<BrokerUser> users;  // with users: no anonymous clients
  std::string acl;                // an ACL file's text (mosquitto's acl_file)
  bool tls = false;               // a TLS listener with the certificates of MakeTls()
};

class MosquittoBroker {
 public:
  MosquittoBroker() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kx7-mosquitto-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
  }
  ~MosquittoBroker() {
    Stop();
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // A CA, and a certificate for 127.0.0.1 signed by it, in Folder(); `name`
  // tells two sets apart. An empty text, or what went wrong.
  std::string MakeTls(const std::string& name = "broker") {
    const std::string f = folder_ + "/" + name;
    const std::string script =
        "set -e; cd '" + folder_ +
        "'; "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj '/CN=kx7 test CA " +
        name + "' -keyout " + f + "-ca.key -out " + f +
        "-ca.crt; "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-subj /CN=127.0.0.1 -keyout " +
        f + ".key -out " + f +
        ".csr; "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > " +
        f +
        ".ext; "
        "openssl x509 -req -in " +
        f + ".csr -CA " + f + "-ca.crt -CAkey " + f +
        "-ca.key "
        "-CAcreateserial -days 2 -extfile " +
        f + ".ext -out " + f + ".crt";
    const std::string command =
        "sh -c \"" + Escape(script) + "\" >" + folder_ + "/openssl.log 2>&1";
    if (std::system(command.c_str()) != 0) return "openssl failed; see " + folder_ + "/openssl.log";
    return {};
  }
  std::string CaFile(const std::string& name = "broker") const {
    return folder_ + "/" + name + "-ca.crt";
  }

  // Writes the configuration and starts the broker; an empty text, or what
  // went wrong.
  std::string Start(const BrokerOptions& options = {}) {
    if (folder_.empty()) return "mkdtemp failed";
    if (port_ == 0) port_ = FreeLoopbackPort();
    if (port_ == 0) return "no free loopback port";
    options_ = options;
    const std::string config = folder_ + "/mosquitto.conf";
    {
      std::ofstream out(config);
      const passwd* me = ::getpwuid(::getuid());
      if (me != nullptr) out << "user " << me->pw_name << "\n";
      out << "persistence false\n"
          << "log_dest stderr\n"
          << "log_type error\nlog_type warning\nlog_type notice\n"
          // As a site's broker for live pictures should be: no Nagle delay
          // on the way to subscribers.
          << "set_tcp_nodelay true\n"
          << "listener " << port_ << " 127.0.0.1\n";
      if (options.tls) {
        out << "cafile " << CaFile() << "\ncertfile " << folder_ << "/broker.crt\n"
            << "keyfile " << folder_ << "/broker.key\n";
      }
      if (options.users.empty()) {
        out << "allow_anonymous true\n";
      } else {
        out << "allow_anonymous false\npassword_file " << folder_ << "/passwords\n";
      }
      if (!options.acl.empty()) out << "acl_file " << folder_ << "/acl\n";
      if (!out) return "cannot write " + config;
    }
    if (!options.users.empty()) {
      const std::string passwords = folder_ + "/passwords";
      std::ofstream(passwords).close();
      ::chmod(passwords.c_str(), 0600);
      for (const auto& user : options.users) {
        const std::string command = "mosquitto_passwd -b '" + passwords + "' '" + user.name +
                                    "' '" + user.password + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return "mosquitto_passwd failed";
      }
    }
    if (!options.acl.empty()) {
      const std::string acl = folder_ + "/acl";
      std::ofstream(acl) << options.acl;
      ::chmod(acl.c_str(), 0600);
    }
    return Launch(config);
  }

  // Starts it again on the same port with the same options.
  std::string Restart() { return Start(options_); }

  // SIGTERM (SIGKILL after 5 s) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > give_up) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

  // A stalled broker: its connections stay open, nothing is answered.
  void Pause() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void Resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  std::uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  const std::string& Folder() const { return folder_; }
  std::string Url() const {
    return std::string(options_.tls ? "mqtts" : "mqtt") + "://127.0.0.1:" + std::to_string(port_);
  }
  std::string Log() const {
    std::ifstream in(folder_ + "/mosquitto.log");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  static std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
      out += c;
    }
    return out;
  }

  std::string Launch(const std::string& config) {
    const std::string log = folder_ + "/mosquitto.log";
    pid_ = ::fork();
    if (pid_ < 0) return "fork failed";
    if (pid_ == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (out >= 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
      }
      // Debian puts the broker in /usr/sbin, which a user's PATH may lack.
      ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", config.c_str(),
              static_cast<char*>(nullptr));
      ::execlp("mosquitto", "mosquitto", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ListensOnLoopback(port_)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return "mosquitto ended at once (exit " + std::to_string(WEXITSTATUS(status)) +
               "; is the mosquitto package installed?); see " + log;
      }
      if (std::chrono::steady_clock::now() > give_up)
        return "mosquitto does not listen; see " + log;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  std::string folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  BrokerOptions options_;
};

}  // namespace kx7::test
