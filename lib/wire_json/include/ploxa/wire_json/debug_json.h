// Debug rendering of a JSON value, the way error texts and debug forms quote one.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace ploxa::wire_json {

// Null, Bool(true), Number(5), String("x") (quoted as `debug_quote` does), Array [..],
// Object {"k": ..} with keys in nlohmann's (byte) order.
std::string debug_json(const nlohmann::json& value);

}  // namespace ploxa::wire_json
