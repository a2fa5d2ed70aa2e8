// The HTTP API's answers: one request in, one answer out, with no socket in
// sight, so every route and every error answer is the same whether it came
// over plain TCP or TLS.
//
// Models the routes of docs/server-protocol.md: the terminals as JSON, the
// display as PNG, keys with a bearer token (401 without a valid one, 403
// where its holder may not press, 404 for an unknown terminal, 400 for a
// bad body or key name, 429 over the client's rate limit), the metrics, the
// health check, the OpenAPI document and the built-in pages. Every error
// answer is {"error": TEXT, "code": WORD}.
//
// Threading: Handle from any thread (the HTTP pool); the tokens are
// replaced whole by a reload.
#pragma once

#include <boost/beast/http.hpp>
#include <memory>
#include <mutex>
#include <string>

#include "port/clock.h"
#include "server/access.h"
#include "server/server_metrics.h"
#include "server/terminal_hub.h"

namespace kx7 {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

class HttpApi {
 public:
  HttpApi(TerminalHub& hub, ServerMetrics& metrics, Clock& clock);

  void SetTokens(std::shared_ptr<const TokenTable> tokens);
  [[nodiscard]] std::shared_ptr<const TokenTable> Tokens() const;
  RateLimiter& KeyLimiter() { return limiter_; }
  // Token attempts on the sockets: a bucket of their own.
  RateLimiter& AuthLimiter() { return auth_limiter_; }
  Clock& clock() { return clock_; }

  // `client` is "ADDRESS:PORT", `client_address` the address alone (the
  // rate limit's key).
  HttpResponse Handle(const HttpRequest& request, const std::string& client,
                      const std::string& client_address);
  // An error answer in the API's shape.
  static HttpResponse Error(unsigned status, std::string_view code, std::string_view text,
                            unsigned version = 11);

 private:
  HttpResponse Keys(const HttpRequest& request, const std::string& name, const std::string& client,
                    const std::string& client_address);
  HttpResponse Png(const std::string& name, std::string_view query);
  const TokenSpec* Holder(const HttpRequest& request) const;

  TerminalHub& hub_;
  ServerMetrics& metrics_;
  Clock& clock_;
  RateLimiter limiter_;
  RateLimiter auth_limiter_;
  mutable std::mutex tokens_mutex_;
  std::shared_ptr<const TokenTable> tokens_;
};

// True for a terminal name: 1..64 letters, digits, '-' and '_'.
bool ValidTerminalName(std::string_view name);

}  // namespace kx7
