// Helpers for the diagnostic renderings of records and errors (log lines only).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ploxa::mediasoupclient::detail {

// `text` in double quotes with debug escapes: \" \\ \n \r \t \0, other control characters
// as \u{hex}.
std::string debug_quoted(std::string_view text);

// "None", or "Some(" + rendering + ")".
template <class T, class Render>
std::string debug_optional(const std::optional<T>& value, Render render) {
  if (!value) {
    return "None";
  }
  return "Some(" + render(*value) + ")";
}

}  // namespace ploxa::mediasoupclient::detail
