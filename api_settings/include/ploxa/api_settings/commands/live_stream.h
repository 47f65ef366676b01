// Live streaming: the start properties and the endpoints the host names (RTMP URLs or
// endpoints configured on the server), the status records reported back, and the fixed texts
// of refused live-stream commands. Lenient record mappings through the wire-JSON kit.
// RTMP URLs carry stream keys: their diagnostic forms are redacted. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ploxa/api_settings/streaming/settings.h"

namespace ploxa::api_settings {

struct PloxaLiveStreamEndpoints {
  enum class Kind : std::uint8_t { PreConfigured, RtmpUrls };
  Kind kind = Kind::RtmpUrls;
  std::vector<std::string> values;  // endpoint names or RTMP URLs
  friend bool operator==(const PloxaLiveStreamEndpoints&,
                         const PloxaLiveStreamEndpoints&) = default;
};
wire_json::Status wire_read(wire_json::Tag<PloxaLiveStreamEndpoints>, wire_json::Cursor c,
                            PloxaLiveStreamEndpoints& out);
template <class J>
void wire_write(wire_json::Tag<PloxaLiveStreamEndpoints>, const PloxaLiveStreamEndpoints& v,
                J& out) {
  bool pre = v.kind == PloxaLiveStreamEndpoints::Kind::PreConfigured;
  out = J::object();
  out["preset"] = pre ? "preconfigured" : "rtmpUrls";
  out[pre ? "preConfiguredEndpoints" : "rtmpUrls"] = v.values;
}
// URLs shown with their stream keys redacted.
std::string debug_string(const PloxaLiveStreamEndpoints& endpoints);

struct PloxaLiveStreamEndpoint {
  std::string endpoint;
};
nlohmann::json to_json(const PloxaLiveStreamEndpoint& endpoint);  // {"endpoint": name}

enum class UpdateLiveStreamingEndpointsOperation : std::uint8_t { AddEndpoints, RemoveEndpoints };
// "add-endpoints", "remove-endpoints", or null when absent.
nlohmann::json to_json(const std::optional<UpdateLiveStreamingEndpointsOperation>& op);

struct PloxaStartLiveStreamProperties {
  PloxaLiveStreamEndpoints endpoints;
  std::optional<PloxaStreamingSettings> streaming_settings;
  std::optional<bool> force_new;
  std::optional<StreamId> stream_id;
};
constexpr auto wire_record(wire_json::Tag<PloxaStartLiveStreamProperties>) {
  using namespace wire_json;
  using T = PloxaStartLiveStreamProperties;
  return record<T>("PloxaStartLiveStreamProperties", field<&T::endpoints>("endpoints"),
                   field<&T::streaming_settings>("streamingSettings", kSkipIfNone),
                   field<&T::force_new>("forceNew", kSkipIfNone),
                   field<&T::stream_id>("streamId", kSkipIfNone));
}

enum class LiveStreamState : std::uint8_t { Connected, Interrupted };
// "connected"/"interrupted", or the index 0/1.
wire_json::Status wire_read(wire_json::Tag<LiveStreamState>, wire_json::Cursor c,
                            LiveStreamState& out);
template <class J>
void wire_write(wire_json::Tag<LiveStreamState>, const LiveStreamState& v, J& out) {
  out = v == LiveStreamState::Connected ? "connected" : "interrupted";
}

struct LiveStreamStatus {
  StreamId stream_id;
  std::optional<core_types::PeerId> started_by;
  std::optional<PloxaStreamingLayout> layout;
};
nlohmann::json as_user_facing(const LiveStreamStatus& status);

struct LiveStreamUpdate {
  StreamId stream_id;
  LiveStreamState state = LiveStreamState::Connected;
};
nlohmann::json as_user_facing(const LiveStreamUpdate& update);

struct LiveStreamPropertiesError {
  enum class Kind : std::uint8_t {
    StreamIdAndForceNew,
    LiveStreamAlreadyExists,
    LiveStreamNotEnabled,
    UserMustBeAdmin,
    EndpointTypeMustBePreConfigured,
    ReservedStreamId,
    UnknownCallClientError,
    Stream,  // the layout asks for more than 20 camera streams
  };
  Kind kind;
  std::optional<StreamId> stream_id;  // ReservedStreamId
  std::string to_string() const;
  // The case by name with what it holds, as the host sees it in a refused command's answer.
  std::string diagnostic() const;
};

}  // namespace ploxa::api_settings
