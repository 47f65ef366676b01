/*
 * Translates a room state update from the SFU into the matching call manager event and posts it.
 * post_room_state_update visits the update's variant with a Poster, whose overload for the held
 * message type builds one event from the message's fields and passes it to CallManager::post.
 * Nothing is applied to the call state here; that is left to the handlers of the posted events.
 * Texts are moved out of the message, so an update is used up by one visit.
 */
#include "ploxa/call_manager/common/room_state_update.h"

#include "ploxa/call_manager/livestream/sfu_livestream_error.h"
#include "ploxa/call_manager/livestream/sfu_livestream_started.h"
#include "ploxa/call_manager/livestream/sfu_livestream_stopped.h"
#include "ploxa/call_manager/livestream/sfu_livestream_updated.h"
#include "ploxa/call_manager/livestream/sfu_livestream_warning.h"
#include "ploxa/call_manager/recording/sfu_recording_error.h"
#include "ploxa/call_manager/recording/sfu_recording_started.h"
#include "ploxa/call_manager/recording/sfu_recording_stopped.h"
#include "ploxa/call_manager/telephony/sfu_dialin_connected.h"
#include "ploxa/call_manager/telephony/sfu_dialin_error.h"
#include "ploxa/call_manager/telephony/sfu_dialin_ready.h"
#include "ploxa/call_manager/telephony/sfu_dialin_stopped.h"
#include "ploxa/call_manager/telephony/sfu_dialin_warning.h"
#include "ploxa/call_manager/telephony/sfu_dialout_answered.h"
#include "ploxa/call_manager/telephony/sfu_dialout_connected.h"
#include "ploxa/call_manager/telephony/sfu_dialout_error.h"
#include "ploxa/call_manager/telephony/sfu_dialout_stopped.h"
#include "ploxa/call_manager/telephony/sfu_dialout_warning.h"
#include "ploxa/call_manager/telephony/sfu_sip_dtmf_event.h"
#include "ploxa/call_manager/transcription/sfu_transcription_error.h"
#include "ploxa/call_manager/transcription/sfu_transcription_started.h"
#include "ploxa/call_manager/transcription/sfu_transcription_stopped.h"
#include "ploxa/call_manager/transcription/sfu_transcription_updated.h"
#include "ploxa/soup/messages/messages.h"

namespace ploxa::call_manager::events::from_sfu {

namespace {

using Msg = soup::messages::RoomStateUpdateMsg;

// Absent headers stay absent, while a present but empty set gives an empty JSON object. Since
// nlohmann::json keeps object keys unique and sorted, the order of the headers is not kept, and a
// repeated name would end up with its last value.
std::optional<nlohmann::json> headers(
    const std::optional<soup::messages::room_state::SipHeaders>& h) {
  if (!h) return std::nullopt;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : *h) out[key] = value;
  return out;
}

// std::visit compiles only when every alternative of the variant can be passed to one of these
// overloads, so a new message type needs one here. They take non-const references because many of
// them move fields out of the message. The manager is held by reference, which is enough because a
// Poster lives only for the one visit.
struct Poster {
  const CallManager& manager;

  // Cloud and raw-tracks recording share the same started, stopped and error events, so past this
  // point a handler can tell the two apart only by what the event carries.
  void operator()(Msg::StartCloudRecording& u) const {
    manager.post(CallManagerEventSfuRecordingStarted{u.status()});
  }
  void operator()(Msg::StartRecordingRawTracks& u) const {
    manager.post(CallManagerEventSfuRecordingStarted{u.status()});
  }
  void operator()(Msg::StopCloudRecording& u) const {
    manager.post(CallManagerEventSfuRecordingStopped{u.instance_id});
  }
  void operator()(Msg::StopRecordingRawTracks& u) const {
    manager.post(CallManagerEventSfuRecordingStopped{u.instance_id});
  }
  void operator()(Msg::CloudRecordingError& u) const {
    manager.post(CallManagerEventSfuRecordingError{std::move(u.error_msg), u.instance_id});
  }
  void operator()(Msg::RawTracksRecordingError& u) const {
    // The instance id is left empty here, unlike in the cloud error above, which passes its id on.
    manager.post(CallManagerEventSfuRecordingError{std::move(u.message), std::nullopt});
  }
  void operator()(Msg::StartLiveStreaming& u) const {
    manager.post(CallManagerEventSfuLivestreamStarted{
        api_settings::LiveStreamStatus{u.instance_id, u.started_by, std::move(u.layout)}});
  }
  // Carries just the id and the new state; the layout and who started the stream come only with
  // the start event.
  void operator()(Msg::UpdateLiveStreaming& u) const {
    manager.post(CallManagerEventSfuLivestreamUpdated{
        api_settings::LiveStreamUpdate{u.instance_id, u.state}});
  }
  void operator()(Msg::StopLiveStreaming& u) const {
    manager.post(CallManagerEventSfuLivestreamStopped{u.instance_id});
  }
  void operator()(Msg::LiveStreamingError& u) const {
    manager.post(CallManagerEventSfuLivestreamError{std::move(u.message), u.instance_id});
  }
  void operator()(Msg::LiveStreamingWarning& u) const {
    manager.post(CallManagerEventSfuLivestreamWarning{std::move(u.message), u.instance_id});
  }
  void operator()(Msg::StartTranscription& u) const {
    manager.post(CallManagerEventSfuTranscriptionStarted{std::move(u.status)});
  }
  void operator()(Msg::UpdateTranscription& u) const {
    manager.post(CallManagerEventSfuTranscriptionUpdated{u.update()});
  }
  void operator()(Msg::StopTranscription& u) const {
    // A participant's id names who stopped it; any other text means an error stopped it.
    CallManagerEventSfuTranscriptionStopped event;
    // With no updated_by, the event is posted with both fields at their defaults. A PeerId fills
    // updated_by; another alternative sets only stopped_by_error, and its content is dropped.
    if (u.updated_by) {
      if (const auto* id = std::get_if<core_types::PeerId>(&u.updated_by->value)) {
        event.updated_by = *id;
      } else {
        event.stopped_by_error = true;
      }
    }
    manager.post(std::move(event));
  }
  void operator()(Msg::TranscriptionError& u) const {
    manager.post(CallManagerEventSfuTranscriptionError{std::move(u.message)});
  }
  void operator()(Msg::DialoutConnected& u) const {
    manager.post(CallManagerEventSfuDialoutConnected{u.session_id, std::move(u.action_trace_id)});
  }
  void operator()(Msg::DialoutAnswered& u) const {
    manager.post(CallManagerEventSfuDialoutAnswered{u.session_id, std::move(u.action_trace_id)});
  }
  void operator()(Msg::DialoutStopped& u) const {
    manager.post(CallManagerEventSfuDialoutStopped{u.session_id, std::move(u.action_trace_id),
                                                   std::move(u.message)});
  }
  void operator()(Msg::DialoutError& u) const {
    manager.post(CallManagerEventSfuDialoutError{u.session_id, std::move(u.action_trace_id),
                                                 std::move(u.message)});
  }
  void operator()(Msg::DialoutWarning& u) const {
    manager.post(CallManagerEventSfuDialoutWarning{u.session_id, std::move(u.action_trace_id),
                                                   std::move(u.message)});
  }
  void operator()(Msg::DialinConnected& u) const {
    manager.post(CallManagerEventSfuDialinConnected{u.session_id, std::move(u.action_trace_id),
                                                    std::move(u.display_name),
                                                    std::move(u.sip_from), headers(u.sip_headers)});
  }
  // The one telephony event posted without a session id; the SIP endpoint is all it carries.
  void operator()(Msg::DialinReady& u) const {
    manager.post(CallManagerEventSfuDialinReady{std::move(u.sip_endpoint)});
  }
  // A stopped dial-in brings its SIP origin and headers, where a stopped dial-out brings a
  // message.
  void operator()(Msg::DialinStopped& u) const {
    manager.post(CallManagerEventSfuDialinStopped{u.session_id, std::move(u.action_trace_id),
                                                  std::move(u.sip_from), headers(u.sip_headers)});
  }
  void operator()(Msg::DialinError& u) const {
    manager.post(CallManagerEventSfuDialinError{u.session_id, std::move(u.action_trace_id),
                                                std::move(u.message)});
  }
  void operator()(Msg::DialinWarning& u) const {
    manager.post(CallManagerEventSfuDialinWarning{u.session_id, std::move(u.action_trace_id),
                                                  std::move(u.message)});
  }
  void operator()(Msg::SipDtmfEvent& u) const {
    // A method without a user-facing text reaches the host as "" rather than throwing here.
    const auto method = api_settings::as_user_facing(u.method);
    manager.post(CallManagerEventSfuSipDtmfEvent{
        u.session_id, std::move(u.tone), u.volume,
        method.is_string() ? method.get<std::string>() : std::string()});
  }
};

}  // namespace

// The update is taken by value and visited as an lvalue: the overloads bind to non-const lvalue
// references, and what they move out comes from this function's own parameter.
void post_room_state_update(const CallManager& call_manager, Msg update) {
  std::visit(Poster{call_manager}, update.value);
}

}  // namespace ploxa::call_manager::events::from_sfu
