// `SoupRequest`: every request the engine sends to the SFU, one variant per request.
//
// Each variant is a plain struct described once: its request name ("msgStr", `kName`), its
// time-out (`kTimeout`, 10 s unless the struct says otherwise) and its members with their wire
// keys and absence rules. `to_json` writes {"msgData": {...}, "msgStr": name} as a JSON value
// whose objects keep their keys in ascending byte order; "msgData" is always an object, so the
// signalling client can add the request key to it. Writing never fails and checks nothing.
//
// `debug_string` is the diagnostic form for log lines: the variant name and its fields; the
// signalling token, join tokens, RTMP URLs, phone numbers and SIP URIs never appear in clear.
//
// Built by the call manager's handlers and the media session manager, written by the
// signalling client. Plain values, any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/media_tag_json.h"
#include "ploxa/core_types/soup_types_json.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/soup/messages/soup_direction.h"
#include "ploxa/soup/messages/wire_adapters.h"

namespace ploxa::soup::messages {

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout = std::chrono::seconds(10);

namespace request {

using api_settings::Color;
using api_settings::PloxaLiveStreamEndpoint;
using api_settings::PloxaStreamingLayout;
using api_settings::StreamId;
using core_types::PeerId;

struct JoinAsNewPeer {
  static constexpr std::string_view kName = "join-as-new-peer";
  std::string h264_profile;
  core_types::AuthToken sig_authz;
};
struct CreateTransport {
  static constexpr std::string_view kName = "create-transport";
  SoupDirection direction = SoupDirection::Send;
};
struct ConnectTransport {
  static constexpr std::string_view kName = "connect-transport";
  std::string transport_id;
  nlohmann::json dtls_parameters;
};
struct SendTrack {
  static constexpr std::string_view kName = "send-track";
  std::string transport_id;
  mediasoupclient::MediaKind kind = mediasoupclient::MediaKind::Audio;
  mediasoupclient::RtpParameters rtp_parameters;
  bool paused = false;
  nlohmann::json app_data;
};
struct RecvTrack {
  static constexpr std::string_view kName = "recv-track";
  static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(15);
  core_types::MediaTag media_tag;
  PeerId media_peer_id;
  mediasoupclient::RtpCapabilities rtp_capabilities;
  std::optional<std::uint8_t> spatial_layer;
};
struct SetConsumerLayers {
  static constexpr std::string_view kName = "set-consumer-layers";
  static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(20);
  std::string consumer_id;
  std::uint8_t spatial_layer = 0;
};
struct PauseConsumer {
  static constexpr std::string_view kName = "pause-consumer";
  std::string consumer_id;
};
struct ResumeConsumer {
  static constexpr std::string_view kName = "resume-consumer";
  std::string consumer_id;
};
struct CloseConsumer {
  static constexpr std::string_view kName = "close-consumer";
  std::string consumer_id;
};
struct PauseProducer {
  static constexpr std::string_view kName = "pause-producer";
  std::string producer_id;
};
struct ResumeProducer {
  static constexpr std::string_view kName = "resume-producer";
  std::string producer_id;
};
// Closes a producer the engine does not use: one whose "send-track" answer came after the
// request timed out.
struct CloseProducer {
  static constexpr std::string_view kName = "close-producer";
  std::string producer_id;
};
struct RestartIce {
  static constexpr std::string_view kName = "restart-ice";
  std::string transport_id;
};
struct StartLiveStreaming {
  static constexpr std::string_view kName = "start-rtmp-streaming";
  std::string join_token;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  Color background_color;
  PloxaStreamingLayout layout;
  std::uint8_t fps = 0;
  std::uint16_t video_bitrate = 0;
  std::uint16_t audio_bitrate = 0;
  std::uint32_t max_duration = 0;
  StreamId stream_id;
  std::optional<std::vector<std::string>> rtmp_url;  // carry stream keys
  std::optional<std::vector<PloxaLiveStreamEndpoint>> endpoints;
};
struct StopLiveStreaming {
  static constexpr std::string_view kName = "stop-rtmp-streaming";
  StreamId stream_id;
};
struct UpdateLiveStreaming {
  static constexpr std::string_view kName = "update-rtmp-streaming";
  StreamId stream_id;
  std::optional<PloxaStreamingLayout> layout;
  std::optional<std::vector<PloxaLiveStreamEndpoint>> endpoints;
  std::optional<api_settings::UpdateLiveStreamingEndpointsOperation> endpoints_op;
};
struct StartCloudRecording {
  static constexpr std::string_view kName = "start-cloud-recording";
  static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(20);
  std::string join_token;
  StreamId stream_id;
  std::optional<PloxaStreamingLayout> layout;
  std::optional<std::uint32_t> max_duration;
  std::optional<bool> cloud_audio_only_mode_enabled;
  std::optional<std::uint16_t> width;
  std::optional<std::uint16_t> height;
  std::optional<Color> background_color;
  std::optional<std::uint8_t> fps;
  std::optional<std::uint16_t> video_bitrate;
  std::optional<std::uint16_t> audio_bitrate;
};
struct UpdateCloudRecording {
  static constexpr std::string_view kName = "update-cloud-recording";
  StreamId stream_id;
  PloxaStreamingLayout layout;
};
struct StopCloudRecording {
  static constexpr std::string_view kName = "stop-cloud-recording";
  StreamId stream_id;
};
struct StartRecordingRawTracks {
  static constexpr std::string_view kName = "start-recording-raw-tracks";
  static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(20);
  std::string join_token;
};
struct StopRecordingRawTracks {
  static constexpr std::string_view kName = "stop-recording-raw-tracks";
};
// "deepgram" beside the members of the properties, in the same object.
struct StartTranscription {
  static constexpr std::string_view kName = "start-transcription";
  static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(20);
  bool deepgram = false;
  api_settings::PloxaStartTranscriptionProperties properties;
};
struct StopTranscription {
  static constexpr std::string_view kName = "stop-transcription";
};
struct UpdateTranscription {
  static constexpr std::string_view kName = "update-transcription";
  std::optional<std::vector<PeerId>> participants;
  std::optional<std::string> instance_id;
};
// "apiInitiated" beside the members of the SIP or phone target, in the same object.
struct StartDialout {
  static constexpr std::string_view kName = "start-dialout";
  static constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(20);
  bool api_initiated = false;
  api_settings::PloxaStartDialoutProperties properties;
};
struct StopDialout {
  static constexpr std::string_view kName = "stop-dialout";
  PeerId session_id;
};
struct DialoutSendDtmf {
  static constexpr std::string_view kName = "send-dtmf";
  std::string session_id;
  std::string tones;
  std::optional<api_settings::PloxaDialoutDtmfMethod> method;
  std::optional<std::uint32_t> digit_duration_ms;
};
struct SipCallTransfer {
  static constexpr std::string_view kName = "sip-call-transfer";
  std::string session_id;
  std::string to_end_point;
  std::optional<std::string> caller_id;
  bool use_sip_refer = false;
};
struct SigMsg {
  static constexpr std::string_view kName = "sig-msg";
  std::string tag;
  std::string envelope_to;
  nlohmann::json fields = nlohmann::json::object();

  // A request to another participant ("mute-audio-please", "eject-please", ...): no further
  // fields, written as the empty object.
  static SigMsg to_participant(std::string tag, std::string envelope_to) {
    return {std::move(tag), std::move(envelope_to), nlohmann::json::object()};
  }
};

}  // namespace request

struct SoupRequest {
  // Declaration order is part of the record.
  using Variant = std::variant<
      request::JoinAsNewPeer, request::CreateTransport, request::ConnectTransport,
      request::SendTrack, request::RecvTrack, request::SetConsumerLayers, request::PauseConsumer,
      request::ResumeConsumer, request::CloseConsumer, request::PauseProducer,
      request::ResumeProducer, request::RestartIce, request::StartLiveStreaming,
      request::StopLiveStreaming, request::UpdateLiveStreaming, request::StartCloudRecording,
      request::UpdateCloudRecording, request::StopCloudRecording, request::StartRecordingRawTracks,
      request::StopRecordingRawTracks, request::StartTranscription, request::StopTranscription,
      request::UpdateTranscription, request::StartDialout, request::StopDialout,
      request::DialoutSendDtmf, request::SipCallTransfer, request::SigMsg, request::CloseProducer>;
  Variant value;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> SoupRequest(V&& v) : value(std::forward<V>(v)) {}

  // The "msgStr" text.
  std::string_view name() const;
  // How long the sender waits for the answer before failing with a time-out.
  std::chrono::milliseconds timeout() const;
  // The variant's name in the diagnostic form ("JoinAsNewPeer").
  std::string_view variant_name() const;
};
static_assert(std::variant_size_v<SoupRequest::Variant> == 29);

// {"msgData": {...}, "msgStr": name}; keys in ascending byte order at every level.
nlohmann::json to_json(const SoupRequest& request);
std::string debug_string(const SoupRequest& request);

}  // namespace ploxa::soup::messages
