// The server's sockets: HTTP and WebSocket over plain TCP or TLS, on one
// io_context with a small pool of threads.
//
// Models the network side of kx7-server: it accepts connections, reads each
// request with the HTTP library's parser under fixed bounds (header 8 KiB,
// body 4 KiB, a socket message 4 KiB, idle 60 s, connections per client and
// in all), hands plain requests to the HttpApi and upgrades the /live
// addresses to WebSocket sessions. A malformed request gets a 4xx and the
// connection is closed; the server goes on. Each live session holds at most
// the latest state of each terminal it watches, never a queue of them: a
// client that reads too slowly skips states and is closed (1008) once what
// it has not been sent is older than 10 s; a client that vanishes is found
// by the socket's pings and its held key let go.
//
// Threading: Start and Stop from one thread; the hub's listener hands each
// state to the sessions' strands; everything of a session runs on its
// strand.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/result.h"
#include "server/http_api.h"
#include "server/terminal_hub.h"

namespace kx7 {

struct TlsFiles {
  std::string certificate;
  std::string key;
  friend bool operator==(const TlsFiles&, const TlsFiles&) = default;
};

struct HttpLimits {
  std::size_t header_bytes = 8192;
  std::size_t body_bytes = 4096;
  std::size_t message_bytes = 4096;
  int idle_seconds = 60;
  int connections_per_client = 64;
  int connections = 4096;
  int slow_client_seconds = 10;  // a socket client this far behind is closed
};

struct HttpOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8470;
  std::optional<TlsFiles> tls;
  int threads = 2;
  HttpLimits limits;
};

class HttpServer {
 public:
  HttpServer(TerminalHub& hub, HttpApi& api, ServerMetrics& metrics);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts the threads. A failure's text says what failed
  // and what to do.
  Outcome Start(const HttpOptions& options);
  void Stop();
  // The port listened on (the one given, or the one the system chose for 0).
  [[nodiscard]] std::uint16_t Port() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Loads a certificate chain and key as the server would; a failure (EINVAL)
// says what is wrong with them and what to do.
Outcome CheckTlsFiles(const TlsFiles& files);

}  // namespace kx7
