/*
 * Assembles the user, mute and meeting values reported with meeting event metrics, masking the
 * user's identity in rooms with the hipaa property.
 */
#include "ploxa/call_manager/legacy_support/get_presence_meeting_event_metrics_data.h"

#include <cstdint>

#include "ploxa/call_manager/state/state.h"

namespace ploxa::call_manager::events {

MeetingEventMetricsData CallManagerEventGetPresenceMeetingEventMetricsData::on_handle(
    CallManagerEventGetPresenceMeetingEventMetricsData, CallManagerState& state) {
  const auto& local = state.presence.local;
  // The peer id stands in for a missing user id, so the field is always filled.
  std::string user_id = local.user_id ? *local.user_id : state.local_peer_id().to_string();
  std::optional<std::string> user_name = local.name;
  if (state.room && state.room->room_info->domain_props.hipaa.value_or(false)) {
    user_name = "hipaa";
    // An id that parses as a UUID is kept; one such as "user-7" becomes "hipaa". The name is
    // replaced in either case, even when none was set.
    if (!core_types::Uuid::parse(user_id)) user_id = "hipaa";
  }
  MeetingEventMetricsData data;
  data.user_id = std::move(user_id);
  data.user_name = std::move(user_name);
  data.peak_participant_count = static_cast<std::uint32_t>(state.presence.max_remote_participants);
  data.video_unmuted = local.video_state.is_empty();
  data.audio_only = state.presence.meeting_metric_flags.audio_only;
  data.has_sent_meeting_meta = state.presence.meeting_metric_flags.has_sent_meeting_meta;
  return data;
}

}  // namespace ploxa::call_manager::events
