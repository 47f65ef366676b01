// The wire descriptions of the SFU requests, their writer and their diagnostic forms.
#include "ploxa/soup/messages/soup_request.h"

#include <array>
#include <type_traits>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/soup/messages/debug.h"

namespace ploxa::soup::messages {
namespace request {

using namespace wire_json;
using adapters::DtmfMethod;
using adapters::EndpointsOperation;
using adapters::LiveStreamEndpoints;

// Argument-dependent lookup finds this overload through the request type inside Tag, which is why
// the records live in the requests' own namespace. Renaming a member breaks the build here, but a
// key is plain text that the compiler cannot check. The key sigAuthz is also listed in kSecrets,
// so both spellings must change together or the debug text stops redacting it.
constexpr auto wire_record(Tag<JoinAsNewPeer>) {
  using T = JoinAsNewPeer;
  return record<T>("JoinAsNewPeer", field<&T::h264_profile>("h264Profile"),
                   field<&T::sig_authz>("sigAuthz"));
}
constexpr auto wire_record(Tag<CreateTransport>) {
  return record<CreateTransport>("CreateTransport",
                                 field<&CreateTransport::direction>("direction"));
}
constexpr auto wire_record(Tag<ConnectTransport>) {
  using T = ConnectTransport;
  return record<T>("ConnectTransport", field<&T::transport_id>("transportId"),
                   field<&T::dtls_parameters>("dtlsParameters"));
}
constexpr auto wire_record(Tag<SendTrack>) {
  using T = SendTrack;
  return record<T>("SendTrack", field<&T::transport_id>("transportId"), field<&T::kind>("kind"),
                   field<&T::rtp_parameters>("rtpParameters"), field<&T::paused>("paused"),
                   field<&T::app_data>("appData"));
}
constexpr auto wire_record(Tag<RecvTrack>) {
  using T = RecvTrack;
  return record<T>(
      "RecvTrack", field<&T::media_tag>("mediaTag"), field<&T::media_peer_id>("mediaPeerId"),
      field<&T::rtp_capabilities>("rtpCapabilities"), field<&T::spatial_layer>("spatialLayer"));
}
constexpr auto wire_record(Tag<SetConsumerLayers>) {
  using T = SetConsumerLayers;
  return record<T>("SetConsumerLayers", field<&T::consumer_id>("consumerId"),
                   field<&T::spatial_layer>("spatialLayer"));
}
constexpr auto wire_record(Tag<PauseConsumer>) {
  return record<PauseConsumer>("PauseConsumer", field<&PauseConsumer::consumer_id>("consumerId"));
}
constexpr auto wire_record(Tag<ResumeConsumer>) {
  return record<ResumeConsumer>("ResumeConsumer",
                                field<&ResumeConsumer::consumer_id>("consumerId"));
}
constexpr auto wire_record(Tag<CloseConsumer>) {
  return record<CloseConsumer>("CloseConsumer", field<&CloseConsumer::consumer_id>("consumerId"));
}
constexpr auto wire_record(Tag<PauseProducer>) {
  return record<PauseProducer>("PauseProducer", field<&PauseProducer::producer_id>("producerId"));
}
constexpr auto wire_record(Tag<ResumeProducer>) {
  return record<ResumeProducer>("ResumeProducer",
                                field<&ResumeProducer::producer_id>("producerId"));
}
constexpr auto wire_record(Tag<CloseProducer>) {
  return record<CloseProducer>("CloseProducer", field<&CloseProducer::producer_id>("producerId"));
}
constexpr auto wire_record(Tag<RestartIce>) {
  return record<RestartIce>("RestartIce", field<&RestartIce::transport_id>("transportId"));
}
// The stream_id member travels as instanceId, and the debug form turns the key back into
// stream_id. There joinToken and rtmpUrl are matched by key in kSecrets. The endpoints list is
// converted by the adapter named in OptionalOf.
constexpr auto wire_record(Tag<StartLiveStreaming>) {
  using T = StartLiveStreaming;
  return record<T>("StartLiveStreaming", field<&T::join_token>("joinToken"),
                   field<&T::width>("width"), field<&T::height>("height"),
                   field<&T::background_color>("backgroundColor"), field<&T::layout>("layout"),
                   field<&T::fps>("fps"), field<&T::video_bitrate>("videoBitrate"),
                   field<&T::audio_bitrate>("audioBitrate"), field<&T::max_duration>("maxDuration"),
                   field<&T::stream_id>("instanceId"), field<&T::rtmp_url>("rtmpUrl"),
                   field<&T::endpoints, OptionalOf<LiveStreamEndpoints>>("endpoints"));
}
constexpr auto wire_record(Tag<StopLiveStreaming>) {
  return record<StopLiveStreaming>("StopLiveStreaming",
                                   field<&StopLiveStreaming::stream_id>("instanceId"));
}
// The endpointsOp value travels as one of the adapter's texts, add-endpoints or remove-endpoints.
constexpr auto wire_record(Tag<UpdateLiveStreaming>) {
  using T = UpdateLiveStreaming;
  return record<T>("UpdateLiveStreaming", field<&T::stream_id>("instanceId"),
                   field<&T::layout>("layout"),
                   field<&T::endpoints, OptionalOf<LiveStreamEndpoints>>("endpoints"),
                   field<&T::endpoints_op, OptionalOf<EndpointsOperation>>("endpointsOp"));
}
constexpr auto wire_record(Tag<StartCloudRecording>) {
  using T = StartCloudRecording;
  return record<T>(
      "StartCloudRecording", field<&T::join_token>("joinToken"), field<&T::stream_id>("instanceId"),
      field<&T::layout>("layout"), field<&T::max_duration>("maxDuration"),
      field<&T::cloud_audio_only_mode_enabled>("cloudAudioOnlyModeEnabled"),
      field<&T::width>("width"), field<&T::height>("height"),
      field<&T::background_color>("backgroundColor"), field<&T::fps>("fps"),
      field<&T::video_bitrate>("videoBitrate"), field<&T::audio_bitrate>("audioBitrate"));
}
constexpr auto wire_record(Tag<UpdateCloudRecording>) {
  using T = UpdateCloudRecording;
  return record<T>("UpdateCloudRecording", field<&T::stream_id>("instanceId"),
                   field<&T::layout>("layout"));
}
constexpr auto wire_record(Tag<StopCloudRecording>) {
  return record<StopCloudRecording>("StopCloudRecording",
                                    field<&StopCloudRecording::stream_id>("instanceId"));
}
constexpr auto wire_record(Tag<StartRecordingRawTracks>) {
  return record<StartRecordingRawTracks>("StartRecordingRawTracks",
                                         field<&StartRecordingRawTracks::join_token>("joinToken"));
}
// A record without fields is still needed: variant_name takes its name from here and debug_of
// needs a record to render.
constexpr auto wire_record(Tag<StopRecordingRawTracks>) {
  return record<StopRecordingRawTracks>("StopRecordingRawTracks");
}
constexpr auto wire_record(Tag<StopTranscription>) {
  return record<StopTranscription>("StopTranscription");
}
// The key instanceId stands here for a member that really is instance_id, unlike in the streaming
// and recording requests, where it stands for stream_id.
constexpr auto wire_record(Tag<UpdateTranscription>) {
  using T = UpdateTranscription;
  return record<T>("UpdateTranscription", field<&T::participants>("participants"),
                   field<&T::instance_id>("instanceId"));
}
constexpr auto wire_record(Tag<StopDialout>) {
  return record<StopDialout>("StopDialout", field<&StopDialout::session_id>("sessionId"));
}
// The method and digitDurationMs fields are the only ones in this file that pass kSkipIfNone;
// other optional members, such as endpoints, are declared without it.
constexpr auto wire_record(Tag<DialoutSendDtmf>) {
  using T = DialoutSendDtmf;
  return record<T>("DialoutSendDtmf", field<&T::session_id>("sessionId"), field<&T::tones>("tones"),
                   field<&T::method, OptionalOf<DtmfMethod>>("method", kSkipIfNone),
                   field<&T::digit_duration_ms>("digitDurationMs", kSkipIfNone));
}
// The keys toEndPoint and callerId are repeated in kSipTransferSecrets and must be spelled the
// same in both places.
constexpr auto wire_record(Tag<SipCallTransfer>) {
  using T = SipCallTransfer;
  return record<T>("SipCallTransfer", field<&T::session_id>("sessionId"),
                   field<&T::to_end_point>("toEndPoint"), field<&T::caller_id>("callerId"),
                   field<&T::use_sip_refer>("useSipRefer"));
}
constexpr auto wire_record(Tag<SigMsg>) {
  using T = SigMsg;
  return record<T>("SigMsg", field<&T::tag>("tag"), field<&T::envelope_to>("envelopeTo"),
                   field<&T::fields>("fields"));
}

// The two requests that carry settings members in place, beside one flag of their own.
nlohmann::json msg_data(const StartTranscription& v) {
  nlohmann::json data = v.properties.to_json();
  // Assigning by key to a JSON array, number or text throws, so properties that did not give an
  // object are replaced by an empty one.
  if (!data.is_object()) data = nlohmann::json::object();
  // Written after the properties, so the request's own flag wins over a member with the same key.
  data["deepgram"] = v.deepgram;
  return data;
}
nlohmann::json msg_data(const StartDialout& v) {
  nlohmann::json data = v.properties.to_json();
  // The same guard as for StartTranscription: the keyed assignment below needs an object.
  if (!data.is_object()) data = nlohmann::json::object();
  data["apiInitiated"] = v.api_initiated;
  return data;
}
// Covers the requests that have a wire_record. For StartTranscription and StartDialout the
// compiler prefers the non-template overloads above, so those two do not come here.
template <class V>
nlohmann::json msg_data(const V& v) {
  return wire_json::to_value(v);
}

using Rename = std::pair<std::string_view, std::string_view>;
using Redact = std::pair<std::string_view, Redaction>;
// The streaming and recording "instanceId" is the request's stream id.
constexpr std::array<Rename, 1> kStreamIdRename{{{"instanceId", "stream_id"}}};
// Matched by wire key, not by member name, and applied to the requests that use the generic
// debug_of. A request without these keys is unaffected; a new secret member needs its key added
// here.
constexpr std::array<Redact, 3> kSecrets{{{"sigAuthz", Redaction::Token},
                                          {"joinToken", Redaction::Token},
                                          {"rtmpUrl", Redaction::StreamUrl}}};
// Takes the place of kSecrets for SipCallTransfer instead of adding to it. Nothing is lost,
// because that record has none of the three keys in kSecrets.
constexpr std::array<Redact, 2> kSipTransferSecrets{
    {{"toEndPoint", Redaction::Secret}, {"callerId", Redaction::Secret}}};
// Keys of a dial-out target that name a telephone number or a SIP address.
constexpr std::array<Redact, 3> kDialoutSecrets{{{"sipUri", Redaction::Secret},
                                                 {"phoneNumber", Redaction::Secret},
                                                 {"callerId", Redaction::Secret}}};

// Renders a request from the same record that writes it, so a field added to the record also
// appears in the debug text. The rules only change how keys are shown and which values are hidden.
template <class V>
std::string debug_of(const V& v) {
  static constexpr auto kRecord = wire_record(Tag<V>{});
  // Starts with no renames and the common secrets; the branches below adjust this per request type
  // at compile time.
  DebugRules rules{{}, kSecrets};
  if constexpr (std::is_same_v<V, SipCallTransfer>) rules.redactions = kSipTransferSecrets;
  constexpr std::string_view name = V::kName;
  // The rename depends on the text of kName, so a new request whose instanceId is a stream id must
  // have one of these two fragments in its name. Applying the rename to every request would
  // mislabel UpdateTranscription, whose instanceId is not a stream id.
  if constexpr (name.find("streaming") != std::string_view::npos ||
                name.find("cloud-recording") != std::string_view::npos) {
    rules.renames = kStreamIdRename;
  }
  return debug_record(kRecord.info(), &v, rules);
}
// The wire form puts deepgram among the properties, while this form nests the properties under a
// field of their own. They are rendered from their own record, with no renames or redactions
// requested.
std::string debug_of(const StartTranscription& v) {
  static constexpr auto kRecord =
      wire_record(Tag<api_settings::PloxaStartTranscriptionProperties>{});
  return common_utils::errors::DebugStruct("StartTranscription")
      .bool_field("deepgram", v.deepgram)
      .field("properties", debug_record(kRecord.info(), &v.properties, {}))
      .finish();
}
// Works on a JSON copy of the target, so hiding values here leaves the request itself untouched.
std::string debug_of(const StartDialout& v) {
  nlohmann::json target = v.properties.to_json();
  for (const auto& [key, how] : kDialoutSecrets) {
    // The presence check matters because operator[] on a mutable JSON object inserts a null for a
    // missing key, which would then show up in the text. Only top-level keys of the target are
    // looked at.
    if (target.is_object() && target.contains(key)) {
      target[std::string(key)] = redact(target[std::string(key)], how);
    }
  }
  // Built after the loop, so the text comes from the redacted copy. The prefix tells which kind of
  // target the request holds.
  std::string properties =
      std::string(v.properties.is_sip() ? "Sip(" : "Phone(") + debug_value(target) + ")";
  return common_utils::errors::DebugStruct("StartDialout")
      .bool_field("api_initiated", v.api_initiated)
      .field("properties", properties)
      .finish();
}

}  // namespace request

// Gives the name that is sent as msgStr. It differs from variant_name, which gives the type's name
// for diagnostics.
std::string_view SoupRequest::name() const {
  return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kName; }, value);
}

// A request type sets its own limit by declaring kTimeout; no change is needed here. The explicit
// return type gives the visitor one result type for all alternatives, as std::visit requires, so a
// kTimeout of 30 seconds would come back as 30000 milliseconds.
std::chrono::milliseconds SoupRequest::timeout() const {
  return std::visit(
      [](const auto& v) -> std::chrono::milliseconds {
        using V = std::decay_t<decltype(v)>;
        if constexpr (requires { V::kTimeout; }) {
          return V::kTimeout;
        } else {
          return kDefaultRequestTimeout;
        }
      },
      value);
}

std::string_view SoupRequest::variant_name() const {
  return std::visit(
      [](const auto& v) -> std::string_view {
        using V = std::decay_t<decltype(v)>;
        // Asks at compile time whether the type has a record and, if so, reuses the record's name
        // so that the two cannot drift apart.
        if constexpr (requires { wire_record(wire_json::Tag<V>{}); }) {
          return wire_record(wire_json::Tag<V>{}).name;
        } else if constexpr (std::is_same_v<V, request::StartTranscription>) {
          return "StartTranscription";
        } else {
          // Reached by elimination, as StartDialout is the other request without a record. A
          // further request type without one needs its own branch above.
          return "StartDialout";
        }
      },
      value);
}

// Wraps the request in its envelope: the members go under msgData and the name under msgStr. A
// StopDialout, for example, gives a msgData object holding sessionId, with its kName beside it.
nlohmann::json to_json(const SoupRequest& request) {
  nlohmann::json out = nlohmann::json::object();
  out["msgData"] = std::visit([](const auto& v) { return request::msg_data(v); }, request.value);
  out["msgStr"] = request.name();
  return out;
}

// Overload resolution picks the special forms for StartTranscription and StartDialout and the
// record-driven template for the others.
std::string debug_string(const SoupRequest& request) {
  return std::visit([](const auto& v) { return request::debug_of(v); }, request.value);
}

}  // namespace ploxa::soup::messages
