#include "common.h"

namespace ploxa::call_manager::events::participants::control {

void send_permissions_update(
    CallManagerState& state,
    const std::map<core_types::PeerId, ParticipantPermissionsUpdate>& updates, std::string label) {
  nlohmann::json data = nlohmann::json::object();
  for (const auto& [id, update] : updates) data[id.to_string()] = wire_json::to_value(update);
  state.sfu_emitter->send_signal(Signal{"sig-update-permissions", std::move(data)},
                                 std::move(label), state.local_peer_id());
}

}  // namespace ploxa::call_manager::events::participants::control
