/*
 * Turns typed events into the JSON the host receives. One `body` overload per event type builds
 * the members, `body_of` picks the overload by visiting the variant, and `as_user_facing` joins
 * the result with the type's action name. `to_emittable` wraps that JSON for the host channel, so
 * from there on an event travels as plain JSON. Nothing here keeps state, and only `emit_error`
 * sends anything itself.
 */
#include "ploxa/native/events.h"

#include <type_traits>

#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/url/merge_json.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/participant_json.h"
#include "ploxa/native/execution_context.h"
#include "ploxa/user_facing/user_facing.h"

namespace ploxa::native {

namespace {

using nlohmann::json;
using user_facing::as_user_facing;

// Returns `json` and not a string, so that it can share a conditional expression with another JSON
// value, as the app message's `from` does.
json id_text(const PeerId& id) {
  return id.to_string();
}

// An unset value leaves its key out altogether; it is not written as null. The types with a text
// form of their own are converted first, and the rest rely on their JSON conversion.
template <class T>
void put_optional(json& body, const char* key, const std::optional<T>& value) {
  if (!value) return;
  if constexpr (std::is_same_v<T, PeerId>) {
    body[key] = id_text(*value);
  } else if constexpr (std::is_same_v<T, api_settings::StreamId>) {
    body[key] = value->to_string();
  } else if constexpr (std::is_same_v<T, Threshold>) {
    body[key] = std::string(as_user_facing_str(*value));
  } else {
    body[key] = *value;
  }
}

// Shared by the recording and live stream messages. `message` is always present, `streamId` only
// when the stream is known.
json stream_message(const std::optional<api_settings::StreamId>& stream_id,
                    const std::string& message) {
  json body = json::object();
  put_optional(body, "streamId", stream_id);
  body["message"] = message;
  return body;
}

// The common start of the dial-in and dial-out bodies, to which callers add their own members. It
// works for any event with a `session_id` and an optional `action_trace_id`.
template <class E>
json session_body(const E& e) {
  json body = {{"sessionId", id_text(e.session_id)}};
  put_optional(body, "actionTraceId", e.action_trace_id);
  return body;
}

// Each assignment replaces the value under its name, so a name given twice would keep the last
// one.
json sip_headers(const SipHeaders& headers) {
  json out = json::object();
  for (const auto& [name, value] : headers) out[name] = value;
  return out;
}

// The outer braces hold key and value pairs, which nlohmann's `json` reads as an object.
json body(const ErrorEvent& e) {
  return {{"message", e.message}};
}
// `callConfiguration` is always written, as null when there is none, unlike the optional members
// that `put_optional` leaves out.
json body(const CallStateUpdatedEvent& e) {
  json out = {{"state", std::string(e.state.as_user_facing_str())},
              {"callConfiguration",
               e.call_configuration ? core_types::call_config::as_user_facing(*e.call_configuration)
                                    : json(nullptr)}};
  // An error is told only while the call is ending. One held in any other state is not passed on
  // to the host.
  const bool ending = e.state.kind == core_types::CallState::Kind::Leaving ||
                      e.state.kind == core_types::CallState::Kind::Left;
  if (ending && e.state.error) out["error"] = {{"message", *e.state.error}};
  return out;
}
json body(const NetworkConnectionStatusUpdatedEvent& e) {
  return {{"connection", core_types::participant::as_user_facing(e.connection)},
          {"event", core_types::participant::as_user_facing(e.event)}};
}
json body(const ParticipantJoinedEvent& e) {
  return {{"participant", core_types::participant::as_user_facing(e.participant)}};
}
// Only the id and the info of the one who left are sent, not the whole participant as on joining.
json body(const ParticipantLeftEvent& e) {
  return {{"participant",
           {{"id", id_text(e.participant.id)},
            {"info", core_types::participant::as_user_facing(e.participant.info)}}},
          {"leftReason", core_types::participant::as_user_facing(e.left_reason)}};
}
json body(const ParticipantUpdatedEvent& e) {
  return {{"participant", core_types::participant::as_user_facing(e.participant)}};
}
json body(const ParticipantCountsUpdatedEvent& e) {
  return {{"present", e.present}, {"hidden", e.hidden}};
}
// Without an active speaker the body is an empty object, so the host sees the missing
// `participant` key and not a null.
json body(const ActiveSpeakerChangedEvent& e) {
  json out = json::object();
  if (e.participant) out["participant"] = core_types::participant::as_user_facing(*e.participant);
  return out;
}
json body(const AvailableDevicesUpdatedEvent& e) {
  return {{"availableDevices", as_user_facing(e.available_devices)}};
}
json body(const InputsUpdatedEvent& e) {
  return {{"inputs", api_settings::as_user_facing(e.inputs)}};
}
json body(const PublishingUpdatedEvent& e) {
  return {{"publishing", api_settings::as_user_facing(e.publishing)}};
}
json body(const SubscriptionsUpdatedEvent& e) {
  return {{"subscriptions", api_settings::as_user_facing(e.subscriptions)}};
}
json body(const SubscriptionProfilesUpdatedEvent& e) {
  return {{"profiles", api_settings::as_user_facing(e.profiles)}};
}
json body(const RecordingStartedEvent& e) {
  return {{"status", api_settings::as_user_facing(e.status)}};
}
json body(const RecordingStoppedEvent& e) {
  return {{"streamId", e.stream_id.to_string()}};
}
json body(const RecordingErrorEvent& e) {
  return stream_message(e.stream_id, e.message);
}
json body(const LiveStreamStartedEvent& e) {
  return {{"status", api_settings::as_user_facing(e.status)}};
}
json body(const LiveStreamStoppedEvent& e) {
  return {{"streamId", e.stream_id.to_string()}};
}
json body(const LiveStreamUpdatedEvent& e) {
  return {{"update", api_settings::as_user_facing(e.update)}};
}
json body(const LiveStreamErrorEvent& e) {
  return stream_message(e.stream_id, e.message);
}
json body(const LiveStreamWarningEvent& e) {
  return stream_message(e.stream_id, e.message);
}
json body(const TranscriptionStartedEvent& e) {
  return {{"status", api_settings::as_user_facing(e.status)}};
}
// `stoppedByError` is written whatever its value, while `updatedBy` appears only when someone is
// named.
json body(const TranscriptionStoppedEvent& e) {
  json out = json::object();
  put_optional(out, "updatedBy", e.updated_by);
  out["stoppedByError"] = e.stopped_by_error;
  return out;
}
json body(const TranscriptionUpdatedEvent& e) {
  return {{"update", api_settings::as_user_facing(e.update)}};
}
// The track type and the raw response are left out when unset; the other three members are always
// there.
json body(const TranscriptionMessageEvent& e) {
  json out = {{"participantId", e.participant_id}, {"text", e.text}, {"timestamp", e.timestamp}};
  put_optional(out, "trackType", e.track_type);
  put_optional(out, "rawResponse", e.raw_response);
  return out;
}
json body(const TranscriptionErrorEvent& e) {
  return {{"message", e.message}};
}
json body(const DialoutAnsweredEvent& e) {
  return session_body(e);
}
json body(const DialoutConnectedEvent& e) {
  return session_body(e);
}
// The message is optional for a stop, whereas the dial-out error and warning always carry one.
json body(const DialoutStoppedEvent& e) {
  json out = session_body(e);
  put_optional(out, "message", e.message);
  return out;
}
json body(const DialoutErrorEvent& e) {
  json out = session_body(e);
  out["message"] = e.message;
  return out;
}
json body(const DialoutWarningEvent& e) {
  json out = session_body(e);
  out["message"] = e.message;
  return out;
}
// Headers that are set but empty give `sipHeaders` as an empty object; unset headers leave the key
// out.
json body(const DialinConnectedEvent& e) {
  json out = session_body(e);
  put_optional(out, "displayName", e.display_name);
  put_optional(out, "sipFrom", e.sip_from);
  if (e.sip_headers) out["sipHeaders"] = sip_headers(*e.sip_headers);
  return out;
}
json body(const DialinReadyEvent& e) {
  return {{"sipEndpoint", e.sip_endpoint}};
}
json body(const DialinStoppedEvent& e) {
  json out = session_body(e);
  put_optional(out, "sipFrom", e.sip_from);
  if (e.sip_headers) out["sipHeaders"] = sip_headers(*e.sip_headers);
  return out;
}
json body(const DialinErrorEvent& e) {
  json out = session_body(e);
  out["message"] = e.message;
  return out;
}
json body(const DialinWarningEvent& e) {
  json out = session_body(e);
  out["message"] = e.message;
  return out;
}
json body(const DtmfEvent& e) {
  return {{"sessionId", id_text(e.session_id)},
          {"tone", e.tone},
          {"volume", e.volume},
          {"method", api_settings::as_user_facing(e.method)}};
}
// The earlier threshold is sent only when there is one. A change from `Good` to `Low` gives
// `threshold` "low" and `previousThreshold` "good"; without an earlier value the second key is
// missing.
json body(const NetworkStatsUpdatedEvent& e) {
  json out = {{"stats", e.stats},
              {"threshold", std::string(as_user_facing_str(e.threshold))},
              {"quality", e.quality}};
  put_optional(out, "previousThreshold", e.maybe_previous_threshold);
  return out;
}
json body(const NetworkQualityChangedEvent& e) {
  return {{"threshold", std::string(as_user_facing_str(e.threshold))}, {"quality", e.quality}};
}
// A message without a sender's id is reported as coming from "api", so `from` is never missing or
// null.
json body(const AppMessageEvent& e) {
  return {{"msgData", e.msg_data}, {"from", e.from ? id_text(*e.from) : json("api")}};
}
// The peer ids become the keys of the object, each with its level as the value. Starting from an
// explicit object makes an empty set of participants come out as an empty object and not as null.
json body(const RemoteParticipantsAudioLevelEvent& e) {
  json levels = json::object();
  for (const auto& [id, level] : e.participants_audio_level) {
    levels[id.to_string()] = as_user_facing(level);
  }
  return {{"participantsAudioLevel", std::move(levels)}};
}
json body(const LocalAudioLevelEvent& e) {
  return {{"audioLevel", as_user_facing(e.audio_level)}};
}
// The id sits in an object of its own, under `requestId`. Error and success are tested separately,
// so a completion that has neither carries the id alone.
json body(const RequestCompletedEvent& e) {
  json out = {{"requestId", {{"id", e.request_id}}}};
  if (e.request_error) out["requestError"] = {{"msg", e.request_error->msg}};
  if (e.request_success) out["requestSuccess"] = *e.request_success;
  return out;
}

}  // namespace

// `VeryLow` leaves the switch for the last return, which gives the function a result on every
// path. With no default case, a compiler can warn when a new threshold is not handled.
std::string_view as_user_facing_str(Threshold threshold) {
  switch (threshold) {
    case Threshold::Good:
      return "good";
    case Threshold::Low:
      return "low";
    case Threshold::VeryLow:
      break;
  }
  return "very-low";
}

// The action is a constant of the event's type, so the values inside the event play no part.
std::string_view action_of(const Event& event) {
  return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::kAction; }, event);
}

// Overload resolution chooses the `body` for the type held, so a new type in `Event` needs an
// overload of its own before this compiles.
nlohmann::json body_of(const Event& event) {
  return std::visit([](const auto& e) { return body(e); }, event);
}

// Puts the body's members beside `action` in one flat object, without nesting them under a key.
nlohmann::json add_action_to_event(std::string_view action, nlohmann::json body) {
  nlohmann::json out = {{"action", std::string(action)}};
  common_utils::url::merge_json(out, body);
  return out;
}

nlohmann::json as_user_facing(const Event& event) {
  return add_action_to_event(action_of(event), body_of(event));
}

// Prints the record name and then the body without its action, since the name already tells which
// event it is.
std::string debug_string(const Event& event) {
  auto name = std::visit([](const auto& e) { return std::decay_t<decltype(e)>::kName; }, event);
  return std::string(name) + " " + body_of(event).dump();
}

Emittable to_emittable(const Event& event) {
  return Emittable{as_user_facing(event)};
}

// The message is logged before it is moved into the event; in the other order the log line could
// come out empty. A result from `send` that tests true means the event was not delivered, which is
// only logged.
void emit_error(const HostEventSender& sender, std::string message) {
  PLOXA_ERROR(kLogTarget, "{}", message);
  if (sender.send(to_emittable(ErrorEvent{std::move(message)}))) {
    // The client is being torn down: nobody is left to tell.
    PLOXA_WARN(kLogTarget, "Could not emit error message");
  }
}

}  // namespace ploxa::native
