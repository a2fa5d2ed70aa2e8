/*
 * Builds the JSON sent to clients and checks the JSON they send. Outbound, SummaryWithout() gives
 * the fields that the summary, the detail and the state message share, and AddDetail() extends the
 * latter two. StateMessageBody() leaves out keys_allowed, which StateMessageFor() appends to the
 * finished text. Inbound, ParseClientMessage() and ParseKeyRequest() parse without exceptions,
 * take their fields through StringField() and put the first failure into the result's error text.
 */
#include "server/api_json.h"

#include <cstdio>

#include "base/result.h"
#include "server/snapshot_json.h"

namespace kx7 {
namespace {

// Longest a field of a client's message may be.
constexpr std::size_t FIELD_MAX = 256;

Json LinesJson(const TerminalSnapshot& snapshot) {
  // Starting from an explicit array makes a snapshot without lines give [] and not null.
  Json lines = Json::array();
  for (const std::string& line : snapshot.lines) lines.push_back(line);
  return lines;
}

void AddDetail(Json& json, const TerminalSnapshot& snapshot) {
  Json status = Json::array();
  for (const std::string& line : snapshot.status_lines) status.push_back(line);
  json["status_lines"] = std::move(status);
  json["tone"] = snapshot.tone;
  json["rate"] = snapshot.rate;
  json["station"] = snapshot.station;
  json["counters"] = CountersJson(snapshot.counters);
}

// Leaves out keys_allowed, which is not part of the snapshot, so that one state message body can
// serve clients with different rights.
Json SummaryWithout(const TerminalSnapshot& snapshot) {
  return Json{{"name", snapshot.name},       {"device", snapshot.device},
              {"state", snapshot.state},     {"connected", snapshot.connected},
              {"stale", snapshot.stale},     {"lamps", LampsJson(snapshot)},
              {"lines", LinesJson(snapshot)}};
}

// A string field of at most FIELD_MAX bytes into *value (left as it is when
// an optional field is absent), or EINVAL with what is wrong.
Outcome StringField(const Json& object, const char* name, bool required, std::string* value) {
  const std::error_code invalid = std::make_error_code(std::errc::invalid_argument);
  const auto found = object.find(name);
  if (found == object.end()) {
    if (!required) return {};
    return Outcome::Failed(invalid, std::string("the message has no \"") + name + "\"");
  }
  // An optional field may be absent but not of the wrong type: a null or a number fails here too.
  if (!found->is_string()) {
    return Outcome::Failed(invalid, std::string("\"") + name + "\" must be a string");
  }
  const std::string& text = found->get_ref<const std::string&>();
  // The limit counts bytes, not characters, so text outside ASCII reaches it sooner.
  if (text.size() > FIELD_MAX) {
    return Outcome::Failed(invalid, std::string("\"") + name + "\" is longer than 256 bytes");
  }
  *value = text;
  return {};
}

// The fields of a client's message of `type` into *message, or what is wrong
// with the first that does not hold.
Outcome MessageFields(const Json& json, const std::string& type, ClientMessage* message) {
  if (type == "auth") {
    message->kind = ClientMessage::Kind::AUTH;
    return StringField(json, "token", true, &message->token);
  }
  if (type == "press" || type == "release" || type == "click") {
    message->kind = type == "press"   ? ClientMessage::Kind::PRESS
                    : type == "click" ? ClientMessage::Kind::CLICK
                                      : ClientMessage::Kind::RELEASE;
    Outcome taken = StringField(json, "terminal", false, &message->terminal);
    // A release needs no key and ends here, with the outcome of its optional terminal field; press
    // and click go on to require one.
    if (!taken.ok() || message->kind == ClientMessage::Kind::RELEASE) return taken;
    return StringField(json, "key", true, &message->key);
  }
  return Outcome::Failed(std::make_error_code(std::errc::invalid_argument),
                         "unknown message type \"" + type.substr(0, 32) +
                             "\"; a client sends auth, press, click or release");
}

}  // namespace

Json SummaryJson(const TerminalSnapshot& snapshot, bool keys_allowed) {
  Json json = SummaryWithout(snapshot);
  json["keys_allowed"] = keys_allowed;
  return json;
}

Json DetailJson(const TerminalSnapshot& snapshot, bool keys_allowed) {
  Json json = SummaryJson(snapshot, keys_allowed);
  AddDetail(json, snapshot);
  return json;
}

std::string ColourText(std::uint32_t pixel) {
  // Room for "#", six digits and the closing zero. The mask drops the top byte, which could
  // otherwise make eight digits: 0xFF00FF80 gives "#00FF80".
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(pixel & 0xFFFFFFU));
  return text;
}

std::string Base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters for each started group of three bytes: 4 bytes need (4 + 2) / 3 * 4 = 8.
  text.reserve((size + 2) / 3 * 4);
  for (std::size_t at = 0; at < size; at += 3) {
    // Bytes past the end count as zero bits, and the size checks keep them from being read.
    const std::uint32_t group = (std::uint32_t{data[at]} << 16) |
                                (at + 1 < size ? std::uint32_t{data[at + 1]} << 8 : 0) |
                                (at + 2 < size ? std::uint32_t{data[at + 2]} : 0);
    text += ALPHABET[(group >> 18) & 63];
    text += ALPHABET[(group >> 12) & 63];
    // Padding replaces the characters that hold no input bits. The single byte 0x4D gives indexes
    // 19 and 16, so the text is "TQ==".
    text += at + 1 < size ? ALPHABET[(group >> 6) & 63] : '=';
    text += at + 2 < size ? ALPHABET[group & 63] : '=';
  }
  return text;
}

std::string StateMessageBody(const TerminalSnapshot& snapshot) {
  Json json{{"type", "state"}, {"terminal", snapshot.name}};
  // Merges the shared fields into the same object, so they sit beside "type" at the top level. The
  // lines therefore appear twice, here and under "display".
  json.update(SummaryWithout(snapshot));
  AddDetail(json, snapshot);
  json["revision"] = snapshot.revision;
  json["display"] = Json{{"lines", LinesJson(snapshot)},
                         {"cursor",
                          {{"visible", snapshot.cursor.visible},
                           {"line", snapshot.cursor.line},
                           {"column", snapshot.cursor.column}}},
                         {"background", ColourText(snapshot.background)},
                         {"dot_colour", "#404040"},
                         {"dots", Base64(snapshot.dots.data(), snapshot.dots.size())}};
  json["lamps_lit"] = Json{{"red", snapshot.red_lit}, {"green", snapshot.green_lit}};
  // The text must stay a non-empty object that ends in its closing brace, because
  // StateMessageFor() cuts off that last character.
  return json.dump();
}

// Works on a copy, so one body can be finished for many clients without encoding the dots again. A
// body ending in "revision":7} comes out ending in "revision":7,"keys_allowed":true}. An empty
// body is not allowed, as pop_back() needs a character.
std::string StateMessageFor(const std::string& body, bool keys_allowed) {
  std::string text = body;
  text.pop_back();  // the closing brace
  text += keys_allowed ? ",\"keys_allowed\":true}" : ",\"keys_allowed\":false}";
  return text;
}

std::string ErrorJson(std::string_view code, std::string_view text) {
  // dump() escapes quotes and control characters, so the text may contain them.
  return Json{{"error", text}, {"code", code}}.dump();
}

ClientMessageResult ParseClientMessage(std::string_view text) {
  ClientMessageResult result;
  // Set before parsing so that each early return carries the code; only a fully read message
  // clears it.
  result.code = "bad_request";
  // The last argument turns exceptions off: malformed text yields a discarded value, which the
  // next check catches together with arrays and plain values.
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    result.error = "a message must be one JSON object";
    return result;
  }
  std::string type;
  ClientMessage message;
  Outcome taken = StringField(json, "type", true, &type);
  // Runs only once the type is known, so a missing type is reported ahead of trouble in other
  // fields.
  if (taken.ok()) taken = MessageFields(json, type, &message);
  if (!taken.ok()) {
    result.error = std::move(taken.text);
    return result;
  }
  result.message = std::move(message);
  result.code.clear();
  return result;
}

KeyRequestResult ParseKeyRequest(std::string_view body) {
  KeyRequestResult result;
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    result.error = "the body must be a JSON object such as {\"key\": \"OK\"}";
    return result;
  }
  // Only the form is checked: any string of up to 256 bytes passes, an empty one too, and other
  // members of the object are ignored.
  if (Outcome taken = StringField(json, "key", true, &result.key); !taken.ok()) {
    result.error = std::move(taken.text);
    return result;
  }
  // Reached only with a key in place; a failed parse returns earlier with the error text instead.
  result.ok = true;
  return result;
}

}  // namespace kx7
