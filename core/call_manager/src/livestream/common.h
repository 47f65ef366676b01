// What the live-stream commands share: their refusals, the default stream id, finding the
// stream a stop or update means, and the streaming-admin check. Private to the live-stream
// handlers.
#pragma once

#include <optional>

#include "common/commands.h"

namespace ploxa::call_manager::events::livestream::common {

using api_settings::LiveStreamPropertiesError;
using common_utils::errors::LiveStreamError;

api_settings::StreamId default_stream_id();

LiveStreamError refused(LiveStreamPropertiesError::Kind kind,
                        std::optional<api_settings::StreamId> stream_id = std::nullopt);

// The named id as it is; else the one stream the call knows of.
common_utils::errors::Result<api_settings::StreamId, LiveStreamError> find_stream(
    const CallManagerState& state, const std::optional<api_settings::StreamId>& named);

// Absent permissions count as no right.
bool is_streaming_admin(const CallManagerState& state);

}  // namespace ploxa::call_manager::events::livestream::common
