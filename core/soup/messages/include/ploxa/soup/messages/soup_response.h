// `SoupResponse`, the envelope of an SFU answer, and the answer records of the join and media
// requests, each read from the answer's "msgData" value alone.
//
// Reading rules (the kit's): members in any order, unknown keys ("_kTs" among them) skipped,
// a missing required member fails with "missing field `k`", an optional member that is null
// reads as absent; the array of the members in declaration order is accepted too. An "error"
// member is kept as an unread JSON value: what it means is the caller's decision. Nothing is
// validated beyond its JSON type.
//
//   wire_json::Result<SendTrackResponse> answer = wire_json::from_value<SendTrackResponse>(data);
//
// Diagnostic forms: `debug_string(record)` (debug.h). Plain values, any thread. Read by the
// signalling client (the envelope), the join and receive handlers and the media session
// manager (the answers).
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/rtp/transport_options.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/soup/messages/answer_macros.h"
#include "ploxa/soup/messages/debug.h"
#include "ploxa/soup/messages/wire_adapters.h"

namespace ploxa::soup::messages {

using OptionalJson = std::optional<nlohmann::json>;

struct SoupResponse {
  nlohmann::json msg_data;  // required, any JSON value
};
constexpr auto wire_record(wire_json::Tag<SoupResponse>) {
  return wire_json::record<SoupResponse>("SoupResponse",
                                         wire_json::field<&SoupResponse::msg_data>("msgData"));
}

struct JoinAsNewPeerResponse {
  mediasoupclient::RtpCapabilities router_rtp_capabilities;
  OptionalJson live_streaming_state;
  std::optional<api_settings::CloudRecordingState> cloud_recording_state;
  OptionalJson is_recording_raw_tracks;  // any value but null: a raw-tracks recording runs
  std::optional<api_settings::TranscriptionStatus> is_live_transcribing;
};
constexpr auto wire_record(wire_json::Tag<JoinAsNewPeerResponse>) {
  using namespace wire_json;
  using T = JoinAsNewPeerResponse;
  return record<T>("JoinAsNewPeerResponse",
                   field<&T::router_rtp_capabilities>("routerRtpCapabilities"),
                   field<&T::live_streaming_state>("liveStreamingState"),
                   field<&T::cloud_recording_state, OptionalOf<adapters::CloudRecordingState>>(
                       "cloudRecordingState"),
                   field<&T::is_recording_raw_tracks>("isRecordingRawTracks"),
                   field<&T::is_live_transcribing>("isLiveTranscribing"));
}

struct CreateTransportResponse {
  mediasoupclient::TransportOptions transport_options;
  OptionalJson error;
};
constexpr auto wire_record(wire_json::Tag<CreateTransportResponse>) {
  using namespace wire_json;
  using T = CreateTransportResponse;
  return record<T>("CreateTransportResponse", field<&T::transport_options>("transportOptions"),
                   field<&T::error>("error"));
}

// ICE passwords and TURN credentials stay out of log lines.
inline constexpr std::pair<std::string_view, Redaction> kTransportRedactions[] = {
    {"transportOptions", Redaction::Secret}, {"iceParameters", Redaction::Secret}};
constexpr DebugRules debug_rules(wire_json::Tag<CreateTransportResponse>) {
  return {{}, kTransportRedactions};
}

struct ProducerInfo {
  std::string id;  // the producer id the SFU assigned
};
constexpr auto wire_record(wire_json::Tag<ProducerInfo>) {
  return wire_json::record<ProducerInfo>("ProducerInfo", wire_json::field<&ProducerInfo::id>("id"));
}

struct SendTrackResponse {
  OptionalJson error;
  std::optional<ProducerInfo> producer_info;
};
constexpr auto wire_record(wire_json::Tag<SendTrackResponse>) {
  using namespace wire_json;
  using T = SendTrackResponse;
  return record<T>("SendTrackResponse", field<&T::error>("error"),
                   field<&T::producer_info>("producerInfo"));
}

struct RecvTrackResponse {
  OptionalJson error;
  OptionalJson consumer_parameters;  // read into consumer options by the receive handler
};
constexpr auto wire_record(wire_json::Tag<RecvTrackResponse>) {
  using namespace wire_json;
  using T = RecvTrackResponse;
  return record<T>("RecvTrackResponse", field<&T::error>("error"),
                   field<&T::consumer_parameters>("consumerParameters"));
}

struct RestartIceResponse {
  std::optional<mediasoupclient::IceParameters> ice_parameters;
  OptionalJson error;
};
constexpr auto wire_record(wire_json::Tag<RestartIceResponse>) {
  using namespace wire_json;
  using T = RestartIceResponse;
  return record<T>("RestartIceResponse", field<&T::ice_parameters>("iceParameters"),
                   field<&T::error>("error"));
}
constexpr DebugRules debug_rules(wire_json::Tag<RestartIceResponse>) {
  return {{}, kTransportRedactions};
}

struct SetConsumerLayersResponse {};
constexpr auto wire_record(wire_json::Tag<SetConsumerLayersResponse>) {
  return wire_json::record<SetConsumerLayersResponse>("SetConsumerLayersResponse");
}

PLOXA_SOUP_ERROR_ONLY_RESPONSE(PauseConsumerResponse)
PLOXA_SOUP_ERROR_ONLY_RESPONSE(ResumeConsumerResponse)
PLOXA_SOUP_ERROR_ONLY_RESPONSE(PauseProducerResponse)
PLOXA_SOUP_ERROR_ONLY_RESPONSE(ResumeProducerResponse)

}  // namespace ploxa::soup::messages
