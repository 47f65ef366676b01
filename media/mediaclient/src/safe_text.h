// Values from outside that end up in an SDP line must not carry their own line ends.
#pragma once

#include <string>
#include <string_view>

namespace ploxa::mediaclient {

[[nodiscard]] inline bool hasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace ploxa::mediaclient
