/*
 * Supplies the two fixed stream ids and settles which recording a stop or update acts on. A named
 * id wins; without one the call must know of exactly one recording, and none or several become a
 * state error for the caller to pass on.
 */
#include "common.h"

#include "common/commands.h"

namespace ploxa::call_manager::events::recording::common {

namespace errors = common_utils::errors;

namespace {
api_settings::StreamId parse(std::string_view text) {
  return api_settings::StreamId::from_str(text).value();
}
}  // namespace

api_settings::StreamId default_cloud_stream_id() {
  static const api_settings::StreamId id = parse("c3df927c-f738-4471-a2b7-066fa7e95a6b");
  return id;
}

api_settings::StreamId raw_tracks_stream_id() {
  static const api_settings::StreamId id = parse("e1f2f6b7-b1ac-4202-85e5-d446cb6c3d3f");
  return id;
}

errors::Result<api_settings::StreamId, errors::RecordingError> find_recording(
    const CallManagerState& state, const std::optional<api_settings::StreamId>& named) {
  using State = errors::RecordingStateError;
  // A named id is not looked up in state.recordings, so one the call has never heard of passes
  // too.
  if (named) return *named;
  if (state.recordings.empty()) {
    return errors::fail(errors::RecordingError(
        errors::RecordingError::State{State(State::NoRecordingInProgress{})}));
  }
  if (state.recordings.size() > 1) {
    return errors::fail(errors::RecordingError(
        errors::RecordingError::State{State(State::MultipleRecordingsInProgress{})}));
  }
  // Exactly one entry is left at this point, so begin() is valid and unambiguous.
  return state.recordings.begin()->first;
}

}  // namespace ploxa::call_manager::events::recording::common
