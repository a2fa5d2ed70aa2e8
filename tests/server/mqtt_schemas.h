// The JSON Schemas of docs/mqtt/, for checking what the publisher sends:
// each topic's payload against the schema its topic names.
//
// Threading: plain functions (the files are read at each call).
#pragma once

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "server/openapi_check.h"

namespace kx7::test {

// The schema file's name for a topic ("kx7/site/boiler-1/state" ->
// "state"); empty for a topic that has none.
inline std::string MqttSchemaName(const std::string& topic) {
  for (const char* leaf :
       {"keys/press", "keys/result", "state", "display", "lamps", "counters", "status"}) {
    const std::string ending = std::string("/") + leaf;
    if (topic.size() > ending.size() && topic.ends_with(ending)) {
      std::string name = leaf;
      if (name.starts_with("keys/")) name = "key-" + name.substr(5);
      return name;
    }
  }
  return {};
}

inline nlohmann::json MqttSchema(const std::string& name) {
  std::ifstream in(std::string(KX7_MQTT_SCHEMA_DIR) + "/" + name + ".schema.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, false);
}

// Empty when `payload` fits the schema of `topic`, else the first misfit.
inline std::string CheckMqttPayload(const std::string& topic, const std::string& payload) {
  const std::string name = MqttSchemaName(topic);
  if (name.empty()) return "no schema for " + topic;
  const nlohmann::json schema = MqttSchema(name);
  if (schema.is_discarded()) return "cannot read the schema " + name;
  const nlohmann::json value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_discarded()) return topic + ": not JSON";
  return OpenApiCheck(nlohmann::json::object()).Check(schema, value, topic);
}

}  // namespace kx7::test
