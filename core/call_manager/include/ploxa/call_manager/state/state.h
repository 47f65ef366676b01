// CallManagerState: everything one call knows.
//
// Built by the call manager's loop on its first run and owned by it alone: every handler
// receives it by exclusive reference while the loop runs that one event, so no member has a
// lock. The exceptions are shared handles inside it: the in-flight flag of the pending input
// updates, `shared_input` (background input tasks), `eject_invalidator` (the call client)
// and the track repository (its owner's lock). Members are released in declaration order
// when the loop ends. Work that waits never holds the state: it leaves through the emitters
// or the event helper and comes back as a new event.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/api_settings/streaming/layout.h"
#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/call_manager/actor/event_helper.h"
#include "ploxa/call_manager/actor/event_types.h"
#include "ploxa/call_manager/state/custom_track.h"
#include "ploxa/call_manager/state/participant_renderer.h"
#include "ploxa/call_manager/state/pending_updates.h"
#include "ploxa/call_manager/state/subscription.h"
#include "ploxa/call_manager/state/track_repository.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/common_utils/sync/atomic.h"
#include "ploxa/common_utils/url/room_url.h"
#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/room.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager {

struct StreamIdHash {
  std::size_t operator()(const api_settings::StreamId& id) const noexcept {
    return std::hash<std::string>{}(id.to_string());
  }
};
using StreamLayouts =
    std::unordered_map<api_settings::StreamId, std::optional<api_settings::PloxaStreamingLayout>,
                       StreamIdHash>;

struct RoomState {
  common_utils::url::UrlParameters url_parameters;
  std::shared_ptr<const core_types::room::RoomInfo> room_info;
  std::optional<std::string> join_token;
  std::shared_ptr<std::atomic<std::uintptr_t>> eject_invalidator;
};

struct DefaultDevices {
  std::optional<std::string> camera;
  std::optional<std::string> microphone;
};

struct MeetingMetricFlags {
  bool has_sent_meeting_meta = false;
  bool audio_only = true;
  friend bool operator==(const MeetingMetricFlags&, const MeetingMetricFlags&) = default;
};

struct PresenceState {
  core_types::presence::PresenceData local;
  DefaultDevices default_devices;
  std::uint64_t max_remote_participants = 0;
  std::optional<std::set<core_types::participant_permissions::CanSendPermissionValue>>
      local_can_send;
  MeetingMetricFlags meeting_metric_flags;
};

struct SubscriptionState {
  state::SubscriptionStore store;
  api_settings::SubscriptionSettingsStore settings;
  // The host's settings of participants who left: a session id comes back only when that
  // participant recovered its connection, and its settings then apply again.
  api_settings::SubscriptionSettingsById::Map left_settings;
  std::unordered_map<core_types::PeerId, std::unordered_set<core_types::MediaTag>> partial_tracks;
  bool recv_transport_ready = false;
  // Whether a media-flow check is scheduled (subscription/check_media_flow.h).
  bool media_flow_watched = false;
};

// What each producer had sent at the last check and since when it had sent no more
// (publishing/check_send_flow.h).
struct SendFlowState {
  struct Sent {
    std::uint64_t bytes = 0;
    std::chrono::steady_clock::time_point since;
    bool reported = false;
  };
  std::unordered_map<core_types::MediaTag, Sent> by_tag;
  bool watched = false;
};

struct ParticipantState {
  std::unordered_map<core_types::PeerId, core_types::participant::Participant> participants;
  std::unordered_map<core_types::PeerId, core_types::presence::PresenceData> presences;
  ParticipantRenderer renderers;
  std::optional<core_types::PeerId> active_speaker;
};

struct InputState {
  api_settings::InputSettingsStore settings;
  std::optional<webrtc::MediaStream> cam_stream;
  std::optional<webrtc::MediaStream> screen_stream;
  std::unordered_map<std::string, state::RegisteredCustomTrack> custom_tracks;
  std::shared_ptr<common_utils::sync::Atomic<std::optional<std::string>>> shared_input;
  CallManagerPendingUpdates pending_updates;
};

class CallManagerState {
 public:
  CallManagerState(CallManagerEventHelper event_helper, ExternalEventEmitter event_emitter,
                   std::shared_ptr<ExternalSfuEmitter> sfu_emitter,
                   std::shared_ptr<ExternalMediasoupEmitter> mediasoup_emitter,
                   core_types::PeerId local_peer_id, TrackRepositoryAccess track_repository);
  CallManagerState(const CallManagerState&) = delete;
  CallManagerState& operator=(const CallManagerState&) = delete;

  const core_types::PeerId& local_peer_id() const { return presence.local.id; }

  CallManagerEventHelper event_helper;
  ExternalEventEmitter event_emitter;
  std::shared_ptr<ExternalSfuEmitter> sfu_emitter;
  std::shared_ptr<ExternalMediasoupEmitter> mediasoup_emitter;
  // Never null: a host without media is one that offers none.
  std::shared_ptr<HostMedia> host_media;
  TrackRepositoryAccess track_repository;
  core_types::CallState call_state;
  // Whether `call_state` is leaving or left, for work that ends off the loop: what the leave
  // itself cut short is no failure to report.
  std::shared_ptr<std::atomic<bool>> call_ending = std::make_shared<std::atomic<bool>>(false);
  std::optional<RoomState> room;
  PresenceState presence;
  SubscriptionState subscriptions;
  ParticipantState participants;
  StreamLayouts recordings;
  StreamLayouts live_streams;
  std::optional<api_settings::TranscriptionStatus> transcription;
  InputState inputs;
  api_settings::PloxaPublishingSettings publishing;
  std::optional<std::string> proxy_url;
  ParticipantCounts participant_counts;
  bool cam_adaptive_layers = false;
  SendFlowState send_flow;
  // The publishing update now reaching the producers, while its completion is pending: a
  // producer that refuses its settings fails it and puts back what was stored before.
  std::weak_ptr<const std::function<void(common_utils::errors::StreamError)>> publishing_refusal;
};

}  // namespace ploxa::call_manager
