// Reads the SFU's answer to a stop or update command, whose only member is "ok", and answers
// the command's responder: success, "Unknown call client error" when the SFU said no, or the
// signalling error (a failed request, or "Failed to deserialize response: {}").
#pragma once

#include <type_traits>

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

namespace detail {

// A settings-model properties error as the payload of a domain error's `Properties`.
template <class P>
struct PropertiesErrorValue {
  P error;
  std::string text() const { return error.to_string(); }
  std::string diagnostic() const { return "UnknownCallClientError"; }
};

template <class E>
E unknown_call_client_error() {
  namespace errors = common_utils::errors;
  if constexpr (std::is_same_v<E, errors::RecordingError>) {
    using P = api_settings::RecordingPropertiesError;
    return typename E::Properties{
        errors::BoxedError(PropertiesErrorValue<P>{P{P::Kind::UnknownCallClientError}})};
  } else if constexpr (std::is_same_v<E, errors::DialoutError>) {
    using P = api_settings::DialoutPropertiesError;
    return typename E::Properties{
        errors::BoxedError(PropertiesErrorValue<P>{P{P::Kind::UnknownCallClientError}})};
  } else if constexpr (std::is_same_v<E, errors::TranscriptionError>) {
    using P = api_settings::TranscriptionPropertiesError;
    return typename E::Properties{
        errors::BoxedError(PropertiesErrorValue<P>{P{P::Kind::UnknownCallClientError}})};
  } else {
    static_assert(std::is_same_v<E, errors::LiveStreamError>);
    using P = api_settings::LiveStreamPropertiesError;
    return typename E::Properties{
        errors::BoxedError(PropertiesErrorValue<P>{P{P::Kind::UnknownCallClientError}})};
  }
}

// Recording commands carry signalling failures inside the SFU client's error.
template <class E>
E signalling_error(const SignallingError& error) {
  namespace errors = common_utils::errors;
  if constexpr (std::is_same_v<E, errors::RecordingError>) {
    return typename E::SfuClient{errors::BoxedError(SoupSfuClientError(error))};
  } else {
    return typename E::Signalling{errors::BoxedError(SignallingErrorValue(error))};
  }
}

}  // namespace detail

// R: the answer record; E: the command's error.
template <class R, class E>
struct CallManagerEventHandleGenericSfuResponse {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventHandleGenericSfuResponse";

  SfuResponse response;
  CallManagerEventResponder<Outcome<Unit, E>> original_responder =
      CallManagerEventResponder<Outcome<Unit, E>>::ignore();

  static Unit on_handle(CallManagerEventHandleGenericSfuResponse event, CallManagerState&) {
    std::move(event.original_responder).respond(read_answer(event.response));
    return {};
  }

  static Outcome<Unit, E> read_answer(const SfuResponse& response) {
    using common_utils::errors::fail;
    if (!response.ok()) return fail(detail::signalling_error<E>(response.error()));
    auto answer = wire_json::from_value<R>(response.value());
    if (!answer) {
      const std::string message = answer.error().to_string();
      const auto failed = SignallingError::response_deserialization_failed(
          core_types::signalling::JsonError{message, message});
      return fail(detail::signalling_error<E>(failed));
    }
    if (answer->ok) return Unit{};
    return fail(detail::unknown_call_client_error<E>());
  }

  PLOXA_DEBUG_FIELDS(response, original_responder)
};

}  // namespace ploxa::call_manager::events
