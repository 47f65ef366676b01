// The direction of an SFU transport: "send" or "recv" on the wire, Send or Recv in logs.
#pragma once

#include <cstdint>
#include <string_view>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::messages {

enum class SoupDirection : std::uint8_t { Send, Recv };

constexpr auto wire_enum(wire_json::Tag<SoupDirection>) {
  return wire_json::enumeration<SoupDirection>("SoupDirection",
                                               std::pair{SoupDirection::Send, "send"},
                                               std::pair{SoupDirection::Recv, "recv"});
}

constexpr std::string_view debug_string(SoupDirection direction) {
  return direction == SoupDirection::Send ? "Send" : "Recv";
}

}  // namespace ploxa::soup::messages
