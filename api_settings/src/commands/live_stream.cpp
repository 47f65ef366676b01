/*
 * Reads live stream endpoints and states from the wire, and writes statuses, updates and errors
 * for the host. Endpoints come as a preset plus a list of strings, in array or object form; both
 * forms reduce the preset to an index that selects the kind, the list key and the name used in
 * errors. Errors have two renderings, a sentence from to_string and a compact variant-like form
 * from diagnostic.
 */
#include "ploxa/api_settings/commands/live_stream.h"

#include <array>

#include <fmt/format.h>

#include "ploxa/common_utils/log/redact.h"
#include "ploxa/core_types/id_json.h"

namespace ploxa::api_settings {

namespace wj = wire_json;
using nlohmann::json;

namespace {
// Two spellings per kind, side by side, so the index divided by 2 is the kind: 0 and 1 give 0, 2
// and 3 give 1. Names must be added in pairs, and the pairs must follow the order of Kind,
// kListKeys and kAlternatives.
constexpr std::array<std::string_view, 4> kPresets{
    "ploxa-pre-configured-endpoints", "preconfigured", "ploxa-rtmp-url-endpoints", "rtmpUrls"};
constexpr std::array<std::string_view, 2> kListKeys{"preConfiguredEndpoints", "rtmpUrls"};
constexpr std::array<std::string_view, 2> kAlternatives{"PloxaPreConfiguredEndpoints",
                                                        "PloxaRtmpUrlEndpoints"};
}  // namespace

// Accepts ["rtmpUrls", [...]] as well as {"preset": "rtmpUrls", "rtmpUrls": [...]}. `out.kind` is
// set before the list has been read, so on a failed status `out` may be half updated and must not
// be used.
wj::Status wire_read(wj::Tag<PloxaLiveStreamEndpoints>, wj::Cursor c,
                     PloxaLiveStreamEndpoints& out) {
  const wj::Node& n = c.node();
  std::size_t alt = 0;
  if (n.is_array()) {
    if (n.size() == 0) return c.custom("missing field `preset`");
    // The preset is read before the length is checked, so an unknown preset is reported ahead of a
    // wrong element count.
    auto tag = wj::read_variant(c.child(n.items()[0]), kPresets.data(), kPresets.size());
    if (!tag) return std::move(tag).error();
    alt = *tag / 2;
    if (n.size() != 2) {
      // The reported length leaves out the preset: ["rtmpUrls"] reports 0 and an array of three
      // reports 2, against the 1 expected.
      return c.invalid_length(
          n.size() - 1, fmt::format("struct variant PloxaLiveStreamEndpoints::{} with 1 element",
                                    kAlternatives[alt]));
    }
    out.kind = static_cast<PloxaLiveStreamEndpoints::Kind>(alt);
    return wj::Codec<std::vector<std::string>>::read(c.child(n.items()[1]), out.values);
  }
  auto tag =
      wj::read_tag(c, "PloxaLiveStreamEndpoints", "preset", kPresets.data(), kPresets.size());
  if (!tag) return std::move(tag).error();
  alt = *tag / 2;
  out.kind = static_cast<PloxaLiveStreamEndpoints::Kind>(alt);
  const wj::Node* list = nullptr;
  // The scan runs to the end instead of stopping at the first match, so that a repeated list key
  // is an error rather than silently picking one. Other keys are passed over, including the list
  // key of the other kind.
  for (std::size_t k = 0; k < n.size(); ++k) {
    if (n.keys()[k] != kListKeys[alt]) continue;
    if (list != nullptr) return c.custom(fmt::format("duplicate field `{}`", kListKeys[alt]));
    list = &n.items()[k];
  }
  if (list == nullptr) return c.custom(fmt::format("missing field `{}`", kListKeys[alt]));
  return wj::Codec<std::vector<std::string>>::read(c.buffered().child(*list), out.values);
}

std::string debug_string(const PloxaLiveStreamEndpoints& endpoints) {
  bool pre = endpoints.kind == PloxaLiveStreamEndpoints::Kind::PreConfigured;
  std::string out = pre ? "PloxaPreConfiguredEndpoints { pre_configured_endpoints: ["
                        : "PloxaRtmpUrlEndpoints { rtmp_urls: [";
  for (std::size_t i = 0; i < endpoints.values.size(); ++i) {
    if (i > 0) out += ", ";
    const std::string& v = endpoints.values[i];
    // Stream URLs commonly embed the stream key, so they are redacted before quoting;
    // preconfigured endpoint values are printed as they are.
    out += wj::debug_quote(pre ? v : common_utils::log::redact_stream_url(v));
  }
  return out + "] }";
}

json to_json(const PloxaLiveStreamEndpoint& endpoint) {
  return {{"endpoint", endpoint.endpoint}};
}

json to_json(const std::optional<UpdateLiveStreamingEndpointsOperation>& op) {
  if (!op) return nullptr;
  // Any value other than AddEndpoints is written as "remove-endpoints", so a third operation would
  // need its own branch.
  return *op == UpdateLiveStreamingEndpointsOperation::AddEndpoints ? "add-endpoints"
                                                                    : "remove-endpoints";
}

wj::Status wire_read(wj::Tag<LiveStreamState>, wj::Cursor c, LiveStreamState& out) {
  const wj::Node& n = c.node();
  if (n.kind() == wj::Node::Kind::UInt) {
    if (n.as_uint() > 1) return c.invalid_value("variant index 0 <= i < 2");
    out = static_cast<LiveStreamState>(n.as_uint());
    return {};
  }
  // Non-strings are turned away before read_variant, so the {"name": null} form that the dial-out
  // codecs take is refused here.
  if (!n.is_string()) return c.invalid_type("variant identifier");
  constexpr std::array<std::string_view, 2> names{"connected", "interrupted"};
  auto index = wj::read_variant(c, names.data(), names.size());
  if (!index) return std::move(index).error();
  out = static_cast<LiveStreamState>(*index);
  return {};
}

// startedBy and layout are left out when unset, rather than written as null.
json as_user_facing(const LiveStreamStatus& status) {
  json out = {{"streamId", status.stream_id.to_string()}};
  if (status.started_by) out["startedBy"] = status.started_by->to_string();
  if (status.layout) out["layout"] = as_user_facing(*status.layout);
  return out;
}

json as_user_facing(const LiveStreamUpdate& update) {
  return {{"streamId", update.stream_id.to_string()},
          {"state", update.state == LiveStreamState::Connected ? "connected" : "interrupted"}};
}

std::string LiveStreamPropertiesError::to_string() const {
  switch (kind) {
    case Kind::StreamIdAndForceNew:
      return "Provided a desired stream ID and set the forceNew flag to true";
    case Kind::LiveStreamAlreadyExists:
      return "Live stream with provided ID already exists";
    case Kind::LiveStreamNotEnabled:
      return "Live stream not enabled on this domain";
    case Kind::UserMustBeAdmin:
      return "Live stream can only be started by a streaming admin";
    case Kind::EndpointTypeMustBePreConfigured:
      return "It is only allowed to add or remove PloxaPreConfiguredEndpoints";
    case Kind::ReservedStreamId:
      // Without a stream ID the sentence starts with a space and names none, so code that creates
      // this kind should set stream_id.
      return (stream_id ? stream_id->to_string() : std::string()) + " is a reserved streamId";
    case Kind::UnknownCallClientError:
      return "Unknown call client error";
    case Kind::Stream:
      return "Stream error";
  }
  return "Unknown call client error";
}

// Mirrors to_string kind by kind, with enumerator names in place of sentences and the ID in its
// debug form. A new kind needs a case in both, or it falls through to the unknown error text.
std::string LiveStreamPropertiesError::diagnostic() const {
  switch (kind) {
    case Kind::StreamIdAndForceNew:
      return "StreamIdAndForceNew";
    case Kind::LiveStreamAlreadyExists:
      return "LiveStreamAlreadyExists";
    case Kind::LiveStreamNotEnabled:
      return "LiveStreamNotEnabled";
    case Kind::UserMustBeAdmin:
      return "UserMustBeAdmin";
    case Kind::EndpointTypeMustBePreConfigured:
      return "EndpointTypeMustBePreConfigured";
    case Kind::ReservedStreamId:
      return "ReservedStreamId(" + (stream_id ? stream_id->debug_string() : std::string()) + ")";
    case Kind::UnknownCallClientError:
      return "UnknownCallClientError";
    case Kind::Stream:
      return "Stream(InvalidCamStreamCount)";
  }
  return "UnknownCallClientError";
}

}  // namespace ploxa::api_settings
