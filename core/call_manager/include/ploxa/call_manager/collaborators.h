// The records of neighbours the call manager carries, named in one place.
//
// The SFU message model's records are used as they are. The signalling client (signals, the
// server's acknowledgement and presence messages), the media session manager (its error and
// metrics snapshot), the telemetry engine and the native context are not built yet: until
// they land, the call manager names stand-ins here, and only here, so that joining the real
// types is a change of this one header. Each stand-in keeps the JSON the real record is read
// from or written as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/call_manager/debug_text.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/timers/duration.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/signalling.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/telemetry/records.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::call_manager {

using core_types::signalling::SignallingError;

// A signal of the signalling client: its "msgStr" and "msgData".
struct Signal {
  std::string msg_str;
  nlohmann::json msg_data;
  std::string debug_string() const { return "Signal(" + msg_str + ")"; }
};

using soup::messages::AdaptiveLayerSendSettings;
using soup::messages::PartialTracks;
using soup::messages::SetConsumerLayersResponse;
using soup::messages::SoupRequest;
using soup::messages::StopCloudRecordingResponse;
using soup::messages::StopDialoutResponse;
using soup::messages::StopLiveStreamResponse;
using soup::messages::StopRecordingRawTracksResponse;
using soup::messages::StopTranscriptionResponse;
using soup::messages::UpdateCloudRecordingResponse;
using soup::messages::UpdateLiveStreamResponse;
using soup::messages::UpdateTranscriptionResponse;

// The answer of an SFU request: its "msgData", or the signalling failure.
using SfuResponse = common_utils::errors::Result<nlohmann::json, SignallingError>;

// The media session manager's error.
struct MediasoupManagerError {
  std::string message;
  std::string text() const { return message; }
  std::string diagnostic() const { return "MediasoupManagerError(" + message + ")"; }
  friend bool operator==(const MediasoupManagerError&, const MediasoupManagerError&) = default;
};
// The outcome of a media action that answers nothing.
using MediasoupResult = common_utils::errors::Result<Unit, MediasoupManagerError>;

// Records carried through the call manager as their JSON until their owners land: server
// pushes and answers (SFU message model, signalling), statistics (telemetry) and snapshots
// (media session manager).
struct JsonRecord {
  nlohmann::json value;
  std::string debug_string() const { return value.dump(); }
  friend bool operator==(const JsonRecord&, const JsonRecord&) = default;
};
// Read as any JSON value.
wire_json::Status wire_read(wire_json::Tag<JsonRecord>, wire_json::Cursor c, JsonRecord& out);
template <class J>
void wire_write(wire_json::Tag<JsonRecord>, const JsonRecord& v, J& out) {
  out = v.value;
}

// The signalling client's "sig-ack": the presence list, the counts, the meeting session and
// the local participant's permissions.
struct ServerAck {
  std::uint32_t full_participants_count = 0;
  std::optional<std::uint32_t> active_count;
  std::optional<std::uint32_t> passive_count;
  core_types::MeetingSessionData mtg_session;
  std::vector<core_types::presence::PresenceData> presences;
  std::optional<core_types::participant_permissions::ParticipantPermissions> permissions;
  std::string debug_string() const;
};
// The signalling client's "sig-presence": a participant's presence, or its leaving.
struct ServerPresenceUpdate {
  core_types::PeerId from;
  std::variant<core_types::presence::PresenceData, core_types::participant::ParticipantLeftReason>
      update;
  std::optional<std::uint32_t> full_participants_count;
  std::optional<std::uint32_t> active_count;
  std::optional<std::uint32_t> passive_count;
  std::string debug_string() const;
};

// Stand-ins by owner.
// Media session manager and media client binding. A statistics snapshot is the telemetry
// engine's own record, statistics included, from the manager to the collector.
using PeerConnectionSnapshot = telemetry::PeerConnectionSnapshot;
using RtpCapabilitiesResponse = mediasoupclient::RtpCapabilities;
// Telemetry engine.
using AdaptiveLayerNewStats = JsonRecord;
using MeetingEventMetricsData = JsonRecord;
// Native context: a device the host's device watcher reports.
using MediaDeviceInfo = JsonRecord;

// Whether a custom track is new or replaces one of the same name.
enum class CustomTrackCreateOrUpdate : std::uint8_t { Create, Update };
inline std::string debug_string(CustomTrackCreateOrUpdate action) {
  return action == CustomTrackCreateOrUpdate::Create ? "Create" : "Update";
}

// What a leave answers: the local participant's id for the next join.
struct RefreshPeerIdResult {
  core_types::PeerId new_peer_id;
  std::string debug_string() const {
    return "RefreshPeerIdResult(" + new_peer_id.to_string() + ")";
  }
};

// The SFU client's error; its signalling variant renders the signalling error's text. Kept
// as its two renderings: copies stay cheap and never move the signalling error's variant.
struct SoupSfuClientError {
  explicit SoupSfuClientError(const SignallingError& error)
      : message(error.to_string()), debug("Signalling(" + error.debug_string() + ")") {}
  std::string message;
  std::string debug;
  std::string text() const { return message; }
  std::string diagnostic() const { return debug; }
};

// A signalling error where a domain error boxes it, kept as its two renderings.
struct SignallingErrorValue {
  explicit SignallingErrorValue(const SignallingError& error)
      : message(error.to_string()), debug(error.debug_string()) {}
  std::string message;
  std::string debug;
  std::string text() const { return message; }
  std::string diagnostic() const { return debug; }
};

}  // namespace ploxa::call_manager
