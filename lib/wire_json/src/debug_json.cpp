/*
 * Renders a JSON value as one line of nested, type-tagged text for debug output, recursing through
 * arrays and objects. `{"a":[1,null]}` becomes `Object {"a": Array [Number(1), Null]}`.
 */
#include "ploxa/wire_json/debug_json.h"

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/error.h"

namespace ploxa::wire_json {

std::string debug_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "Null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "Bool(true)" : "Bool(false)";
    case nlohmann::json::value_t::string:
      // Strings, like the keys below, go through `debug_quote`, so quotes and control characters
      // inside them are escaped and cannot blur the structure.
      return "String(" + debug_quote(value.get_ref<const std::string&>()) + ")";
    case nlohmann::json::value_t::array: {
      std::string out = "Array [";
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_json(value[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "Object {";
      bool first = true;
      // `nlohmann::json` keeps its keys sorted, so the same content gives the same text whatever
      // the insertion order.
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(key) + ": " + debug_json(item);
      }
      return out + "}";
    }
    default:  // numbers: their JSON text
      return "Number(" + value.dump() + ")";
  }
}

}  // namespace ploxa::wire_json
