// The per-record side table and the small enumerations shared by the statistics records.
#pragma once

#include <string>
#include <unordered_map>

namespace ploxa::stats {

// A per-stream side table that the telemetry engine fills for its own default records.
// Readers never fill it: every record just read carries an empty one.
template <class StreamIdValue>
struct MetaInformation {
  std::unordered_map<std::string, StreamIdValue> stream_id_map;

  friend bool operator==(const MetaInformation&, const MetaInformation&) = default;
};

// The "kind" of inbound and remote-inbound streams: "audio" or "video".
enum class InboundRtpKind { Audio, Video };

// The optional "kind" of a track entry; same values and reading as InboundRtpKind.
enum class TrackKind { Audio, Video };

// The legacy "mediaType": "audio", "video" or "" (Unknown).
enum class RtpMediaType { Audio, Video, Unknown };

}  // namespace ploxa::stats
