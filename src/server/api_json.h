// The JSON shapes of the server's API and WebSocket messages: a terminal's
// snapshot as SUMMARY, DETAIL and a "state" message, the error answer, and
// the messages a client sends on a socket, read strictly.
//
// Models the documented shapes (docs/server-protocol.md) and nothing of the
// transport: the HTTP session and the sockets call these. A client's message
// is outside input: every field is checked for its type and size, and a
// message that does not fit is an error with a text, never an exception.
//
// Threading: pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "server/terminal_hub.h"

namespace kx7 {

using Json = nlohmann::ordered_json;

const char* LampWord(LampState state);

Json SummaryJson(const TerminalSnapshot& snapshot, bool keys_allowed);
Json DetailJson(const TerminalSnapshot& snapshot, bool keys_allowed);
// The "state" message, without its keys_allowed (which differs from client
// to client): the text ends in "}" and StateMessageFor adds the field.
std::string StateMessageBody(const TerminalSnapshot& snapshot);
std::string StateMessageFor(const std::string& body, bool keys_allowed);

// {"error": TEXT, "code": WORD}
std::string ErrorJson(std::string_view code, std::string_view text);

std::string Base64(const std::uint8_t* data, std::size_t size);
// "#RRGGBB" of a 0xFFRRGGBB pixel.
std::string ColourText(std::uint32_t pixel);

// A message from a client on a socket.
struct ClientMessage {
  enum class Kind : std::uint8_t { AUTH, PRESS, RELEASE, CLICK };
  Kind kind = Kind::AUTH;
  std::string token;     // AUTH
  std::string terminal;  // PRESS, RELEASE, CLICK; may be empty on a one-terminal socket
  std::string key;       // PRESS, CLICK
};
struct ClientMessageResult {
  std::optional<ClientMessage> message;
  std::string code;   // when not: "bad_request"
  std::string error;  // when not: what is wrong
};
ClientMessageResult ParseClientMessage(std::string_view text);

// The body of POST .../keys: {"key": NAME} (a click; holding a key is the
// socket's business, where a vanishing client lets go of it).
struct KeyRequestResult {
  bool ok = false;
  std::string key;
  std::string error;
};
KeyRequestResult ParseKeyRequest(std::string_view body);

}  // namespace kx7
