// The call data model's readers of server JSON: presence, room lookup, ICE configuration,
// the host's ICE servers, permissions and subscription states. The first byte picks the
// reader, the rest is the text; every reader answers with a value or an error. A record that
// reads is written in its form (server, host or the media session manager's) and reads back
// to the same record.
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
namespace wj = ploxa::wire_json;
using nlohmann::json;

// The server form written reads back to what was read.
template <class T>
void rewritten(const wj::Result<T>& read) {
  if (!read) return;
  const json written = wj::to_value(*read);
  auto again = wj::from_value<T>(written);
  PLOXA_FUZZ_CHECK(again.ok());
  PLOXA_FUZZ_CHECK(wj::to_value(*again) == written);
}

void ice_servers_from_host(const json& v) {
  auto read = ct::room::read_ice_servers_from_host(v);
  if (!read) return;
  // The session manager's array holds the entry as the host could have given it.
  const json written = ct::room::write_ice_servers({*read});
  PLOXA_FUZZ_CHECK(written.is_array() && written.size() == 1);
  auto again = ct::room::read_ice_servers_from_host(written[0]);
  PLOXA_FUZZ_CHECK(again.ok());
  PLOXA_FUZZ_CHECK(ct::room::write_ice_servers({*again}) == written);
}

void subscription_state(const json& v) {
  auto read = ct::participant::subscription_state_from_json(v);
  if (!read) return;
  auto again = ct::participant::subscription_state_from_json(as_user_facing(*read));
  PLOXA_FUZZ_CHECK(again.ok() && *again == *read);
}

const std::function<void(const json&)> kValueReaders[] = {
    [](const json& v) { (void)ct::presence::read_presence(v); },
    ice_servers_from_host,
    [](const json& v) { rewritten(ct::participant_permissions::read_permissions(v)); },
    [](const json& v) {
      (void)ct::participant_permissions::read_permissions_update_from_user_input(v);
    },
    subscription_state,
};

const std::function<void(std::string_view)> kTextReaders[] = {
    [](std::string_view t) { (void)ct::room::read_room_lookup_result(t); },
    [](std::string_view t) { rewritten(ct::room::read_ice_config(t)); },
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
