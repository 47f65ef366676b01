// PresenceUpdate: one participant's presence change from the server, before it is applied.
#pragma once

#include <string>
#include <variant>

#include "ploxa/core_types/presence/presence.h"

namespace ploxa::call_manager::state {

struct PresenceUpdate {
  struct Present {
    core_types::presence::PresenceData presence;
  };
  struct Left {
    core_types::PeerId peer_id;
  };
  std::variant<Present, Left> value;

  // Percent-decodes the user name of a present participant; bytes that do not decode to
  // UTF-8 become U+FFFD, so a bad name never reaches a JSON writer.
  void preprocess();
  std::string debug_string() const;
};

// "a%20b" -> "a b"; malformed escapes are kept as written.
std::string percent_decode_utf8_lossy(const std::string& text);

}  // namespace ploxa::call_manager::state
