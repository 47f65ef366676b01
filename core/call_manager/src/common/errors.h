// The domain errors the call operations answer, built from what failed.
#pragma once

#include "ploxa/call_manager/actor/collaborators.h"
#include "ploxa/common_utils/errors/call_error.h"
#include "ploxa/core_types/soup_types_json.h"

namespace ploxa::call_manager::events::errors {

using namespace common_utils::errors;

// The result is nested: the CallState case of ConnectionError holds a CallStateError whose own
// case is NotInACall, so telling this failure apart takes two levels of matching.
inline ConnectionError connection_not_in_a_call() {
  return ConnectionError(ConnectionError::CallState{CallStateError(CallStateError::NotInACall{})});
}
// The signalling error is put into a SignallingErrorValue before boxing, whereas the mediasoup
// errors are boxed as they are.
inline ConnectionError connection_signalling(const SignallingError& error) {
  return ConnectionError(ConnectionError::Signalling{BoxedError(SignallingErrorValue(error))});
}
inline ConnectionError connection_mediasoup(const MediasoupManagerError& error) {
  return ConnectionError(ConnectionError::Mediasoup{BoxedError(error)});
}
// json_error first turns the wire parser's error into the core_types form that the SignallingError
// factory is given.
inline SignallingError response_deserialization_failed(const wire_json::Error& error) {
  return SignallingError::response_deserialization_failed(
      core_types::signalling::json_error(error));
}
inline InputsError inputs_operation_interrupted() {
  return InputsError(InputsError::OperationInterrupted{});
}
inline InputsError inputs_mediasoup(const MediasoupManagerError& error) {
  return InputsError(InputsError::MediasoupManagerError{BoxedError(error)});
}
// A local media failure (a stream that could not be made or opened).
inline InputsError inputs_local_stream(std::string message) {
  // The message goes in twice, once plain and once inside a debug text: busy gives
  // MediaStreamError { name: "Internal", message: "busy", constraint: None }.
  return InputsError(InputsError::Stream{StreamError(StreamError::LocalStream{
      BoxedError::message(message, "MediaStreamError { name: \"Internal\", message: \"" + message +
                                       "\", constraint: None }")})});
}

}  // namespace ploxa::call_manager::events::errors
