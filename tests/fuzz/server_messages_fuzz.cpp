// What a client sends on the server's sockets and in a key request's body:
// the input is one message. It is read strictly: a message, or a refusal
// with a code and a text; never an exception or a crash, and no field of
// an accepted message longer than the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/api_json.h"

namespace {

// The one place that follows the messages' API.
struct MessageAdapter {
  static kx7::ClientMessageResult Socket(std::string_view text) {
    return kx7::ParseClientMessage(text);
  }
  static kx7::KeyRequestResult Body(std::string_view text) { return kx7::ParseKeyRequest(text); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kx7::ClientMessageResult socket = MessageAdapter::Socket(text);
  if (socket.message) {
    if (socket.message->token.size() > 256 || socket.message->terminal.size() > 256 ||
        socket.message->key.size() > 256) {
      std::abort();
    }
  } else if (socket.code.empty() || socket.error.empty()) {
    std::abort();
  }
  const kx7::KeyRequestResult body = MessageAdapter::Body(text);
  if (body.ok ? body.key.size() > 256 : body.error.empty()) std::abort();
  return 0;
}
