// Member checks shared by the validators of capabilities, parameters and transport options.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ploxa::mediaclient::ortc {

[[nodiscard]] inline bool isNonEmptyString(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

[[nodiscard]] inline bool isInteger(const nlohmann::json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_number_integer();
}

}  // namespace ploxa::mediaclient::ortc
