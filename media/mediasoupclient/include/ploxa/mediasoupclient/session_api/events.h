// `MediaSoupEvent`: one event of a transport's listener as JSON text. The send transport
// builds the produce event text for its produce handler; handlers read it back with
// `read_event`. Plain values, any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::mediasoupclient::api {

struct ConnectEvent {
  nlohmann::json dtls_parameters;
  friend bool operator==(const ConnectEvent&, const ConnectEvent&) = default;
};
struct ProduceEvent {
  MediaKind kind = MediaKind::Audio;
  RtpParameters rtp_parameters;
  nlohmann::json app_data;
  friend bool operator==(const ProduceEvent&, const ProduceEvent&) = default;
};
struct ConnectionStateChangeEvent {
  std::string state;
  friend bool operator==(const ConnectionStateChangeEvent&,
                         const ConnectionStateChangeEvent&) = default;
};

using MediaSoupEvent = std::variant<ConnectEvent, ProduceEvent, ConnectionStateChangeEvent>;

// The first variant that accepts the value wins: an object with "dtlsParameters"; an object
// with "kind", "rtpParameters" and "appData"; a string. Otherwise "data did not match any
// variant of untagged enum MediaSoupEvent".
wire_json::Result<MediaSoupEvent> read_event(std::string_view text);

// The produce event text: {"appData":..,"kind":..,"rtpParameters":..}, compact. The two JSON
// texts are the library's own; text that is not JSON there is a broken invariant.
std::string produce_event_text(std::string_view kind, std::string_view rtp_parameters,
                               std::string_view app_data);

// `Connect { dtls_parameters: ... }`, `Produce { kind: Video, ... }`, `ConnectionStateChange("x")`.
std::string debug_string(const MediaSoupEvent& event);

}  // namespace ploxa::mediasoupclient::api
