// What the call manager needs of its neighbours, in one place: their records it carries and
// the interfaces it is given at construction (`CallManager::create`): the emitters
// (emitters.h), the host's media and the track repository (below).
//
// - Signalling client (soup/signalling): signals, SFU requests and their answers go out
//   through `ExternalSfuEmitter` (emitters.h); the server's acknowledgement and presence come
//   in as events. A signal is one of its own signal records (`Signal`); its other records
//   here: `SfuResponse`, `ServerAck`, `ServerPresenceUpdate` and the error renderings of its
//   `SignallingError`.
// - Media session manager (soup/media): media actions go out through
//   `ExternalMediasoupEmitter` (emitters.h); its own error comes back inside
//   `MediasoupManagerError` (media_session_error.h), which also stands for the call manager's
//   refusal when it has no media session manager.
// - Telemetry (core/telemetry): statistics snapshots, the adaptive layer's period rates and
//   the local participant's meeting figures are its own records.
// - Host media (core/native): user and display media and the input devices, `HostMedia`
//   below, given to `CallManager::create`.
// - Track repository (core/native, the execution context's): `TrackRepository` below, given
//   to `CallManager::create`; the call state hands it on to the records that keep tracks
//   registered (state/track_repository.h).
// - SFU message model (soup/messages) and the media client binding: records used as they are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/call_manager/actor/debug_text.h"
#include "ploxa/call_manager/actor/media_session_error.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/timers/duration.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/signalling.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/webrtc/media_stream.h"
#include "ploxa/wire_json/wire_json.h"

// Records of the SFU message model, telemetry and the device enumeration, declared only:
// the handlers that read or build one include its header (ploxa/soup/messages/...,
// ploxa/telemetry/records.h, ploxa/constraints/media_device_info.h), the others do not
// parse those models.
namespace ploxa::soup::messages {
struct AdaptiveLayerSendSettings;
struct PartialTracks;
struct SetConsumerLayersResponse;
struct SoupRequest;
struct StopCloudRecordingResponse;
struct StopDialoutResponse;
struct StopLiveStreamResponse;
struct StopRecordingRawTracksResponse;
struct StopTranscriptionResponse;
struct UpdateCloudRecordingResponse;
struct UpdateLiveStreamResponse;
struct UpdateTranscriptionResponse;
}  // namespace ploxa::soup::messages

namespace ploxa::telemetry {
struct CalculatedReport;
struct MeetingEventMetricsData;
struct PeerConnectionSnapshot;
}  // namespace ploxa::telemetry

namespace ploxa::webrtc {
struct MediaDeviceInfo;
}  // namespace ploxa::webrtc

namespace ploxa::common_utils::errors {
class DeviceError;
class InputsError;
}  // namespace ploxa::common_utils::errors

namespace ploxa::api_settings {
struct PloxaInputSettings;
}  // namespace ploxa::api_settings

namespace ploxa::call_manager {

using core_types::signalling::SignallingError;

// A signal the call manager sends (actor/signal.h).
struct Signal;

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

// The outcome of a media action that answers nothing.
using MediasoupResult = common_utils::errors::Result<Unit, MediasoupManagerError>;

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
// Telemetry engine: the rates of one statistics period, of which the adaptive layer reads the
// available outgoing bitrate, and the local participant's figures for its meeting rows.
using AdaptiveLayerNewStats = telemetry::CalculatedReport;
using MeetingEventMetricsData = telemetry::MeetingEventMetricsData;
// WebRTC bridge: a device the host's enumeration reports.
using MediaDeviceInfo = webrtc::MediaDeviceInfo;

// The host's user and display media and its input devices, as the native context offers them
// while it exists. Any thread: the input update's media step asks on the runtime.
class HostMedia {
 public:
  virtual ~HostMedia() = default;
  // Opens the local devices the settings name (device camera and microphone only); a track
  // that cannot be opened is left out. None when the host offers no user media: the camera
  // and microphone then come only from custom tracks.
  virtual std::optional<
      common_utils::errors::Result<webrtc::MediaStream, common_utils::errors::InputsError>>
  open_user_media(const api_settings::PloxaInputSettings& settings) = 0;
  // The host's display-media stream for a screen share; none when it supplies none.
  virtual std::optional<webrtc::MediaStream> open_display_media() = 0;
  // The audio device in use; none without a device layer.
  virtual std::optional<
      common_utils::errors::Result<std::string, common_utils::errors::DeviceError>>
  audio_device() = 0;
  // None selects the default device again; ignored without a device layer.
  virtual void set_audio_device(const std::optional<std::string>& device_id) = 0;
  // The host's devices; none without a device layer.
  virtual std::optional<
      common_utils::errors::Result<std::vector<MediaDeviceInfo>, common_utils::errors::DeviceError>>
  enumerated_devices() = 0;
};
// A host that offers no media and has no device layer.
std::shared_ptr<HostMedia> no_host_media();

// The process's track repository, which the host's execution context owns: it keeps local and
// received tracks alive by id while the host may refer to them. The call manager inserts and
// removes the tracks of the local inputs, registered custom tracks and consumers. Any thread.
class TrackRepository {
 public:
  using Change = std::function<void(webrtc::MediaStreamTrackRepository&)>;
  virtual ~TrackRepository() = default;
  // Runs one change under the owner's write lock.
  virtual void change(const Change& change) = 0;
};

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
