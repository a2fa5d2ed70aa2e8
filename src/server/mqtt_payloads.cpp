/*
 * Builds the topic names and JSON texts that go to the broker, and takes apart the key messages
 * that come from it. Outgoing data runs from a snapshot through TerminalPayload, or from the list
 * of terminals through StatusPayload, into Dump, which gives them one compact form. An incoming
 * key is split in two: KeyPressTopicTerminal finds the terminal in the topic and ParseKeyPress
 * checks the payload. KeyResultPayload then words the answer. The functions share no mutable state
 * and may be called in any order.
 */
#include "server/mqtt_payloads.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/version.h"
#include "server/snapshot_json.h"

namespace kx7 {
namespace {

using nlohmann::json;

// Checked before the text is parsed, so an oversized message costs a length comparison and no JSON
// tree.
constexpr std::size_t MAX_KEY_PAYLOAD_BYTES = 1024;
constexpr std::size_t MAX_KEY_ID_BYTES = 64;
constexpr std::size_t MAX_KEY_NAME_BYTES = 16;

// Indexed by the enumerator's value, so the order must follow TerminalTopic: DISPLAY is 1 and
// gives "display".
constexpr std::array<std::string_view, TERMINAL_TOPIC_COUNT> TOPIC_LEAVES = {"state", "display",
                                                                             "lamps", "counters"};

// Texts from the line may hold anything: a byte that is not UTF-8 becomes
// U+FFFD rather than an exception.
std::string Dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json LinesOf(const std::array<std::string, 4>& lines) {
  json array = json::array();
  for (const auto& line : lines) array.push_back(line);
  return array;
}

bool PrintableAscii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte from 0x80 up is negative and fails the first test; where it is
    // unsigned, it fails the second. Text beyond ASCII is refused either way.
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

std::string TerminalTopicName(std::string_view prefix, std::string_view terminal,
                              TerminalTopic topic) {
  std::string name(prefix);
  name += '/';
  name += terminal;
  name += '/';
  name += TOPIC_LEAVES[static_cast<std::size_t>(topic)];
  return name;
}

std::string StatusTopicName(std::string_view prefix) {
  return std::string(prefix) + "/status";
}

std::string KeyPressTopicName(std::string_view prefix, std::string_view terminal) {
  return std::string(prefix) + "/" + std::string(terminal) + "/keys/press";
}

std::string KeyResultTopicName(std::string_view prefix, std::string_view terminal) {
  return std::string(prefix) + "/" + std::string(terminal) + "/keys/result";
}

// The + stands for exactly one topic level and matches any text there, so KeyPressTopicTerminal
// still has to check the name of each message that arrives.
std::string KeyPressSubscription(std::string_view prefix) {
  return std::string(prefix) + "/+/keys/press";
}

std::optional<std::string> KeyPressTopicTerminal(std::string_view prefix, std::string_view topic) {
  constexpr std::string_view LEAF = "/keys/press";
  // The length test comes first: it keeps the index below inside the topic and leaves at least one
  // character for the name. With prefix "kx7", the topic "kx7/T1/keys/press" has 17 characters,
  // more than 3 + 1 + 11, and the name is the 2 characters from position 4.
  if (topic.size() <= prefix.size() + 1 + LEAF.size() || !topic.starts_with(prefix) ||
      topic[prefix.size()] != '/' || !topic.ends_with(LEAF)) {
    return std::nullopt;
  }
  const std::string_view name =
      topic.substr(prefix.size() + 1, topic.size() - prefix.size() - 1 - LEAF.size());
  // A terminal's name is letters, digits, '-' and '_'; anything else on the
  // topic is no terminal (and never reaches a log line).
  if (name.empty() || name.size() > 64) return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return std::nullopt;
  }
  return std::string(name);
}

// A new TerminalTopic needs a case here as well as a leaf in TOPIC_LEAVES; without the case its
// payload would stay the JSON value null.
std::string TerminalPayload(const TerminalSnapshot& snapshot, TerminalTopic topic) {
  json payload;
  switch (topic) {
    case TerminalTopic::STATE:
      payload = {{"state", snapshot.state},
                 {"connected", snapshot.connected},
                 {"stale", snapshot.stale},
                 {"rate", snapshot.rate},
                 {"station", snapshot.station},
                 {"tone", snapshot.tone},
                 {"status_lines",
                  {snapshot.status_lines[0], snapshot.status_lines[1], snapshot.status_lines[2]}}};
      break;
    case TerminalTopic::DISPLAY:
      payload = {{"lines", LinesOf(snapshot.lines)},
                 {"cursor",
                  {{"visible", snapshot.cursor.visible},
                   {"line", snapshot.cursor.line},
                   {"column", snapshot.cursor.column}}},
                 {"revision", snapshot.display_revision}};
      break;
    case TerminalTopic::LAMPS:
      payload = LampsJson(snapshot);
      break;
    case TerminalTopic::COUNTERS:
      payload = CountersJson(snapshot.counters);
      break;
  }
  return Dump(payload);
}

std::string StatusPayload(bool online, const std::vector<std::string>& terminals) {
  // The offline form ignores `terminals`, so it can be made before any terminal is known, as the
  // last will is.
  if (!online) return Dump({{"status", "offline"}});
  return Dump({{"status", "online"}, {"version", PROGRAM_VERSION}, {"terminals", terminals}});
}

// Stops at the first thing wrong and puts it in `error`; `press` is set only when every check has
// passed.
KeyPressParse ParseKeyPress(std::string_view payload) {
  KeyPressParse parse;
  const std::string example = R"(; send {"key": "OK", "id": "any text", "sent": UNIX-TIME-MS})";
  if (payload.size() > MAX_KEY_PAYLOAD_BYTES) {
    parse.error = "the message is larger than " + std::to_string(MAX_KEY_PAYLOAD_BYTES) + " bytes";
    return parse;
  }
  const json message = json::parse(payload.begin(), payload.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    parse.error = "the message is not a JSON object" + example;
    return parse;
  }
  // Read ahead of the other checks so that a refusal further down can still carry the id back to
  // the sender. An id that is too long or not printable leaves parse.id empty, which is tested
  // again below.
  const auto id = message.find("id");
  if (id != message.end() && id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    if (text.size() <= MAX_KEY_ID_BYTES && PrintableAscii(text)) parse.id = text;
  }
  for (const auto& [field, value] : message.items()) {
    if (field != "key" && field != "id" && field != "sent") {
      // The sender's field name is repeated only when it is short and printable, since this text
      // ends up in the answer.
      parse.error = "unknown field \"" +
                    (PrintableAscii(field) && field.size() <= 32 ? field : "?") + "\"" + example;
      return parse;
    }
  }
  const auto key = message.find("key");
  const auto sent = message.find("sent");
  if (key == message.end() || !key->is_string()) {
    parse.error = "\"key\" is missing or not a text" + example;
  } else if (id == message.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
    parse.error = "\"id\" is missing, empty or not a text" + example;
  } else if (parse.id.empty()) {
    // Reached by an id that is a non-empty text but was not taken over above, for example one of
    // 65 characters.
    parse.error = "\"id\" must be 1 to 64 printable ASCII characters";
  } else if (sent == message.end() || !sent->is_number_integer()) {
    // Also reached for 1.0 or 1e3, which the parser reads as floating-point numbers.
    parse.error = "\"sent\" is missing or not a whole number of milliseconds since 1970" + example;
  } else {
    const auto& name = key->get_ref<const std::string&>();
    if (name.empty() || name.size() > MAX_KEY_NAME_BYTES || !PrintableAscii(name)) {
      parse.error = "\"key\" is not a key name such as OK, LEFT or ALT+DEL";
      return parse;
    }
    parse.press = KeyPress{name, parse.id, sent->get<std::int64_t>()};
  }
  return parse;
}

std::string KeyResultPayload(std::string_view id, bool ok, std::string_view code,
                             std::string_view error) {
  json payload = {{"id", id}, {"ok", ok}, {"code", code}};
  // Left out rather than sent empty, so a reader can go by the field's presence.
  if (!error.empty()) payload["error"] = error;
  return Dump(payload);
}

}  // namespace kx7
