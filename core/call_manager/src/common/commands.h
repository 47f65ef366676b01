// What the recording, live-stream, transcription, dial-out and SIP commands share: their
// errors with the texts the host receives, reading an SFU answer into its record, and sending
// a request whose answer comes back to the loop as a follow-up event.
//
// Private to the call operations; used on the call manager's loop only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "ploxa/call_manager/actor/call_manager.h"
#include "ploxa/call_manager/common/handle_generic_sfu_response.h"
#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/errors/result.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/soup/messages/messages.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::call_manager::events::common {

namespace errors = common_utils::errors;

// A settings-model properties error carried by a domain error. The host sees a refused
// command's diagnostic form, so it names the case: the error's own form where it has one.
template <class P>
struct PropertiesError {
  P error;
  std::string diagnostic_name;
  std::string text() const { return error.to_string(); }
  std::string diagnostic() const {
    if constexpr (requires { error.diagnostic(); }) {
      return error.diagnostic();
    } else {
      return diagnostic_name;
    }
  }
};

template <class E>
E not_in_a_call() {
  return E(typename E::CallState{errors::CallStateError::NotInACall{}});
}

// `diagnostic`: the case's name, for an error without a diagnostic form of its own.
template <class E, class P>
E properties_error(P error, std::string diagnostic) {
  return E(typename E::Properties{
      errors::BoxedError(PropertiesError<P>{std::move(error), std::move(diagnostic)})});
}

template <class E, class P>
requires requires(const P& p) {
  p.diagnostic();
}
E properties_error(P error) {
  return properties_error<E>(std::move(error), std::string());
}

template <class E>
E signalling_error(const SignallingError& error) {
  return detail::signalling_error<E>(error);
}

// The answer's "msgData" read as `R`, or the signalling error the command answers.
template <class R>
errors::Result<R, SignallingError> read_answer(const SfuResponse& response) {
  if (!response.ok()) return errors::fail(response.error());
  auto answer = wire_json::from_value<R>(response.value());
  if (!answer) {
    const std::string message = answer.error().to_string();
    return errors::fail(SignallingError::response_deserialization_failed(
        core_types::signalling::JsonError{message, message}));
  }
  return std::move(*answer);
}

// Sends `request`; when it is answered or fails, `make_follow_up(SfuResponse)` builds the event
// that is posted back. The continuation holds the call manager weakly: with the call gone the
// event, and the responder inside it, are dropped (the command answers `Cancelled`).
template <class MakeFollowUp>
void send_with_follow_up(CallManagerState& state, SoupRequest request,
                         std::optional<common_utils::timers::Duration> timeout,
                         MakeFollowUp make_follow_up) {
  state.sfu_emitter->send_with_response(
      std::move(request), timeout,
      [call_manager = state.event_helper.call_manager(),
       make = std::move(make_follow_up)](SfuResponse response) mutable {
        auto event = make(std::move(response));
        if (auto strong = call_manager.lock()) strong->post(std::move(event));
      });
}

// The stop and update commands: their answer goes through the generic answer handler.
template <class R, class E>
void send_with_generic_answer(CallManagerState& state, SoupRequest request,
                              CallManagerEventResponder<Outcome<Unit, E>> responder) {
  send_with_follow_up(state, std::move(request), std::nullopt,
                      [responder = std::move(responder)](SfuResponse response) mutable {
                        return CallManagerEventHandleGenericSfuResponse<R, E>{std::move(response),
                                                                              std::move(responder)};
                      });
}

// The local participant's permissions as its presence holds them, if known.
inline const core_types::participant_permissions::ParticipantPermissions* local_permissions(
    const CallManagerState& state) {
  const auto& permissions = state.presence.local.permissions;
  return permissions ? &*permissions : nullptr;
}

// A layout of preset "default" or "portrait" asking for more than 20 camera streams.
inline bool too_many_cam_streams(const std::optional<api_settings::PloxaStreamingLayout>& layout) {
  return layout && !layout->is_valid();
}

}  // namespace ploxa::call_manager::events::common
