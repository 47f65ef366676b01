// The SFU messages the signalling client carries without reading them: the request it
// writes (`SoupRequest`: "msgStr" and a "msgData" object) and the pushes it hands to the call
// client (`TopLevelSoupMessage`). The SFU message model owns their full records; here they
// stay JSON, tagged by what the dispatch recognised.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/signalling.h"

namespace ploxa::soup::signalling {

struct SoupRequest {
  std::string msg_str;
  nlohmann::json msg_data = nlohmann::json::object();
};
// {"msgData": {...}, "msgStr": "..."}.
nlohmann::json write_soup_request(const SoupRequest& request);

namespace top_level {
struct Tracks {
  std::vector<core_types::TrackTag> tracks;
};
struct PartialTracks {
  nlohmann::json ptracks;  // participant id -> media tags
};
// Consumer or producers closed, send settings, active speaker: read by the SFU message model.
struct MediaPush {
  nlohmann::json msg_data;
};
struct RoomStateUpdate {
  nlohmann::json msg_data;  // tagged by "action"
};
struct SigMessage {
  nlohmann::json message;  // tagged by "tag"
};
}  // namespace top_level

using TopLevelSoupMessage =
    std::variant<top_level::Tracks, top_level::PartialTracks, top_level::MediaPush,
                 top_level::RoomStateUpdate, top_level::SigMessage,
                 core_types::signalling::ServerError>;

// Whether an SFU message's "msgData" is one of the media pushes (consumer closed, producers
// closed, consumers closed, send settings, active speaker changed); the error text otherwise.
std::optional<std::string> media_push_error(const nlohmann::json& msg_data);

}  // namespace ploxa::soup::signalling
