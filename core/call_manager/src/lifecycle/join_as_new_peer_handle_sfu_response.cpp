/*
 * Finishes a join once the SFU's answer is back. A failed response, an unreadable body or a room
 * that is gone ends it with an error, checked in that order. Otherwise the recording and
 * transcription state from the answer is applied first, and then two media actions are queued:
 * loading the device with the router's capabilities and setting the peer connection configuration.
 * The original responder moves into a JoinAnswer shared by both continuations, so on this path the
 * join is answered from there and not from on_handle.
 */
#include "ploxa/call_manager/lifecycle/join_as_new_peer_handle_sfu_response.h"

#include <mutex>

#include "common/errors.h"
#include "ploxa/call_manager/actor/handler_routines.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/soup/messages/soup_response.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::call_manager::events {

namespace {

constexpr std::string_view kVideoOrientation = "urn:3gpp:video-orientation";
// The stream id every raw-tracks recording goes by.
constexpr std::string_view kRawTracksStreamId = "e1f2f6b7-b1ac-4202-85e5-d446cb6c3d3f";

using JoinResponder =
    CallManagerEventResponder<Outcome<Unit, common_utils::errors::ConnectionError>>;

// The join's answer, given once by the continuations of its two media actions. Released
// unanswered (an action that could not be queued), the join hears a cancellation.
class JoinAnswer {
 public:
  explicit JoinAnswer(JoinResponder responder) : responder_(std::move(responder)) {}
  // The failure is logged even when the join has been answered already, so a second failing action
  // still leaves a trace.
  void fail(std::string_view action, const MediasoupManagerError& error) {
    PLOXA_ERROR(kLogTarget, "Mediasoup action {} failed: {}", action, error.text());
    if (auto responder = take()) std::move(*responder).respond(errors::connection_mediasoup(error));
  }
  void succeed() {
    if (auto responder = take()) std::move(*responder).respond(Unit{});
  }

 private:
  // Swapping in nullopt under the lock gives the responder to the first caller; a later one gets
  // nullopt and does nothing. The lock is gone by the time the caller responds, so respond never
  // runs under mutex_.
  std::optional<JoinResponder> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(responder_, std::nullopt);
  }
  std::mutex mutex_;
  std::optional<JoinResponder> responder_;  // guarded by mutex_
};

}  // namespace

Unit CallManagerEventJoinAsNewPeerHandleSfuResponse::on_handle(
    CallManagerEventJoinAsNewPeerHandleSfuResponse event, CallManagerState& state) {
  auto& responder = event.original_responder;
  if (!event.response.ok()) {
    std::move(responder).respond(errors::connection_signalling(event.response.error()));
    return {};
  }
  auto answer =
      wire_json::from_value<soup::messages::JoinAsNewPeerResponse>(event.response.value());
  if (!answer) {
    std::move(responder).respond(
        errors::connection_signalling(errors::response_deserialization_failed(answer.error())));
    return {};
  }
  // A leave empties state.room, so one handled while the request was under way ends the join here.
  if (!state.room) {
    std::move(responder).respond(errors::connection_not_in_a_call());
    return {};
  }
  // Copies, so that moving them into the media action below leaves the room's own values in place.
  auto url_parameters = state.room->url_parameters;
  auto room_info = state.room->room_info;
  PLOXA_DEBUG(kLogTarget, "join as new peer response: {}", soup::messages::debug_string(*answer));

  // The per-stream state takes precedence: the raw-tracks flag is looked at only when no
  // cloud_recording_state came.
  if (answer->cloud_recording_state) {
    for (auto& [unused, status] : answer->cloud_recording_state->by_stream) {
      from_sfu::common::on_recording_started(state, status);
    }
  } else if (answer->is_recording_raw_tracks) {
    api_settings::RecordingStatus raw_tracks;
    raw_tracks.stream_id = api_settings::StreamId::from_str(kRawTracksStreamId).value();
    from_sfu::common::on_recording_started(state, std::move(raw_tracks));
  }
  if (answer->is_live_transcribing) {
    from_sfu::common::on_transcription_started(state, *answer->is_live_transcribing);
  }

  auto capabilities = std::move(answer->router_rtp_capabilities);
  // Where this extension is negotiated, WebRTC can send frames unrotated with the angle in the RTP
  // header; without it the sender turns the pixels before encoding.
  std::erase_if(capabilities.header_extensions,
                [](const auto& extension) { return extension.uri == kVideoOrientation; });
  // The media session manager runs its actions in order: the join is answered once the
  // device is loaded and the configuration set, or with the first of their failures.
  auto join = std::make_shared<JoinAnswer>(std::move(responder));
  // Success answers nothing yet, since the configuration is still to come. After a failure here, a
  // success of the second action finds no responder left.
  state.mediasoup_emitter->ensure_loaded(
      std::move(capabilities), [join](MediasoupOutcome<Unit> loaded) {
        if (!loaded) join->fail("JoinAsNewPeer EnsureLoaded", loaded.error());
      });
  state.mediasoup_emitter->update_peer_connection_config(
      std::move(url_parameters), std::move(room_info), [join](MediasoupOutcome<Unit> configured) {
        if (!configured) {
          join->fail("JoinAsNewPeer UpdatePeerConnectionConfig", configured.error());
        } else {
          join->succeed();
        }
      });
  return {};
}

}  // namespace ploxa::call_manager::events
