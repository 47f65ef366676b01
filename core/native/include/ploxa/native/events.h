// Host events: the 43 records the engine tells the host, and their JSON form.
//
// `Event` is one of the records below; each has its kebab-case "action" and a body of
// camelCase members. `as_user_facing` renders an event as {"action": ..., body members...}
// (optional members left out when absent; "callConfiguration" is null while unknown); the
// object's keys come out in ascending byte order and the text is written compact.
// `to_emittable` wraps the rendered event for the emitter, which is how every host event
// leaves (the call manager builds its own the same way). `emit_error` reports a failure no
// request waits for. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/call_manager/actor/emitters.h"
#include "ploxa/common_utils/runtime/mpsc.h"
#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/call_config.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/native/available_devices.h"

namespace ploxa::native {

using call_manager::Emittable;
using core_types::PeerId;
using OptText = std::optional<std::string>;

// Network quality thresholds: "good", "low", "very-low".
enum class Threshold : std::uint8_t { Good, Low, VeryLow };
std::string_view as_user_facing_str(Threshold threshold);

// What is still known of a participant that left.
struct PartialParticipant {
  PeerId id;
  core_types::participant::ParticipantInfo info;
};

// The failure half of `RequestCompletedEvent`. The text is all it carries, so a host can't tell
// kinds of failure apart except by reading the message.
struct RequestError {
  std::string msg;
};

// Both constants are static, so they take no part in aggregate initialisation:
// `LocalAudioLevelEvent{0.5}` sets `audio_level`. The expansion already ends in a semicolon, which
// is why the first member can follow on the same line. The struct's name has to be typed again as
// the argument, and nothing checks that the two agree, so a record copied from another must have
// both arguments changed.
#define PLOXA_EVENT(name_, action_)                 \
  static constexpr std::string_view kName = #name_; \
  static constexpr std::string_view kAction = action_;

// Has no request id, so a host can't tie it to a request it made. The failure of a request belongs
// in `RequestCompletedEvent` instead.
struct ErrorEvent {
  PLOXA_EVENT(ErrorEvent, "error") std::string message;
};
struct CallStateUpdatedEvent {
  PLOXA_EVENT(CallStateUpdatedEvent, "call-state-updated")
  core_types::CallState state;
  std::optional<core_types::call_config::PloxaCallConfig> call_configuration;
};
struct NetworkConnectionStatusUpdatedEvent {
  PLOXA_EVENT(NetworkConnectionStatusUpdatedEvent, "network-connection-status-updated")
  core_types::participant::NetworkConnectionType connection;
  core_types::participant::NetworkEventType event;
};
struct ParticipantJoinedEvent {
  PLOXA_EVENT(ParticipantJoinedEvent, "participant-joined")
  core_types::participant::Participant participant;
};
// Carries the reduced `PartialParticipant`, where the joined and updated events carry a full
// `Participant`, so a sender needs only the id and the info of the one that left.
struct ParticipantLeftEvent {
  PLOXA_EVENT(ParticipantLeftEvent, "participant-left")
  PartialParticipant participant;
  core_types::participant::ParticipantLeftReason left_reason;
};
struct ParticipantUpdatedEvent {
  PLOXA_EVENT(ParticipantUpdatedEvent, "participant-updated")
  core_types::participant::Participant participant;
};
// Both counts have the same type, so swapping them in an initialiser still compiles: `{3, 1}`
// means three present and one hidden.
struct ParticipantCountsUpdatedEvent {
  PLOXA_EVENT(ParticipantCountsUpdatedEvent, "participant-counts-updated")
  std::uint32_t present = 0;
  std::uint32_t hidden = 0;
};
// Empty is a valid value, so code that reads this event must test the optional before using the
// participant.
struct ActiveSpeakerChangedEvent {
  PLOXA_EVENT(ActiveSpeakerChangedEvent, "active-speaker-changed")
  std::optional<core_types::participant::Participant> participant;
};
struct AvailableDevicesUpdatedEvent {
  PLOXA_EVENT(AvailableDevicesUpdatedEvent, "available-devices-updated")
  AvailableDevices available_devices;
};
struct InputsUpdatedEvent {
  PLOXA_EVENT(InputsUpdatedEvent, "inputs-updated")
  api_settings::PloxaInputSettings inputs;
};
struct PublishingUpdatedEvent {
  PLOXA_EVENT(PublishingUpdatedEvent, "publishing-updated")
  api_settings::PloxaPublishingSettings publishing;
};
struct SubscriptionsUpdatedEvent {
  PLOXA_EVENT(SubscriptionsUpdatedEvent, "subscriptions-updated")
  api_settings::SubscriptionSettingsByIdView subscriptions;
};
struct SubscriptionProfilesUpdatedEvent {
  PLOXA_EVENT(SubscriptionProfilesUpdatedEvent, "subscription-profiles-updated")
  api_settings::SubscriptionProfileSettings profiles;
};
struct RecordingStartedEvent {
  PLOXA_EVENT(RecordingStartedEvent, "recording-started")
  api_settings::RecordingStatus status;
};
struct RecordingStoppedEvent {
  PLOXA_EVENT(RecordingStoppedEvent, "recording-stopped")
  api_settings::StreamId stream_id;
};
struct RecordingErrorEvent {
  // Optional here, while `RecordingStoppedEvent` demands an id: an error can be reported without
  // naming a stream.
  PLOXA_EVENT(RecordingErrorEvent, "recording-error")
  std::optional<api_settings::StreamId> stream_id;
  std::string message;
};
struct LiveStreamStartedEvent {
  PLOXA_EVENT(LiveStreamStartedEvent, "live-stream-started")
  api_settings::LiveStreamStatus status;
};
struct LiveStreamStoppedEvent {
  PLOXA_EVENT(LiveStreamStoppedEvent, "live-stream-stopped")
  api_settings::StreamId stream_id;
};
struct LiveStreamUpdatedEvent {
  PLOXA_EVENT(LiveStreamUpdatedEvent, "live-stream-updated")
  api_settings::LiveStreamUpdate update;
};
struct LiveStreamErrorEvent {
  PLOXA_EVENT(LiveStreamErrorEvent, "live-stream-error")
  std::optional<api_settings::StreamId> stream_id;
  std::string message;
};
// Has the same members in the same order as `LiveStreamErrorEvent`. Only the type selects the
// action, so building the wrong one of the two compiles and tells the host of an error in place of
// a warning.
struct LiveStreamWarningEvent {
  PLOXA_EVENT(LiveStreamWarningEvent, "live-stream-warning")
  std::optional<api_settings::StreamId> stream_id;
  std::string message;
};
struct TranscriptionStartedEvent {
  PLOXA_EVENT(TranscriptionStartedEvent, "transcription-started")
  api_settings::TranscriptionStatus status;
};
struct TranscriptionStoppedEvent {
  PLOXA_EVENT(TranscriptionStoppedEvent, "transcription-stopped")
  std::optional<PeerId> updated_by;
  // Defaults to false, so a sender that stops because of a failure has to set it explicitly.
  // `updated_by` is independent of it, and the type allows any combination of the two.
  bool stopped_by_error = false;
};
struct TranscriptionUpdatedEvent {
  PLOXA_EVENT(TranscriptionUpdatedEvent, "transcription-updated")
  api_settings::TranscriptionUpdated update;
};
struct TranscriptionMessageEvent {
  // A plain string, not the `PeerId` other records use, so the type doesn't ensure that the text
  // is a well-formed peer id.
  PLOXA_EVENT(TranscriptionMessageEvent, "transcription-message")
  std::string participant_id;
  std::string text;
  std::string timestamp;
  OptText track_type;
  // An empty optional and an optional holding JSON null are different values. Use `std::nullopt`
  // for no response, since assigning a null `nlohmann::json` makes the optional engaged.
  std::optional<nlohmann::json> raw_response;
};
struct TranscriptionErrorEvent {
  PLOXA_EVENT(TranscriptionErrorEvent, "transcription-error")
  std::string message;
};
struct DialoutAnsweredEvent {
  PLOXA_EVENT(DialoutAnsweredEvent, "dialout-answered")
  PeerId session_id;
  OptText action_trace_id;
};
struct DialoutConnectedEvent {
  PLOXA_EVENT(DialoutConnectedEvent, "dialout-connected")
  PeerId session_id;
  OptText action_trace_id;
};
struct DialoutStoppedEvent {
  PLOXA_EVENT(DialoutStoppedEvent, "dialout-stopped")
  PeerId session_id;
  OptText action_trace_id;
  // Optional because a stop needs no explanation; the error and warning records below require a
  // message.
  OptText message;
};
struct DialoutErrorEvent {
  PLOXA_EVENT(DialoutErrorEvent, "dialout-error")
  PeerId session_id;
  OptText action_trace_id;
  std::string message;
};
struct DialoutWarningEvent {
  PLOXA_EVENT(DialoutWarningEvent, "dialout-warning")
  PeerId session_id;
  OptText action_trace_id;
  std::string message;
};
using SipHeaders = std::map<std::string, nlohmann::json>;
struct DialinConnectedEvent {
  PLOXA_EVENT(DialinConnectedEvent, "dialin-connected")
  PeerId session_id;
  OptText action_trace_id;
  OptText display_name;
  OptText sip_from;
  // The map keeps one value per header name and orders the names by byte value, so neither
  // repeated names nor the order of arrival survive as such. An empty map (headers known, none
  // present) stays distinct from an empty optional.
  std::optional<SipHeaders> sip_headers;
};
// Names an endpoint and no session, unlike the other dial-in records, so it can't be matched to a
// session by id.
struct DialinReadyEvent {
  PLOXA_EVENT(DialinReadyEvent, "dialin-ready")
  std::string sip_endpoint;
};
struct DialinStoppedEvent {
  PLOXA_EVENT(DialinStoppedEvent, "dialin-stopped")
  PeerId session_id;
  OptText action_trace_id;
  OptText sip_from;
  std::optional<SipHeaders> sip_headers;
};
struct DialinErrorEvent {
  PLOXA_EVENT(DialinErrorEvent, "dialin-error")
  PeerId session_id;
  OptText action_trace_id;
  std::string message;
};
struct DialinWarningEvent {
  PLOXA_EVENT(DialinWarningEvent, "dialin-warning")
  PeerId session_id;
  OptText action_trace_id;
  std::string message;
};
// The action keeps the "-event" ending that the other actions lack. Hosts match on this text, so
// it must not be shortened to fit the pattern.
struct DtmfEvent {
  PLOXA_EVENT(DtmfEvent, "dtmf-event")
  PeerId session_id;
  std::string tone;
  std::uint32_t volume = 0;
  api_settings::PloxaDialoutDtmfMethod method = api_settings::PloxaDialoutDtmfMethod::Auto;
};
struct NetworkStatsUpdatedEvent {
  // Already in its final JSON form when the event is built, so its members aren't checked by the
  // type here. The threshold and quality beside it are typed separately.
  PLOXA_EVENT(NetworkStatsUpdatedEvent, "network-stats-updated")
  nlohmann::json stats;  // the network statistics' host-facing object
  Threshold threshold = Threshold::Good;
  std::uint32_t quality = 0;
  // Empty when there is no earlier threshold to compare with. It has no initialiser because a
  // default-constructed optional is already empty, whereas `threshold` would otherwise be
  // indeterminate.
  std::optional<Threshold> maybe_previous_threshold;
};
struct NetworkQualityChangedEvent {
  // The action can't be derived from the struct's name: it ends in "change", not "changed".
  PLOXA_EVENT(NetworkQualityChangedEvent, "network-quality-change")
  Threshold threshold = Threshold::Good;
  // Wider than the 32-bit `quality` of `NetworkStatsUpdatedEvent`. Passing this value into that
  // record's braces is a narrowing conversion and doesn't compile without a cast.
  std::uint64_t quality = 0;
};
struct AppMessageEvent {
  PLOXA_EVENT(AppMessageEvent, "app-message")
  nlohmann::json msg_data;
  std::optional<PeerId> from;  // none: sent through the server's API
};
struct RemoteParticipantsAudioLevelEvent {
  // Keyed by peer, so a peer has one level per event. Iteration order is unspecified, and code
  // reading the map must not depend on it. Levels are `float` here but `double` in
  // `LocalAudioLevelEvent`.
  PLOXA_EVENT(RemoteParticipantsAudioLevelEvent, "remote-participants-audio-level")
  std::unordered_map<PeerId, float> participants_audio_level;
};
struct LocalAudioLevelEvent {
  PLOXA_EVENT(LocalAudioLevelEvent, "local-audio-level")
  double audio_level = 0.0;
};
// Answers one host request, identified by `request_id`. The default of 0 is an ordinary number to
// the type, so a sender must fill in the real id.
struct RequestCompletedEvent {
  PLOXA_EVENT(RequestCompletedEvent, "request-completed")
  std::uint64_t request_id = 0;
  // The type doesn't tie the two optionals together: both may be set, or neither. Whoever builds
  // the event has to set the one that fits the outcome.
  std::optional<RequestError> request_error;
  std::optional<nlohmann::json> request_success;
};

#undef PLOXA_EVENT

using Event = std::variant<
    ErrorEvent, CallStateUpdatedEvent, NetworkConnectionStatusUpdatedEvent, ParticipantJoinedEvent,
    ParticipantLeftEvent, ParticipantUpdatedEvent, ParticipantCountsUpdatedEvent,
    ActiveSpeakerChangedEvent, AvailableDevicesUpdatedEvent, InputsUpdatedEvent,
    PublishingUpdatedEvent, SubscriptionsUpdatedEvent, SubscriptionProfilesUpdatedEvent,
    RecordingStartedEvent, RecordingStoppedEvent, RecordingErrorEvent, LiveStreamStartedEvent,
    LiveStreamStoppedEvent, LiveStreamUpdatedEvent, LiveStreamErrorEvent, LiveStreamWarningEvent,
    TranscriptionStartedEvent, TranscriptionStoppedEvent, TranscriptionUpdatedEvent,
    TranscriptionMessageEvent, TranscriptionErrorEvent, DialoutAnsweredEvent, DialoutConnectedEvent,
    DialoutStoppedEvent, DialoutErrorEvent, DialoutWarningEvent, DialinConnectedEvent,
    DialinReadyEvent, DialinStoppedEvent, DialinErrorEvent, DialinWarningEvent, DtmfEvent,
    NetworkStatsUpdatedEvent, NetworkQualityChangedEvent, AppMessageEvent,
    RemoteParticipantsAudioLevelEvent, LocalAudioLevelEvent, RequestCompletedEvent>;

// Breaks the build when the list grows or shrinks without this number being updated. It can't
// notice a record that is defined above but missing from the list. Order matters a little too: a
// default-constructed `Event` holds the first alternative, an `ErrorEvent` with an empty message.
static_assert(std::variant_size_v<Event> == 43);

// The event's "action".
std::string_view action_of(const Event& event);
// The event's body alone (no "action").
nlohmann::json body_of(const Event& event);
// {"action": ..., body...}: the object the host receives.
nlohmann::json as_user_facing(const Event& event);
// Merges `body` into {"action": action}.
nlohmann::json add_action_to_event(std::string_view action, nlohmann::json body);
// The record's name and body, for log lines.
std::string debug_string(const Event& event);

// A single record converts to a temporary `Event` at the call, so callers can write
// `to_emittable(LocalAudioLevelEvent{level})` without naming the variant.
Emittable to_emittable(const Event& event);

using HostEventSender = common_utils::runtime::mpsc::UnboundedSender<Emittable>;
// Logs `message` at error level and queues the "error" event; a closed channel drops it.
void emit_error(const HostEventSender& sender, std::string message);

}  // namespace ploxa::native
