/*
 * Answers the server's plain HTTP requests. Handle splits the target into path and query, tries
 * the fixed addresses, then the terminals, then the built-in files, and fits the result to the
 * request's version, connection and method. Reading needs no token, which there only decides the
 * keys_allowed value; pressing a key goes through Keys, with its rate limit and token checks. The
 * token table is shared with SetTokens under a mutex, so it can be replaced while requests are
 * served.
 */
#include "server/http_api.h"

#include <charconv>

#include "server/api_json.h"
#include "server/display_png.h"
#include "server/embedded_files.h"

namespace kx7 {
namespace http = boost::beast::http;
namespace {

constexpr std::string_view API = "/api/v1/terminals";

// The common base of the answers. "no-store" is the default because terminal states and pictures
// go out of date at once; FileAnswer replaces it. Version 11 (HTTP/1.1) is provisional, as Handle
// sets the request's own.
HttpResponse Answer(unsigned status, std::string body, std::string_view type) {
  HttpResponse response{static_cast<http::status>(status), 11};
  response.set(http::field::content_type, type);
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

HttpResponse JsonAnswer(unsigned status, const Json& json) {
  return Answer(status, json.dump(), "application/json");
}

HttpResponse FileAnswer(const EmbeddedFile& file) {
  HttpResponse response =
      Answer(200, std::string(reinterpret_cast<const char*>(file.data), file.size),
             ContentTypeOf(file.path));
  // "no-cache" lets a browser keep the file but makes it ask before using it again, so pages from
  // an earlier build are not shown unchecked.
  response.set(http::field::cache_control, "no-cache");
  if (ContentTypeOf(file.path).starts_with("text/html")) {
    // Limits a page to the server's own scripts and connections; images may also be blob: or data:
    // URLs. Other sites cannot put the page in a frame.
    response.set("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
                 "frame-ancestors 'none'");
    response.set("X-Frame-Options", "DENY");
  }
  return response;
}

// The value of `name` in a query ("scale=2&x=1"); empty when absent.
std::string_view QueryValue(std::string_view query, std::string_view name) {
  // Takes the first pair that fits and decodes nothing. In "x=1&scale=2" the first round drops
  // "x=1&" and the second returns "2". "scale=" gives an empty value, just like an absent name.
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The size test comes first so that pair[name.size()] exists; the '=' test keeps "scale" from
    // matching "scaled=2".
    if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
      return pair.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

HttpResponse MethodNotAllowed(std::string_view allowed) {
  HttpResponse response = HttpApi::Error(
      405, "bad_method", std::string("this address takes ") + std::string(allowed) + " only");
  // HTTP requires a 405 answer to name the permitted methods in Allow.
  response.set(http::field::allow, allowed);
  return response;
}

}  // namespace

// Accepts 1 to 64 ASCII letters, digits, '-' and '_'. The ranges are spelled out so that the
// locale has no say. A slash, dot or percent sign fails, so such a name is not looked up in the
// hub.
bool ValidTerminalName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (const char character : name) {
    const bool good =
        (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
        (character >= '0' && character <= '9') || character == '-' || character == '_';
    if (!good) return false;
  }
  return true;
}

// Starts with a table instead of a null pointer, because Tokens() is dereferenced without a check;
// SetTokens must not be given null either.
HttpApi::HttpApi(TerminalHub& hub, ServerMetrics& metrics, Clock& clock)
    : hub_(hub), metrics_(metrics), clock_(clock), tokens_(std::make_shared<TokenTable>()) {}

void HttpApi::SetTokens(std::shared_ptr<const TokenTable> tokens) {
  std::lock_guard lock(tokens_mutex_);
  tokens_ = std::move(tokens);
}

// Returns a copy of the pointer, so the mutex is held only for the copying and not while a token
// is looked up.
std::shared_ptr<const TokenTable> HttpApi::Tokens() const {
  std::lock_guard lock(tokens_mutex_);
  return tokens_;
}

HttpResponse HttpApi::Error(unsigned status, std::string_view code, std::string_view text,
                            unsigned version) {
  HttpResponse response = Answer(status, ErrorJson(code, text), "application/json");
  response.version(version);
  return response;
}

// Null covers a missing header, a header without a bearer secret and an unknown token alike. That
// is enough for the read answers; Keys needs to tell these cases apart and does the steps itself.
const TokenSpec* HttpApi::Holder(const HttpRequest& request) const {
  const auto header = request.find(http::field::authorization);
  if (header == request.end()) return nullptr;
  const std::string_view secret = BearerSecret({header->value().data(), header->value().size()});
  if (secret.empty()) return nullptr;
  return Tokens()->Find(secret);
}

// The lambda lets every branch return its own answer, while version, keep-alive and HEAD are still
// dealt with in one place below.
HttpResponse HttpApi::Handle(const HttpRequest& request, const std::string& client,
                             const std::string& client_address) {
  HttpResponse response = [&]() -> HttpResponse {
    const std::string_view target{request.target().data(), request.target().size()};
    const std::size_t question = target.find('?');
    // With no '?' `question` is npos, and substr then takes the whole target.
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    // HEAD is routed as GET and loses its body only at the end.
    const bool get = request.method() == http::verb::get || request.method() == http::verb::head;

    if (path == "/healthz") {
      if (!get) return MethodNotAllowed("GET");
      return JsonAnswer(200, Json{{"status", "ok"}});
    }
    if (path == "/metrics") {
      if (!get) return MethodNotAllowed("GET");
      return Answer(200, metrics_.Text(hub_), "text/plain; version=0.0.4; charset=utf-8");
    }
    // Keys allowed or not, for the read answers: a token is optional there.
    const auto allowed_for = [&](const std::string& name) {
      const TokenSpec* holder = Holder(request);
      return holder != nullptr && TokenTable::MayPress(*holder, name);
    };
    if (path == API) {
      if (!get) return MethodNotAllowed("GET");
      Json list = Json::array();
      for (const std::string& name : hub_.Names()) {
        // A terminal can go away between Names and Snapshot; it is then left out of the list and
        // the rest is still answered.
        if (const auto snapshot = hub_.Snapshot(name)) {
          list.push_back(SummaryJson(*snapshot, allowed_for(name)));
        }
      }
      return JsonAnswer(200, Json{{"terminals", std::move(list)}});
    }
    // The '/' test keeps an address such as "/api/v1/terminalsX" out.
    // "/api/v1/terminals/boiler-3/keys" gives the name "boiler-3" and "keys" as `what`; without a
    // second slash `what` is empty and means the terminal's details.
    if (path.starts_with(API) && path.size() > API.size() && path[API.size()] == '/') {
      std::string_view rest = path.substr(API.size() + 1);
      const std::size_t slash = rest.find('/');
      const std::string name{rest.substr(0, slash)};
      const std::string_view what =
          slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
      if (what == "keys") {
        if (request.method() != http::verb::post) return MethodNotAllowed("POST");
        return Keys(request, name, client, client_address);
      }
      if (what.empty() || what == "display.png") {
        if (!get) return MethodNotAllowed("GET");
        if (what == "display.png") return Png(name, query);
        // The name is checked before the hub is asked, so an empty or malformed one gets the same
        // 404 as an unknown one.
        const auto snapshot = ValidTerminalName(name) ? hub_.Snapshot(name) : nullptr;
        if (!snapshot) {
          return Error(404, "no_such_terminal",
                       "there is no terminal \"" + name.substr(0, 64) +
                           "\"; GET /api/v1/terminals lists them");
        }
        return JsonAnswer(200, DetailJson(*snapshot, allowed_for(name)));
      }
      // Answered without looking the terminal up. Any other word after the name falls through to
      // the 404 at the end.
      if (what == "live") {
        return Error(426, "upgrade_required",
                     "this address is a WebSocket; open it with a WebSocket client");
      }
    }
    if (path == "/api/v1/live") {
      return Error(426, "upgrade_required",
                   "this address is a WebSocket; open it with a WebSocket client");
    }
    if (path == "/api/v1/font.json") {
      return Error(404, "not_found",
                   "the pages draw the server's dots (the \"dots\" of a state message); there "
                   "is no font to fetch");
    }
    // The built-in files: the pages, their static files, the OpenAPI text.
    // /t/NAME is the terminal page for any NAME of the name alphabet (the
    // page itself finds out whether there is such a terminal).
    std::string file_path{path};
    if (path == "/") file_path = "/index.html";
    if (path.starts_with("/t/") && ValidTerminalName(path.substr(3))) {
      // Without a terminal page in the table the index page serves these addresses.
      file_path = FindEmbeddedFile("/terminal.html") != nullptr ? "/terminal.html" : "/index.html";
    }
    // Being in the table is not enough: only the two pages, "/static/" and the OpenAPI document
    // are served, so an entry at another path still gets 404.
    if (const EmbeddedFile* file = FindEmbeddedFile(file_path);
        file != nullptr && (file_path == "/index.html" || file_path == "/terminal.html" ||
                            path.starts_with("/static/") || path == "/api/v1/openapi.json")) {
      if (!get) return MethodNotAllowed("GET");
      return FileAnswer(*file);
    }
    return Error(404, "not_found",
                 "nothing is at this address; the API is under /api/v1 (see "
                 "/api/v1/openapi.json)");
  }();
  // The version must be set before keep_alive, since Beast writes the Connection header
  // differently for HTTP/1.0 and 1.1.
  response.version(request.version());
  response.keep_alive(request.keep_alive());
  // HEAD must show the headers of a GET, so the size is read before the body is cleared and then
  // stated as the content length.
  if (request.method() == http::verb::head) {
    const auto size = response.body().size();
    response.body().clear();
    response.content_length(size);
  }
  return response;
}

HttpResponse HttpApi::Png(const std::string& name, std::string_view query) {
  const auto snapshot = ValidTerminalName(name) ? hub_.Snapshot(name) : nullptr;
  if (!snapshot) {
    return Error(
        404, "no_such_terminal",
        "there is no terminal \"" + name.substr(0, 64) + "\"; GET /api/v1/terminals lists them");
  }
  int scale = 1;
  const std::string_view text = QueryValue(query, "scale");
  // Looking for the word itself tells a "scale" without a value from no scale at all: the first is
  // refused below, the second keeps the default 1.
  if (!text.empty() || query.find("scale") != std::string_view::npos) {
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), scale);
    // The end must be reached too; "2x" parses as 2 but stops at the x and is refused.
    if (failed != std::errc{} || end != text.data() + text.size() || scale < 1 ||
        scale > PNG_SCALE_HIGHEST) {
      return Error(400, "bad_request", "scale must be 1, 2 or 3");
    }
  }
  std::string png = DotsPng(snapshot->dots, snapshot->background, scale);
  // DotsPng reports a libpng failure as an empty string.
  if (png.empty()) return Error(500, "internal", "the picture could not be made; try again");
  return Answer(200, std::move(png), "image/png");
}

// Presses one key as a click. The checks run in a fixed order: rate, token, terminal, permission,
// body, and then the hub, so a request without a valid token gets 401 whatever else is wrong with
// it. The limit goes by client_address, while `client` is what goes into the key's origin.
HttpResponse HttpApi::Keys(const HttpRequest& request, const std::string& name,
                           const std::string& client, const std::string& client_address) {
  // Every attempt counts against the client's limit, a wrong token too: a
  // guesser gets 20 tries a second, not as many as the line carries.
  if (!limiter_.Allow(client_address, clock_.NowMs())) {
    return Error(429, "too_fast", "more than 20 keys a second from this client; slow down");
  }
  const auto header = request.find(http::field::authorization);
  if (header == request.end()) {
    // Missing and wrong tokens have different codes, and a server without tokens says so, so that
    // nobody looks for a token that does not exist.
    return Error(401, "token_missing",
                 Tokens()->Empty()
                     ? "this server is read-only: it has no tokens configured"
                     : "pressing keys needs a token: send \"Authorization: Bearer TOKEN\"");
  }
  const std::string_view secret = BearerSecret({header->value().data(), header->value().size()});
  const TokenSpec* holder = secret.empty() ? nullptr : Tokens()->Find(secret);
  if (holder == nullptr) {
    return Error(401, "token_wrong",
                 "the token is not known here; check it, or ask the server's administrator");
  }
  // Comes before the permission test, so a known holder gets 404 for a terminal that is not there,
  // not 403.
  if (!ValidTerminalName(name) || !hub_.Snapshot(name)) {
    return Error(
        404, "no_such_terminal",
        "there is no terminal \"" + name.substr(0, 64) + "\"; GET /api/v1/terminals lists them");
  }
  if (!TokenTable::MayPress(*holder, name)) {
    return Error(403, "not_allowed",
                 "the token of " + holder->holder + " may not press keys on " + name);
  }
  const KeyRequestResult parsed = ParseKeyRequest(request.body());
  if (!parsed.ok) return Error(400, "bad_request", parsed.error);
  switch (hub_.Key(name, KeyAction::CLICK, parsed.key, {holder->holder, client, "http"})) {
    case KeyVerdict::ACCEPTED:
      // 202, not 200: the hub has taken the key, but it may still be waiting to be handed to the
      // terminal.
      return JsonAnswer(202, Json{{"accepted", true}});
    case KeyVerdict::BAD_KEY:
      return Error(400, "bad_key",
                   "unknown key \"" + parsed.key.substr(0, 32) +
                       "\"; keys are LEFT RIGHT UP DOWN OK ESC DEL ALT STAR ALT+DEL ESC+ALT");
    case KeyVerdict::BUSY:
      // The same status and code as the client's rate limit, but the cause is this terminal's full
      // queue, which keys from other clients can fill as well.
      return Error(429, "too_fast", "the terminal still has 32 keys to hand over; wait a little");
    case KeyVerdict::NO_SUCH_TERMINAL:
      break;
  }
  // Reached when the terminal passed the Snapshot test above but was gone by the time of the Key
  // call.
  return Error(404, "no_such_terminal", "the terminal " + name + " went with a reload");
}

}  // namespace kx7
