// The types events carry: what every event header of the catalogue includes.
//
// Records of the data and settings models, the SFU message model and the stand-ins of
// collaborators.h, plus the few small records of the call manager's own events. Plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ploxa/api_settings/api_settings.h"
#include "ploxa/call_manager/actor/collaborators.h"
#include "ploxa/call_manager/actor/debug_text.h"
#include "ploxa/call_manager/actor/responder.h"
#include "ploxa/call_manager/state/participant_renderer.h"
#include "ploxa/call_manager/state/remote_participant.h"
#include "ploxa/call_manager/state/subscription.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/call_config.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/room.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager {

class CallManagerState;

// A value or a domain error: the answer of most commands.
template <class T, class E>
using Outcome = common_utils::errors::Result<T, E>;

struct ParticipantCounts {
  std::uint32_t present = 0;
  std::uint32_t hidden = 0;
  std::string debug_string() const {
    return fmt::format("ParticipantCounts {{ present: {}, hidden: {} }}", present, hidden);
  }
  friend bool operator==(const ParticipantCounts&, const ParticipantCounts&) = default;
};

// A network connection went up or down: rendered for the host as
// "network-connection-status-updated".
struct NetworkConnectionStatusUpdatedEvent {
  core_types::participant::NetworkEventType event =
      core_types::participant::NetworkEventType::Connected;
  core_types::participant::NetworkConnectionType connection =
      core_types::participant::NetworkConnectionType::Signalling;
  std::string debug_string() const {
    return fmt::format("NetworkConnectionStatusUpdatedEvent {{ event: {}, connection: {} }}",
                       core_types::participant::network_event_str(event),
                       core_types::participant::network_connection_str(connection));
  }
};

// What the background media step of an input update opened: the new camera stream (none when
// the media were not outdated) and the devices it listed.
struct MaybeRecreateCameraTrackResponse {
  std::optional<webrtc::MediaStream> camera_stream;
  std::vector<MediaDeviceInfo> enumerated_devices;
  std::string debug_string() const {
    return fmt::format("MaybeRecreateCameraTrackResponse {{ camera_stream: {}, devices: {} }}",
                       camera_stream && *camera_stream ? (*camera_stream)->id() : "None",
                       enumerated_devices.size());
  }
};

// An input update between its resolution and its application. `settings_store` holds the
// merged user settings and the new effective settings; the call state takes it only once the
// media step succeeded.
struct UpdateInputsState {
  api_settings::PloxaInputSettings initial_resolved_settings;
  bool has_changed = false;
  api_settings::PloxaInputSettings resolved_settings;
  bool media_outdated = false;
  bool force_republish = false;
  bool is_remote_driven_update = false;
  std::optional<api_settings::InputSettingsStore> settings_store;
  std::string debug_string() const {
    return fmt::format(
        "UpdateInputsState {{ has_changed: {}, media_outdated: {}, force_republish: {}, "
        "is_remote_driven_update: {} }}",
        has_changed, media_outdated, force_republish, is_remote_driven_update);
  }
};

}  // namespace ploxa::call_manager
