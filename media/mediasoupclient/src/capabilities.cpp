// The two conversions of capability sets, each through one intermediate JSON value.
#include <utility>

#include "ploxa/mediasoupclient/capabilities.h"

namespace ploxa::mediasoupclient {
namespace {

// Both directions share this route: the source is rendered to JSON and read back as the target
// type, so the two types only have to agree on their JSON form. A failed read is reported as
// `failure`, with the JSON error as its cause.
template <class To, class From>
ClientResult<To> convert_capabilities(From source, MediaSoupClientError::Kind failure) {
  nlohmann::json value = wire_json::to_value(source);
  source = From{};  // consumed whatever the outcome
  wire_json::Result<To> converted = wire_json::from_value<To>(value);
  if (!converted) {
    return common_utils::errors::fail(MediaSoupClientError(failure, std::move(converted).error()));
  }
  return std::move(converted).value();
}

}  // namespace

// The label names the direction: towards the `sys` type counts as serialization, and the overload
// below as deserialization.
ClientResult<sys::RtpCapabilities> try_from(RtpCapabilities source) {
  return convert_capabilities<sys::RtpCapabilities>(
      std::move(source), MediaSoupClientError::Kind::RtpParametersCapabilitiesSerializationFailed);
}

ClientResult<RtpCapabilities> try_from(sys::RtpCapabilities source) {
  return convert_capabilities<RtpCapabilities>(
      std::move(source),
      MediaSoupClientError::Kind::RtpParametersCapabilitiesDeserializationFailed);
}

}  // namespace ploxa::mediasoupclient
