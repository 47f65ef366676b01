// What the recording commands share: the reserved stream ids and finding the recording a stop
// or update means. Private to the recording handlers.
#pragma once

#include <optional>

#include "ploxa/call_manager/state/state.h"
#include "ploxa/common_utils/errors/result.h"

namespace ploxa::call_manager::events::recording::common {

// The id of a cloud recording that names none, and the id of every raw-tracks recording.
api_settings::StreamId default_cloud_stream_id();
api_settings::StreamId raw_tracks_stream_id();

// The named id as it is; else the one recording the call knows of.
common_utils::errors::Result<api_settings::StreamId, common_utils::errors::RecordingError>
find_recording(const CallManagerState& state, const std::optional<api_settings::StreamId>& named);

}  // namespace ploxa::call_manager::events::recording::common
