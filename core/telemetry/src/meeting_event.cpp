// Building and writing the meeting event rows.
#include "ploxa/telemetry/meeting_event.h"

#include <fmt/format.h>

namespace ploxa::telemetry {

// Builds the two rows stored for a meeting, the event and its meta row, and writes them as JSON.
// The builders copy from the meeting identity and the metrics answer; to_json lays a row out as
// table, index and update, and debug_string wraps that same JSON in a label.
MeetingEvent build_meeting_event(const MeetingIdentity& identity,
                                 const MeetingEventMetricsData& answer,
                                 std::optional<MetricsSummary> metrics) {
  MeetingEvent row;
  row.index.user_session_id = identity.user_session_id;
  row.index.mtg_session_id = identity.mtg_session_id;
  // Seconds become milliseconds: 1700000000 is stored as 1700000000000.
  row.index.joined_at = identity.joined_at.unix_seconds * 1000;
  row.update.domain = identity.domain;
  row.update.room = identity.room;
  row.update.user_id = answer.user_id;
  row.update.user_name = answer.user_name;
  row.update.max_peers = answer.peak_participant_count;
  row.metrics = std::move(metrics);
  // Browser, dial-in count, screen sharing and API mode are not set here and keep the row's
  // defaults unless the caller fills them.
  return row;
}

MeetingEventMeta build_meeting_event_meta(const MeetingIdentity& identity, bool audio_only,
                                          core_types::DateTime now) {
  MeetingEventMeta row;
  row.mtg_session_id = identity.mtg_session_id;
  row.last_modified = now;
  // Stored as the number 1 or 0, not as a JSON boolean.
  row.audio_only = audio_only ? 1 : 0;
  return row;
}

nlohmann::json to_json(const MeetingEvent& row) {
  const auto& u = row.update;
  nlohmann::json update = {
      {"domain", u.domain},
      {"room", u.room},
      {"userId", u.user_id},
      {"browser", u.browser},
      {"userName", u.user_name ? nlohmann::json(*u.user_name) : nlohmann::json(nullptr)},
      {"maxPeers", u.max_peers ? nlohmann::json(*u.max_peers) : nlohmann::json(nullptr)},
      {"maxDialIns", u.max_dial_ins ? nlohmann::json(*u.max_dial_ins) : nlohmann::json(nullptr)},
      {"apiMode", u.api_mode}};
  // Unlike the optional fields above, which are written as null, an unset value here leaves the
  // key out. The same goes for metrics below.
  if (u.screen_shared) update["screenShared"] = *u.screen_shared;
  nlohmann::json out = {{"table", row.table},
                        {"createdAt", row.created_at},
                        {"updatedAt", row.updated_at},
                        {"index",
                         {{"userSessionId", row.index.user_session_id},
                          {"mtgSessionId", row.index.mtg_session_id},
                          {"joinedAt", row.index.joined_at}}},
                        {"update", std::move(update)}};
  if (row.metrics) out["metrics"] = to_json(*row.metrics);
  return out;
}

nlohmann::json to_json(const MeetingEventMeta& row) {
  // The double braces around mtgSessionId matter: nlohmann::json makes an object from a list of
  // pairs, while a single pair would become a two-element array.
  return {{"table", row.table},
          {"index", {{"mtgSessionId", row.mtg_session_id}}},
          {"update",
           {{"lastModified", row.last_modified.to_iso8601()}, {"audioOnly", row.audio_only}}}};
}

std::string debug_string(const MeetingEvent& row) {
  return fmt::format("Event(MeetingEvent {})", to_json(row).dump());
}
std::string debug_string(const MeetingEventMeta& row) {
  return fmt::format("Meta(MeetingEventMeta {})", to_json(row).dump());
}

}  // namespace ploxa::telemetry
