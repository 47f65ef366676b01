// The call data model's readers of server JSON: presence, room lookup, ICE configuration,
// the host's ICE servers, permissions and subscription states. The first byte picks the
// reader, the rest is the text; every reader answers with a value or an error.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/participant_json.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/presence/presence_json.h"
#include "ploxa/core_types/room_json.h"
#include "ploxa/fuzz/fuzz.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace ct = ploxa::core_types;
using nlohmann::json;

const std::function<void(const json&)> kValueReaders[] = {
    [](const json& v) { (void)ct::presence::read_presence(v); },
    [](const json& v) { (void)ct::room::read_ice_servers_from_host(v); },
    [](const json& v) { (void)ct::participant_permissions::read_permissions(v); },
    [](const json& v) {
      (void)ct::participant_permissions::read_permissions_update_from_user_input(v);
    },
    [](const json& v) { (void)ct::participant::subscription_state_from_json(v); },
};

const std::function<void(std::string_view)> kTextReaders[] = {
    [](std::string_view t) { (void)ct::room::read_room_lookup_result(t); },
    [](std::string_view t) { (void)ct::room::read_ice_config(t); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = ploxa::fuzz::as_text(data + 1, size - 1);
  const std::size_t pick = data[0] % (std::size(kValueReaders) + std::size(kTextReaders));
  if (pick < std::size(kTextReaders)) {
    kTextReaders[pick](text);
    return 0;
  }
  auto value = ploxa::wire_json::parse_json(text);
  if (value) kValueReaders[pick - std::size(kTextReaders)](*value);
  return 0;
}
