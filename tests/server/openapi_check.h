// A checker of answers against the server's OpenAPI document, for the
// subset of JSON Schema the document uses: type (object, array, string,
// integer, number, boolean), properties, required, additionalProperties
// false, enum, items, minItems, maxItems, minimum, maximum, pattern and
// $ref into #/components/... It finds the schema of an answer by path
// template, method, status and content type, following $ref'd responses.
//
// Threading: pure functions of the document.
#pragma once

#include <regex.h>

#include <nlohmann/json.hpp>
#include <string>

namespace kx7::test {

using nlohmann::json;

// The document is taken once and not changed afterwards, so pointers into it stay good as long as
// the checker lives. CheckAnswer goes from path to schema with Find and Resolve, then Check
// descends the schema and the value side by side. CheckReferences is a separate walk, over the
// document itself.
class OpenApiCheck {
 public:
  explicit OpenApiCheck(json document) : document_(std::move(document)) {}

  // Empty when `answer` fits what the document says `method` on
  // `path_template` answers with `status`; else the first misfit.
  [[nodiscard]] std::string CheckAnswer(const std::string& path_template, const std::string& method,
                                        unsigned status, const json& answer) const {
    // The keys are plain object keys, not a JSON pointer, so the slashes of a template such as
    // /api/v1/terminals/{name} need no escaping.
    const json* operation = Find(document_, {"paths", path_template, method});
    if (operation == nullptr) return "no operation " + method + " " + path_template;
    const json* response = Find(*operation, {"responses", std::to_string(status)});
    if (response == nullptr) return "no answer " + std::to_string(status) + " documented";
    // This has to come before the search for "content": a shared response holds just a $ref here,
    // and its content lies in the component it names.
    response = &Resolve(*response);
    const json* schema = Find(*response, {"content", "application/json", "schema"});
    if (schema == nullptr) return "no JSON schema for " + std::to_string(status);
    return Check(*schema, answer, "$");
  }

  // Stops at the first misfit and names its place through `at`: a number as the first terminal's
  // name gives "$.terminals[0].name: not a string". A schema without a type is held to its enum
  // alone.
  [[nodiscard]] std::string Check(const json& schema_in, const json& value,
                                  const std::string& at) const {
    const json& schema = Resolve(schema_in);
    if (schema.contains("enum")) {
      bool found = false;
      // Values are compared as JSON, so the string "1" does not match the number 1. A value that
      // passes still has to fit the type below.
      for (const json& allowed : schema["enum"]) found |= allowed == value;
      if (!found) return at + ": " + value.dump() + " is none of " + schema["enum"].dump();
    }
    const std::string type = schema.value("type", "");
    if (type == "object") {
      if (!value.is_object()) return at + ": not an object";
      // Presence is enough here: a member that is null counts as there, and its type is judged
      // below if the schema lists it.
      for (const json& name : schema.value("required", json::array())) {
        if (!value.contains(name.get<std::string>())) return at + ": no " + name.get<std::string>();
      }
      // value() returns a copy, and the schemas passed down in the loop refer into it, so it must
      // outlive the loop.
      const json properties = schema.value("properties", json::object());
      // The walk is over the answer's members, so an optional property that is absent goes
      // unreported, while an unlisted one is refused when the schema closes the object.
      for (const auto& [name, item] : value.items()) {
        if (properties.contains(name)) {
          if (std::string wrong = Check(properties[name], item, at + "." + name); !wrong.empty()) {
            return wrong;
          }
        } else if (schema.contains("additionalProperties") &&
                   schema["additionalProperties"] == false) {
          return at + ": " + name + " is not in the document";
        }
      }
    } else if (type == "array") {
      if (!value.is_array()) return at + ": not an array";
      if (schema.contains("minItems") && value.size() < schema["minItems"].get<std::size_t>()) {
        return at + ": fewer items than " + schema["minItems"].dump();
      }
      if (schema.contains("maxItems") && value.size() > schema["maxItems"].get<std::size_t>()) {
        return at + ": more items than " + schema["maxItems"].dump();
      }
      for (std::size_t index = 0; index < value.size(); ++index) {
        if (std::string wrong =
                Check(schema["items"], value[index], at + "[" + std::to_string(index) + "]");
            !wrong.empty()) {
          return wrong;
        }
      }
    } else if (type == "string") {
      if (!value.is_string()) return at + ": not a string";
      if (schema.contains("pattern") &&
          !Matches(schema["pattern"].get<std::string>(), value.get<std::string>())) {
        return at + ": does not match " + schema["pattern"].get<std::string>();
      }
    } else if (type == "integer" || type == "number") {
      // 3.0 is parsed as a floating-point number and fails as an integer; "number" takes both
      // kinds.
      if (type == "integer" ? !value.is_number_integer() : !value.is_number()) {
        return at + ": not an " + type;
      }
      // Both bounds are inclusive: a minimum of 1 lets 1 pass.
      if (schema.contains("minimum") && value.get<double>() < schema["minimum"].get<double>()) {
        return at + ": below the minimum";
      }
      if (schema.contains("maximum") && value.get<double>() > schema["maximum"].get<double>()) {
        return at + ": above the maximum";
      }
    } else if (type == "boolean") {
      if (!value.is_boolean()) return at + ": not a boolean";
    }
    return {};
  }

  // Every $ref of the document points at something: the document holds
  // together.
  [[nodiscard]] std::string CheckReferences(const json& node) const {
    // References are looked up but not entered, so a schema that refers to itself does not make
    // the walk endless.
    if (node.is_object()) {
      if (node.contains("$ref")) {
        const std::string ref = node["$ref"].get<std::string>();
        if (ResolvePointer(ref) == nullptr) return "dangling " + ref;
      }
      for (const auto& [name, item] : node.items()) {
        if (std::string wrong = CheckReferences(item); !wrong.empty()) return wrong;
      }
    } else if (node.is_array()) {
      for (const json& item : node) {
        if (std::string wrong = CheckReferences(item); !wrong.empty()) return wrong;
      }
    }
    return {};
  }

  [[nodiscard]] const json& Document() const { return document_; }

 private:
  // A pattern as a POSIX extended regular expression (the document's
  // patterns keep to that subset).
  static bool Matches(const std::string& pattern, const std::string& text) {
    regex_t compiled;
    // A pattern that does not compile counts as no match and so shows up as a misfit; there is
    // then nothing to free.
    if (::regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    // The search may match anywhere in the text: [0-9]+ accepts "a1". A pattern meant for the
    // whole text needs ^ and $.
    const bool matched = ::regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    ::regfree(&compiled);
    return matched;
  }

  // Gives nullptr at the first key that is missing or whose parent is not an object. A $ref on the
  // way is not followed; the caller resolves it between two searches.
  static const json* Find(const json& node, std::initializer_list<std::string> keys) {
    const json* at = &node;
    for (const std::string& key : keys) {
      if (!at->is_object() || !at->contains(key)) return nullptr;
      at = &(*at)[key];
    }
    return at;
  }

  [[nodiscard]] const json* ResolvePointer(const std::string& ref) const {
    if (!ref.starts_with("#/")) return nullptr;
    // Dropping the # leaves the leading slash a JSON pointer starts with: "#/components/x" becomes
    // "/components/x".
    const json::json_pointer pointer(ref.substr(1));
    return document_.contains(pointer) ? &document_.at(pointer) : nullptr;
  }

  [[nodiscard]] const json& Resolve(const json& node) const {
    const json* at = &node;
    // A reference may lead to another one; the limit of eight steps ends a chain that runs in a
    // circle.
    for (int depth = 0; depth < 8 && at->is_object() && at->contains("$ref"); ++depth) {
      const json* next = ResolvePointer((*at)["$ref"].get<std::string>());
      // The node holding the unresolved reference is then the result; CheckReferences is what
      // reports it.
      if (next == nullptr) break;
      at = next;
    }
    return *at;
  }

  json document_;
};

}  // namespace kx7::test
