// The meeting event rows: what the report step tells the server's key store about the call.
//
// "mtgs_evts" (`MeetingEvent`) once per report, with the metrics summary; "mtgs_evts_meta"
// (`MeetingEventMeta`) when the call's audio-only state is first known or turns to video.
// Each row is the "msgData" of one "sig-ks-row" signal. Plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/time.h"
#include "ploxa/telemetry/metrics_summary.h"

namespace ploxa::telemetry {

// The call manager's answer about the local participant (for the rows and the meta decision).
struct MeetingEventMetricsData {
  std::string user_id;
  std::optional<std::string> user_name;
  std::uint32_t peak_participant_count = 0;
  bool video_unmuted = false;
  bool audio_only = true;
  bool has_sent_meeting_meta = false;
};

// What the row needs of the call; the signalling client supplies it on presence.
struct MeetingIdentity {
  std::string domain;
  std::string room;
  std::string user_session_id;
  std::string mtg_session_id;
  core_types::DateTime joined_at;
};

struct MeetingEventIndex {
  std::string user_session_id;
  std::string mtg_session_id;
  std::int64_t joined_at = 0;  // Unix seconds × 1000
};

struct MeetingEventUpdate {
  std::string domain;
  std::string room;
  std::string user_id;
  std::string browser = "Ploxa X";
  std::optional<std::string> user_name;
  std::optional<bool> screen_shared;
  std::optional<std::uint32_t> max_peers;
  std::optional<std::uint32_t> max_dial_ins;
  bool api_mode = true;
};

struct MeetingEvent {
  std::string table = "mtgs_evts";
  std::string created_at = "createdAt";
  std::string updated_at = "updatedAt";
  MeetingEventIndex index;
  MeetingEventUpdate update;
  std::optional<MetricsSummary> metrics;
};

struct MeetingEventMeta {
  std::string table = "mtgs_evts_meta";
  std::string mtg_session_id;
  core_types::DateTime last_modified;
  std::uint8_t audio_only = 0;
};

MeetingEvent build_meeting_event(const MeetingIdentity& identity,
                                 const MeetingEventMetricsData& answer,
                                 std::optional<MetricsSummary> metrics);
MeetingEventMeta build_meeting_event_meta(const MeetingIdentity& identity, bool audio_only,
                                          core_types::DateTime now);

nlohmann::json to_json(const MeetingEvent& row);
nlohmann::json to_json(const MeetingEventMeta& row);
std::string debug_string(const MeetingEvent& row);
std::string debug_string(const MeetingEventMeta& row);

}  // namespace ploxa::telemetry
