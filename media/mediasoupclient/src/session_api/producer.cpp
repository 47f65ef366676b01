// Engine-facing option conversions, producers, consumers and their statistics adapters.
#include "ploxa/mediasoupclient/session_api/producer.h"

#include <utility>

#include <fmt/format.h>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/fatal.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient::api {

using common_utils::errors::DebugStruct;
using common_utils::errors::fail;
using mediasoupclient::debug_string;
using Kind = MediaSoupClientError::Kind;

namespace {

// The second half of each conversion: the caller has already rendered its source with `to_value`,
// and `failure` tells which part of the options could not be read. The JSON error travels along as
// the cause.
template <class To>
ClientResult<To> through_value(const nlohmann::json& value, Kind failure) {
  auto read = wire_json::from_value<To>(value);
  if (!read) return fail(MediaSoupClientError(failure, std::move(read).error()));
  return std::move(read).value();
}

// A member of the app data object that is a string.
std::optional<std::string> app_data_text(const std::optional<nlohmann::json>& app_data,
                                         const char* key) {
  // Absent data, data that is not an object, a missing key and a member of another type all end as
  // nullopt. For {"peerId": 7} the lookup succeeds but the string test fails, so no text is
  // returned.
  if (!app_data || !app_data->is_object()) return std::nullopt;
  auto member = app_data->find(key);
  if (member == app_data->end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// Works for producers and consumers alike. The native error is dropped, so callers see a failed
// read as if there were no app data.
template <class Native>
std::optional<nlohmann::json> app_data_of(const Native& object) {
  auto value = object.get_app_data();
  if (!value) return std::nullopt;
  return std::move(value).value();
}

// An empty vector can mean that the statistics could not be fetched, were not an array, did not
// parse, or simply had no entries. Callers cannot tell these cases apart.
template <class Native>
std::vector<stats::WebRtcStatsReport> stats_of(const Native& object) {
  auto value = object.get_stats();
  if (!value || !value->is_array()) return {};
  auto report = stats::read_report_from_value(*value);
  if (!report) return {};
  return std::move(report).value();
}

std::optional<std::string> text_of(native::NativeResult<std::string> text) {
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// `diagnostic` is evaluated by the caller even when `present` is false, so callers must pass a
// harmless placeholder instead of reading an empty optional.
std::string optional_debug(bool present, const std::string& diagnostic) {
  return present ? "Some(" + diagnostic + ")" : "None";
}

}  // namespace

ClientResult<native::ProducerOptions> try_from(ProducerOptions options) {
  ProducerOptions source = std::move(options);  // ended here on every path
  // The parts are converted one by one so that each failure gets its own kind. The first failure
  // ends the conversion: with bad encodings and a bad codec, only the encodings are reported.
  auto encodings = through_value<std::vector<sys::RtpEncodingParameters>>(
      wire_json::to_value(source.encodings), Kind::RtpEncodingsSerializationFailed);
  if (!encodings) return fail(std::move(encodings).error());
  std::optional<native::ProducerCodecOptions> codec_options;
  // Options that were not given stay nullopt and skip the JSON step entirely.
  if (source.codec_options) {
    auto read = through_value<native::ProducerCodecOptions>(
        wire_json::to_value(*source.codec_options), Kind::ProducerCodecOptionsSerializationFailed);
    if (!read) return fail(std::move(read).error());
    codec_options = std::move(read).value();
  }
  std::optional<sys::RtpCodecCapability> codec;
  if (source.codec) {
    auto read = through_value<sys::RtpCodecCapability>(wire_json::to_value(*source.codec),
                                                       Kind::CodecSerializationFailed);
    if (!read) return fail(std::move(read).error());
    codec = std::move(read).value();
  }
  // A track is a precondition, not a reportable error: its absence goes to `fatal`. The test comes
  // after the conversions, so a conversion error is still returned normally even when the track is
  // missing.
  if (!source.track) {
    common_utils::fatal("called `Option::unwrap()` on a `None` value");
  }
  // The values are matched by position, so this list has to follow the native type's member order.
  // The track is moved, not rendered through JSON like the parts above.
  return native::ProducerOptions{std::move(*source.track), std::move(encodings).value(),
                                 std::move(codec_options), std::move(codec),
                                 source.stop_tracks,       source.disable_track_on_pause,
                                 source.zero_rtp_on_pause, std::move(source.app_data)};
}

ClientResult<native::ConsumerOptions> try_from(ConsumerOptions options) {
  ConsumerOptions source = std::move(options);
  const nlohmann::json value = wire_json::to_value(source);
  // The options go through JSON as a whole, so one kind covers a failure in any member, unlike the
  // producer conversion with its kind per part.
  return through_value<native::ConsumerOptions>(value, Kind::ConsumerOptionsDeserializationFailed);
}

std::string debug_string(const ProducerCodecOptions& options) {
  // An unset flag prints "None" and a set one "Some(true)" or "Some(false)". For an unset flag the
  // "false" passed along is ignored.
  auto flag = [](const std::optional<bool>& v) {
    return optional_debug(v.has_value(), v && *v ? "true" : "false");
  };
  // Takes any optional number: 48000 prints as "Some(48000)". The empty string stands in for an
  // unset value, which must not be dereferenced.
  auto number = [](const auto& v) {
    return optional_debug(v.has_value(), v ? fmt::format("{}", *v) : "");
  };
  return DebugStruct("ProducerCodecOptions")
      .field("opus_stereo", flag(options.opus_stereo))
      .field("opus_fec", flag(options.opus_fec))
      .field("opus_dtx", flag(options.opus_dtx))
      .field("opus_max_playback_rate", number(options.opus_max_playback_rate))
      .field("opus_max_average_bitrate", number(options.opus_max_average_bitrate))
      .field("opus_ptime", number(options.opus_ptime))
      .field("video_google_start_bitrate", number(options.video_google_start_bitrate))
      .field("video_google_max_bitrate", number(options.video_google_max_bitrate))
      .field("video_google_min_bitrate", number(options.video_google_min_bitrate))
      .finish();
}

// Each conditional below keeps an empty optional from being dereferenced, because the argument is
// built before `optional_debug` looks at the flag.
std::string debug_string(const ConsumerOptions& options) {
  return DebugStruct("ConsumerOptions")
      .optional_text_field("id", options.id)
      .optional_text_field("producer_id", options.producer_id)
      .field("kind", optional_debug(options.kind.has_value(),
                                    options.kind ? std::string(debug_string(*options.kind)) : ""))
      .field("rtp_parameters",
             optional_debug(options.rtp_parameters.has_value(),
                            options.rtp_parameters ? debug_string(*options.rtp_parameters) : ""))
      .field("app_data", optional_debug(options.app_data.has_value(),
                                        options.app_data ? debug_json(*options.app_data) : ""))
      .finish();
}

std::string ConsumerId::diagnostic() const {
  return "ConsumerId(" + wire_json::debug_quote(id) + ")";
}

// The list is converted in full before the producer is touched, so a conversion error leaves its
// parameters as they were. That error carries a JSON cause, while a refusal by the producer is
// reported by its kind alone.
ClientResult<void> Producer::set_rtp_encoding_parameters(
    const std::vector<RtpEncodingParameters>& list) {
  auto encodings = through_value<std::vector<sys::RtpEncodingParameters>>(
      wire_json::to_value(list), Kind::RtpEncodingsSerializationFailed);
  if (!encodings) return fail(std::move(encodings).error());
  if (!producer_.set_rtp_encoding_parameters(*encodings)) {
    return fail(MediaSoupClientError(Kind::SetRtpEncodingParametersFailed));
  }
  return {};
}

// The app data is fetched anew on each call, so nothing is cached here.
std::optional<std::string> Producer::get_peer_id() const {
  return app_data_text(app_data_of(producer_), "peerId");
}

// A closed or paused producer reports no track id, and its track is not even asked for. Callers
// should not read nullopt as proof that no track was ever attached.
std::optional<std::string> Producer::get_track_id() const {
  if (producer_.is_closed() || producer_.paused()) return std::nullopt;
  auto track = producer_.track();
  if (!track) return std::nullopt;
  return (*track)->id();
}

std::optional<std::string> Producer::get_media_tag() const {
  return app_data_text(app_data_of(producer_), "mediaTag");
}

std::optional<std::string> Producer::get_id() const {
  return text_of(producer_.id());
}

std::optional<nlohmann::json> Producer::app_data() const {
  return app_data_of(producer_);
}

std::vector<stats::WebRtcStatsReport> Producer::get_stats() const {
  return stats_of(producer_);
}

std::string Producer::diagnostic() const {
  return DebugStruct("Producer")
      .field("producer", fmt::format("Producer({})", producer_.native()))
      .finish();
}

// An id that cannot be read becomes nullopt and its error is dropped; `details` and
// `get_id_string` build on this.
std::optional<ConsumerId> Consumer::get_id() const {
  auto id = consumer_.id();
  if (!id) return std::nullopt;
  return ConsumerId{std::move(id).value()};
}

// The id is required: without one the track is not fetched and no details are returned.
std::optional<ConsumerDetails> Consumer::details() const {
  auto id = get_id();
  if (!id) return std::nullopt;
  return ConsumerDetails{std::move(*id), consumer_.track()};
}

std::optional<std::string> Consumer::get_peer_id() const {
  return app_data_text(app_data_of(consumer_), "peerId");
}

std::optional<std::string> Consumer::producer_id() const {
  return text_of(consumer_.producer_id());
}

// The state is tested before the track is used, so closed and paused consumers both give nullopt.
std::optional<std::string> Consumer::get_track_id() const {
  if (consumer_.is_closed() || consumer_.is_paused()) return std::nullopt;
  return consumer_.track()->id();
}

// The string is moved out of the local ConsumerId, which is discarded right after.
std::optional<std::string> Consumer::get_id_string() const {
  auto id = get_id();
  if (!id) return std::nullopt;
  return std::move(id->id);
}

std::optional<std::string> Consumer::get_media_tag() const {
  return app_data_text(app_data_of(consumer_), "mediaTag");
}

// Follows the same rule as the producer's version: every failure shows up as an empty list.
std::vector<stats::WebRtcStatsReport> Consumer::get_stats() const {
  return stats_of(consumer_);
}

}  // namespace ploxa::mediasoupclient::api
