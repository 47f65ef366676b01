/*
 * Builds refusals, settles which stream a command means and checks the admin right for the
 * live-stream handlers. find_stream reads state.live_streams, which the started event fills and
 * the stopped event empties, so a stream just requested is not found until its start is reported.
 */
#include "common.h"

namespace ploxa::call_manager::events::livestream::common {

namespace errors = common_utils::errors;

api_settings::StreamId default_stream_id() {
  static const api_settings::StreamId id =
      api_settings::StreamId::from_str("c3df927c-f738-4471-a2b7-066fa7e95a6b").value();
  return id;
}

LiveStreamError refused(LiveStreamPropertiesError::Kind kind,
                        std::optional<api_settings::StreamId> stream_id) {
  return events::common::properties_error<LiveStreamError>(
      LiveStreamPropertiesError{kind, stream_id});
}

errors::Result<api_settings::StreamId, LiveStreamError> find_stream(
    const CallManagerState& state, const std::optional<api_settings::StreamId>& named) {
  using State = errors::LiveStreamStateError;
  // A named id is not looked up, so one the call does not know passes. Without a name, no stream
  // and two or more are each refused with their own error.
  if (named) return *named;
  if (state.live_streams.empty()) {
    return errors::fail(
        LiveStreamError(LiveStreamError::State{State(State::NoLiveStreamInProgress{})}));
  }
  if (state.live_streams.size() > 1) {
    return errors::fail(
        LiveStreamError(LiveStreamError::State{State(State::MultipleLiveStreamInProgress{})}));
  }
  return state.live_streams.begin()->first;
}

bool is_streaming_admin(const CallManagerState& state) {
  const auto* permissions = events::common::local_permissions(state);
  return permissions && permissions->is_streaming_admin();
}

}  // namespace ploxa::call_manager::events::livestream::common
