/*
 * Turns one room-state update into one call-manager event. post_room_state_update visits the
 * update's variant with ToEvent, and the overload for the alternative held moves the payload into
 * an event and posts it. Cloud and raw-track recordings share their events, so the differences
 * between them are settled here, as are missing optional fields. Nothing is awaited or returned,
 * so events are posted in the order in which the updates are passed in.
 */
#include "room_state_events.h"

#include "ploxa/call_manager/events/from_sfu/sfu_dialin_connected.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialin_error.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialin_ready.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialin_stopped.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialin_warning.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialout_answered.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialout_connected.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialout_error.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialout_stopped.h"
#include "ploxa/call_manager/events/from_sfu/sfu_dialout_warning.h"
#include "ploxa/call_manager/events/from_sfu/sfu_livestream_error.h"
#include "ploxa/call_manager/events/from_sfu/sfu_livestream_started.h"
#include "ploxa/call_manager/events/from_sfu/sfu_livestream_stopped.h"
#include "ploxa/call_manager/events/from_sfu/sfu_livestream_updated.h"
#include "ploxa/call_manager/events/from_sfu/sfu_livestream_warning.h"
#include "ploxa/call_manager/events/from_sfu/sfu_recording_error.h"
#include "ploxa/call_manager/events/from_sfu/sfu_recording_started.h"
#include "ploxa/call_manager/events/from_sfu/sfu_recording_stopped.h"
#include "ploxa/call_manager/events/from_sfu/sfu_sip_dtmf_event.h"
#include "ploxa/call_manager/events/from_sfu/sfu_transcription_error.h"
#include "ploxa/call_manager/events/from_sfu/sfu_transcription_started.h"
#include "ploxa/call_manager/events/from_sfu/sfu_transcription_stopped.h"
#include "ploxa/call_manager/events/from_sfu/sfu_transcription_updated.h"

namespace ploxa::native {

namespace events = call_manager::events;
using M = soup::messages::RoomStateUpdateMsg;

namespace {

// Keeps absent headers apart from empty ones: no headers give nullopt, an empty set gives the JSON
// object {}.
std::optional<nlohmann::json> headers_json(
    const std::optional<soup::messages::room_state::SipHeaders>& headers) {
  if (!headers) return std::nullopt;
  // Starts as an explicit object because a default-constructed json is null, which is what an
  // empty set of headers would otherwise become.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : *headers) out[name] = value;
  return out;
}

// Each update as its event; aliases of one "action" share a variant.
struct ToEvent {
  // Borrowed, not owned. The visitor is a temporary that lives only for the visit, so the
  // reference cannot outlast the caller's call manager.
  const call_manager::CallManager& cm;

  // The overloads take their payload by value and the visit hands it over as an rvalue, so strings
  // and layouts can be moved on into the event. The inner braces build the state object that the
  // event wraps.
  void operator()(M::StartCloudRecording u) const {
    cm.post(events::CallManagerEventSfuRecordingStarted{
        {u.instance_id, u.recording_id, u.started_by, std::move(u.layout)}});
  }
  void operator()(M::StopCloudRecording u) const {
    cm.post(events::CallManagerEventSfuRecordingStopped{u.instance_id});
  }
  void operator()(M::CloudRecordingError u) const {
    cm.post(events::CallManagerEventSfuRecordingError{std::move(u.error_msg), u.instance_id});
  }
  // Posts the same event as a cloud recording. Raw tracks bring no layout, so nullopt fills the
  // place where the cloud overload passes u.layout.
  void operator()(M::StartRecordingRawTracks u) const {
    cm.post(events::CallManagerEventSfuRecordingStarted{
        {u.instance_id, u.recording_id, u.started_by, std::nullopt}});
  }
  // Indistinguishable from a stopped cloud recording once posted, except by the instance id.
  void operator()(M::StopRecordingRawTracks u) const {
    cm.post(events::CallManagerEventSfuRecordingStopped{u.instance_id});
  }
  // Passes no instance id, unlike the cloud recording error above, so a handler of this event must
  // cope with an error that names no recording.
  void operator()(M::RawTracksRecordingError u) const {
    cm.post(events::CallManagerEventSfuRecordingError{std::move(u.message), std::nullopt});
  }
  void operator()(M::StartLiveStreaming u) const {
    cm.post(events::CallManagerEventSfuLivestreamStarted{
        {u.instance_id, u.started_by, std::move(u.layout)}});
  }
  void operator()(M::StopLiveStreaming u) const {
    cm.post(events::CallManagerEventSfuLivestreamStopped{u.instance_id});
  }
  void operator()(M::UpdateLiveStreaming u) const {
    cm.post(events::CallManagerEventSfuLivestreamUpdated{{u.instance_id, u.state}});
  }
  void operator()(M::LiveStreamingError u) const {
    cm.post(events::CallManagerEventSfuLivestreamError{std::move(u.message), u.instance_id});
  }
  void operator()(M::LiveStreamingWarning u) const {
    cm.post(events::CallManagerEventSfuLivestreamWarning{std::move(u.message), u.instance_id});
  }
  void operator()(M::StartTranscription u) const {
    cm.post(events::CallManagerEventSfuTranscriptionStarted{std::move(u.status)});
  }
  // updated_by may be absent or may hold something other than a peer id. In both cases by stays
  // empty, and the event does not show which it was.
  void operator()(M::StopTranscription u) const {
    std::optional<core_types::PeerId> by;
    if (u.updated_by) {
      if (const auto* peer = std::get_if<core_types::PeerId>(&u.updated_by->value)) by = *peer;
    }
    cm.post(events::CallManagerEventSfuTranscriptionStopped{by, false});
  }
  // Here updated_by goes on unchanged, without the narrowing to a peer id that StopTranscription
  // does.
  void operator()(M::UpdateTranscription u) const {
    cm.post(events::CallManagerEventSfuTranscriptionUpdated{
        {std::move(u.instance_id), std::move(u.participants), u.updated_by}});
  }
  void operator()(M::TranscriptionError u) const {
    cm.post(events::CallManagerEventSfuTranscriptionError{std::move(u.message)});
  }
  // A missing trace id becomes an empty string for the connected and answered events, so their
  // handlers cannot tell missing from empty. The stopped, error and warning events below keep it
  // optional.
  void operator()(M::DialoutConnected u) const {
    cm.post(
        events::CallManagerEventSfuDialoutConnected{u.session_id, u.action_trace_id.value_or("")});
  }
  void operator()(M::DialoutAnswered u) const {
    cm.post(
        events::CallManagerEventSfuDialoutAnswered{u.session_id, u.action_trace_id.value_or("")});
  }
  // The other way round from the two overloads above: the trace id stays optional, and a missing
  // message becomes an empty string.
  void operator()(M::DialoutStopped u) const {
    cm.post(events::CallManagerEventSfuDialoutStopped{u.session_id, std::move(u.action_trace_id),
                                                      u.message.value_or("")});
  }
  void operator()(M::DialoutError u) const {
    cm.post(events::CallManagerEventSfuDialoutError{u.session_id, std::move(u.action_trace_id),
                                                    std::move(u.message)});
  }
  void operator()(M::DialoutWarning u) const {
    cm.post(events::CallManagerEventSfuDialoutWarning{u.session_id, std::move(u.action_trace_id),
                                                      std::move(u.message)});
  }
  // The SIP headers go through headers_json, so a call that came without headers still reaches the
  // event as nullopt and not as an empty object.
  void operator()(M::DialinConnected u) const {
    cm.post(events::CallManagerEventSfuDialinConnected{
        u.session_id, std::move(u.action_trace_id), std::move(u.display_name),
        std::move(u.sip_from), headers_json(u.sip_headers)});
  }
  // Carries only the SIP endpoint; no session id is passed on, in contrast to the other dial-in
  // events.
  void operator()(M::DialinReady u) const {
    cm.post(events::CallManagerEventSfuDialinReady{std::move(u.sip_endpoint)});
  }
  // Repeats the caller's SIP address and headers along with the session id, so a handler need not
  // have kept them from the connected event.
  void operator()(M::DialinStopped u) const {
    cm.post(events::CallManagerEventSfuDialinStopped{u.session_id, std::move(u.action_trace_id),
                                                     std::move(u.sip_from),
                                                     headers_json(u.sip_headers)});
  }
  void operator()(M::DialinError u) const {
    cm.post(events::CallManagerEventSfuDialinError{u.session_id, std::move(u.action_trace_id),
                                                   std::move(u.message)});
  }
  void operator()(M::DialinWarning u) const {
    cm.post(events::CallManagerEventSfuDialinWarning{u.session_id, std::move(u.action_trace_id),
                                                     std::move(u.message)});
  }
  void operator()(M::SipDtmfEvent u) const {
    // as_user_facing returns JSON, and get<std::string>() throws on anything but a string. The
    // type is therefore checked below, and any other value becomes an empty method name.
    const auto method = api_settings::as_user_facing(u.method);
    cm.post(events::CallManagerEventSfuSipDtmfEvent{
        u.session_id, std::move(u.tone), u.volume,
        method.is_string() ? method.get<std::string>() : std::string()});
  }
};

}  // namespace

// Takes the update by value so that its payload can be moved out. std::visit needs an overload for
// every alternative, so a new kind of update does not compile until ToEvent handles it.
void post_room_state_update(const call_manager::CallManager& call_manager, M update) {
  std::visit(ToEvent{call_manager}, std::move(update.value));
}

}  // namespace ploxa::native
