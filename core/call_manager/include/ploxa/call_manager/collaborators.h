// Stand-ins for the records of neighbours that are not built yet.
//
// The signalling client and the SFU message model (signals, SFU requests and answers, the
// server's pushes), the media session manager (its error and metrics snapshot) and the
// telemetry engine own these types. Until they land, the call manager names them here, and
// only here, so that joining the real types is a change of this one header. Each stand-in
// keeps the JSON the real record is read from or written as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/timers/clock.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/signalling.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::call_manager {

using core_types::signalling::SignallingError;

// A signal of the signalling client: its "msgStr" and "msgData".
struct Signal {
  std::string msg_str;
  nlohmann::json msg_data;
  std::string debug_string() const { return "Signal(" + msg_str + ")"; }
};

// An SFU request: its name and "msgData" object.
struct SoupRequest {
  std::string msg_str;
  nlohmann::json msg_data = nlohmann::json::object();
  std::string debug_string() const { return "SoupRequest(" + msg_str + ")"; }
};

// The answer of an SFU request: its "msgData", or the signalling failure.
using SfuResponse = common_utils::errors::Result<nlohmann::json, SignallingError>;

// The media session manager's error.
struct MediasoupManagerError {
  std::string message;
  std::string text() const { return message; }
  std::string diagnostic() const { return "MediasoupManagerError(" + message + ")"; }
  friend bool operator==(const MediasoupManagerError&, const MediasoupManagerError&) = default;
};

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

// Stand-ins by owner. SFU message model and signalling: the server's pushes and answers.
using ServerAck = JsonRecord;
using ServerPresenceUpdate = JsonRecord;
using PartialTracks = JsonRecord;
using AdaptiveLayerSendSettings = JsonRecord;
using ProducerClosed = JsonRecord;
using PushedPermissions = JsonRecord;
using SipHeaders = JsonRecord;
// Media session manager and media client binding.
using PeerConnectionSnapshot = JsonRecord;
using RtpCapabilitiesResponse = JsonRecord;
using ConsumeResponse = JsonRecord;
using InputsMediaResponse = JsonRecord;
using InputsMediaState = JsonRecord;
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

// The SFU client's error; its signalling variant renders the signalling error's text.
struct SoupSfuClientError {
  SignallingError error;
  std::string text() const { return error.to_string(); }
  std::string diagnostic() const { return "Signalling(" + error.debug_string() + ")"; }
};

// A signalling error where a domain error boxes it.
struct SignallingErrorValue {
  SignallingError error;
  std::string text() const { return error.to_string(); }
  std::string diagnostic() const { return error.debug_string(); }
};

// The answer of a stop or update command: exactly one member, the boolean "ok".
struct OkResponse {
  bool ok = false;
};
constexpr auto wire_record(wire_json::Tag<OkResponse>) {
  using namespace wire_json;
  return record<OkResponse>("OkResponse", field<&OkResponse::ok>("ok"));
}
using StopCloudRecordingResponse = OkResponse;
using UpdateCloudRecordingResponse = OkResponse;
using StopRecordingRawTracksResponse = OkResponse;
using StopDialoutResponse = OkResponse;
using StopTranscriptionResponse = OkResponse;
using UpdateTranscriptionResponse = OkResponse;
using StopLiveStreamResponse = OkResponse;
using UpdateLiveStreamResponse = OkResponse;
// The answer of "set-consumer-layers", read only to notice a failure.
using SetConsumerLayersResponse = JsonRecord;

}  // namespace ploxa::call_manager
