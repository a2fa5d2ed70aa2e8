// Helpers of the server's tests: kx7-server as a child process on a port
// the system picks, an HTTP client, a WebSocket client and a raw socket,
// all on loopback, every wait with a generous bound.
//
// The server is started with --listen 127.0.0.1:0 and its first line
// ("serving N terminals on http://127.0.0.1:PORT/") tells the port. Its
// standard error goes to a file the test reads (audit lines, reload texts).
//
// Threading: one test thread drives each object.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kx7::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline std::string ReadFileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFileText(const std::string& path, const std::string& text, int mode = 0644) {
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
}

class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/kx7-server-test-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() { Stop(); }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the server with `arguments` (a --listen 127.0.0.1:0 is added
  // unless one is given) and waits for its "serving" line. False when it
  // ended first (its exit status in ExitStatus()) or did not say it in 30 s.
  bool Start(const std::vector<std::string>& arguments, const std::string& log_path) {
    log_ = log_path;
    std::vector<std::string> all = {KX7_SERVER_PROGRAM};
    all.insert(all.end(), arguments.begin(), arguments.end());
    bool has_listen = false;
    for (const std::string& argument : arguments) has_listen |= argument.starts_with("--listen");
    if (!has_listen) all.push_back("--listen=127.0.0.1:0");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (log >= 0) ::dup2(log, 2);
      std::vector<char*> argv;
      for (std::string& argument : all) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::setenv("KX7_SETTINGS_KEY", "", 0);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return WaitUntil([&] {
             // "serving N terminals on http://ADDRESS:PORT/"
             const std::string text = Log();
             const std::size_t serving = text.find("serving ");
             const std::size_t scheme =
                 text.find("://", serving == std::string::npos ? 0 : serving);
             const std::size_t slash =
                 scheme == std::string::npos ? scheme : text.find('/', scheme + 3);
             if (serving != std::string::npos && slash != std::string::npos) {
               const std::size_t colon = text.rfind(':', slash);
               port_ =
                   static_cast<std::uint16_t>(std::stoi(text.substr(colon + 1, slash - colon - 1)));
               return true;
             }
             return !Running();
           }) &&
           port_ != 0;
  }

  // Runs the server to its end: the exit status (or -1) and what it said.
  int RunToEnd(const std::vector<std::string>& arguments, const std::string& log_path) {
    Start(arguments, log_path);
    WaitUntil([&] { return !Running(); });
    return exit_status_;
  }

  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      pid_ = -1;
      return false;
    }
    return true;
  }

  void Signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // SIGTERM, and the exit status once it ended (SIGKILL after 10 s).
  int Stop() {
    if (pid_ <= 0) return exit_status_;
    ::kill(pid_, SIGTERM);
    if (!WaitUntil([&] { return !Running(); }, 10s)) {
      ::kill(pid_, SIGKILL);
      WaitUntil([&] { return !Running(); });
    }
    return exit_status_;
  }

  [[nodiscard]] std::string Log() const { return ReadFileText(log_); }
  [[nodiscard]] std::uint16_t Port() const { return port_; }
  [[nodiscard]] int ExitStatus() const { return exit_status_; }
  [[nodiscard]] pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int exit_status_ = -1;
  std::uint16_t port_ = 0;
  std::string log_;
};

struct HttpResult {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
  [[nodiscard]] nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// One request on its own connection; status 0 when the connection failed.
inline HttpResult HttpCall(std::uint16_t port, http::verb method, const std::string& target,
                           const std::string& body = "",
                           const std::map<std::string, std::string>& headers = {}) {
  HttpResult result;
  try {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(20s);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> request{method, target, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [name, value] : headers) request.set(name, value);
    if (!body.empty() || method == http::verb::post) {
      request.body() = body;
      request.set(http::field::content_type, "application/json");
      request.prepare_payload();
    }
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(8 * 1024 * 1024);
    http::read(stream, buffer, parser);
    const auto& response = parser.get();
    result.status = response.result_int();
    result.body = response.body();
    for (const auto& field : response) {
      result.headers[std::string(field.name_string())] = std::string(field.value());
    }
  } catch (const std::exception&) {
    result.status = 0;
  }
  return result;
}

inline HttpResult HttpGet(std::uint16_t port, const std::string& target,
                          const std::map<std::string, std::string>& headers = {}) {
  return HttpCall(port, http::verb::get, target, "", headers);
}

// Bytes sent as they are on a new connection; what came back: one whole
// answer, or what came until the server closed the connection (or 20 s).
inline std::string RawExchange(std::uint16_t port, const std::string& bytes) {
  std::string answer;
  try {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    // The stream's own time-outs hold for asynchronous reads only.
    const timeval limit{20, 0};
    ::setsockopt(stream.socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    net::write(stream, net::buffer(bytes));
    char buffer[4096];
    for (;;) {
      beast::error_code failed;
      const std::size_t got = stream.read_some(net::buffer(buffer), failed);
      answer.append(buffer, got);
      if (failed) break;
      // A whole answer has come (the connection may stay open).
      const std::size_t end = answer.find("\r\n\r\n");
      const std::size_t length = answer.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos && length < end &&
          answer.size() >= end + 4 + std::stoul(answer.substr(length + 16))) {
        break;
      }
    }
  } catch (const std::exception&) {
  }
  return answer;
}

// A WebSocket client on plain TCP.
class LiveClient {
 public:
  explicit LiveClient(std::size_t receive_buffer = 0)
      : ws_(ioc_), receive_buffer_(receive_buffer) {}

  // Connects and upgrades; false with the HTTP status in *refused (when
  // there was an answer) on failure.
  bool Open(std::uint16_t port, const std::string& target, const std::string& origin = "",
            unsigned* refused = nullptr) {
    websocket::response_type response;
    try {
      auto& socket = beast::get_lowest_layer(ws_);
      socket.expires_after(20s);
      socket.socket().open(tcp::v4());
      if (receive_buffer_ > 0) {
        socket.socket().set_option(
            net::socket_base::receive_buffer_size(static_cast<int>(receive_buffer_)));
      }
      socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
      ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (!origin.empty()) request.set(http::field::origin, origin);
      }));
      ws_.handshake(response, "127.0.0.1:" + std::to_string(port), target);
      socket.expires_never();
      return true;
    } catch (const beast::system_error&) {
      if (refused != nullptr) *refused = response.result_int();
      return false;
    }
  }

  // The next text message, or nothing after `limit` or when closed.
  std::optional<nlohmann::json> Next(std::chrono::milliseconds limit = 20s) {
    beast::get_lowest_layer(ws_).expires_after(limit);
    beast::flat_buffer buffer;
    beast::error_code failed;
    ws_.read(buffer, failed);
    if (failed) {
      error_ = failed;
      return std::nullopt;
    }
    return nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
  }

  // The next message of `type`, skipping others.
  std::optional<nlohmann::json> NextOfType(const std::string& type,
                                           std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = Next(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!message) return std::nullopt;
      if (message->value("type", "") == type) return message;
    }
    return std::nullopt;
  }

  bool Send(const std::string& text) {
    beast::error_code failed;
    beast::get_lowest_layer(ws_).expires_after(10s);
    ws_.text(true);
    ws_.write(net::buffer(text), failed);
    return !failed;
  }

  // Ends the TCP connection without a closing handshake: a vanished client.
  void Vanish() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  [[nodiscard]] beast::error_code Error() const { return error_; }
  [[nodiscard]] websocket::close_reason Reason() const { return ws_.reason(); }

 private:
  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  std::size_t receive_buffer_;
  beast::error_code error_;
};

}  // namespace kx7::test
