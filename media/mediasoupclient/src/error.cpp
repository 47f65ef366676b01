/*
 * Renders the client's error values as two strings: `text` gives a readable message, and
 * `diagnostic` gives the variant name with its payload in parentheses. The wording sits in
 * constant tables indexed by the numeric value of each `Kind`, so table order and enum order have
 * to change together. The public-style constructors compare the kind with the payload they are
 * given and call `fatal` on a mismatch. Rendering then looks only at which payload is stored and
 * appends it to the table text.
 */
#include "ploxa/mediasoupclient/error.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/common_utils/fatal.h"

namespace ploxa::mediasoupclient {
namespace {

using common_utils::errors::debug_optional;
using common_utils::errors::debug_quote;

// `payload` decides which constructors accept the kind. Where it is true, `display` ends with its
// own separator, such as the colon and space in "Failed to serialize codec: ", because nothing is
// inserted before the payload.
struct VariantText {
  std::string_view name;
  std::string_view display;
  bool payload;
};

// One row per variant, in declared order; a payload's display text follows `display` directly.
constexpr std::array<VariantText, 24> kClientTexts{{
    {"DynIntoFailed", "`dyn_into` failed", false},
    {"DeviceLoadFailed", "Failed to load device", false},
    {"CreateSendTransportFailed", "Failed to create send transport", false},
    {"CreateRecvTransportFailed", "Failed to create recv transport", false},
    {"GetDeviceRtpCapabilitiesFailed", "Failed to get device RTP capabilities", false},
    {"CodecSerializationFailed", "Failed to serialize codec: ", true},
    {"ConsumerOptionsSerializationFailed", "Failed to serialize consumer options: ", true},
    {"ConsumerOptionsDeserializationFailed", "Failed to deserialize consumer options: ", true},
    {"ReplaceTrackFailed", "Failed to replace track", false},
    {"ProducerCodecOptionsSerializationFailed",
     "Failed to serialize producer codec options: ", true},
    {"RtpEncodingsSerializationFailed", "Failed to serialize RTP Encodings: ", true},
    {"RtpCodecCapabilityDeserializationFailed",
     "Failed to deserialize RTP Codec Capability: ", true},
    {"RtpCodecCapabilitySerializationFailed", "Failed to serialize RTP Codec Capability: ", true},
    {"RtpParametersCapabilityDeserializationFailed",
     "Failed to deserialize RTP Capability: ", true},
    {"RtpParametersCapabilitySerializationFailed", "Failed to serialize RTP Capability: ", true},
    {"RtpParametersCapabilitiesDeserializationFailed",
     "Failed to deserialize RTP Capabilities: ", true},
    {"RtpParametersCapabilitiesSerializationFailed",
     "Failed to serialize RTP Capabilities: ", true},
    {"TransportOptionsSerializationFailed", "Failed to serialize transport options: ", true},
    {"TransportRestartIceFailed", "Failed to restart transport ICE", false},
    {"ProduceFailed", "Produce failed", false},
    {"ConsumeFailed", "Consume failed", false},
    {"ConsumeDataFailed", "ConsumeData failed", false},
    {"SetMaxSpatialLayerFailed", "Producer SetMaxSpatialLayer failed", false},
    {"SetRtpEncodingParametersFailed", "Producer SetRtpEncodingParameters failed", false},
}};

// Rows are found by position, so a new enumerator needs its row at the same index. With one row
// too few the array still compiles, and the last entry is left with empty strings.
constexpr std::array<VariantText, 11> kInternalTexts{{
    {"DeviceNotLoaded", "Device is not yet loaded", false},
    {"NoRtpCapabilitiesForDevice", "Device returned no RTP capabilities", false},
    {"NoSctpCapabilitiesForDevice", "Device returned no SCTP capabilities", false},
    {"ConsumerCreationFailed", "Consumer creation failed", false},
    {"ProducerCreationFailed", "Producer creation failed", false},
    {"TransportCreationFailed", "Transport creation failed", false},
    {"JsonConversionFailed", "Failed to serialize/deserialize data as JSON: ", true},
    {"FfiStringError", "Failed to create C-string from ", true},
    {"InvalidString", "Invalid string: ", true},
    {"RPParameterSerializationFailed", "Failed to serialize RTP parameters: ", true},
    {"OperationReturnedNullPtr", "Operation returned null pointer", false},
}};

// Names only, in enum order, since this error is rendered here by `diagnostic` alone.
constexpr std::array<std::string_view, 7> kBindingNames{
    "Json",
    "FailedToGetIterationFunction",
    "FailedToGetGetStatsFunction",
    "FailedToCastFunction",
    "FailedToCallForEachFunction",
    "FailedToEnqueueTask",
    "FailedToCallGetStatsFunction",
};

// `at` throws std::out_of_range for a kind beyond the table instead of reading past its end. It
// cannot notice two swapped rows, which would give the wrong text without any error.
const VariantText& client_text(MediaSoupClientError::Kind kind) {
  return kClientTexts.at(static_cast<std::size_t>(kind));
}

const VariantText& internal_text(InternalMediaSoupClientError::Kind kind) {
  return kInternalTexts.at(static_cast<std::size_t>(kind));
}

}  // namespace

// A present `error_len` means a bad sequence of that many bytes, and an absent one means the input
// stopped in the middle of a character. With `valid_up_to` 3 and a length of 1 the result is
// "invalid utf-8 sequence of 1 bytes from index 3"; without a length it is "incomplete utf-8 byte
// sequence from index 3".
std::string text(const Utf8Error& error) {
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                       error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

// The length becomes text first because `debug_optional` is handed an optional string. Doubled
// braces in the format string print as single ones.
std::string diagnostic(const Utf8Error& error) {
  std::optional<std::string> len;
  if (error.error_len) len = std::to_string(*error.error_len);
  return fmt::format("Utf8Error {{ valid_up_to: {}, error_len: {} }}", error.valid_up_to,
                     debug_optional(len));
}

// Without this check a kind such as CodecSerializationFailed would print a message that breaks off
// after its colon.
MediaSoupClientError::MediaSoupClientError(Kind kind) : kind_(kind) {
  if (has_payload(kind)) {
    common_utils::fatal("broken invariant: MediaSoupClientError variant needs a payload");
  }
}

// The counterpart of the check above: together they tie a cause to the kinds whose row asks for
// one, so rendering need not consult the flag again.
MediaSoupClientError::MediaSoupClientError(Kind kind, BoxedError cause)
    : kind_(kind), cause_(std::move(cause)) {
  if (!has_payload(kind)) {
    common_utils::fatal("broken invariant: MediaSoupClientError variant takes no payload");
  }
}

// Delegates to the boxed constructor, so the payload check covers JSON errors too.
MediaSoupClientError::MediaSoupClientError(Kind kind, wire_json::Error json_error)
    : MediaSoupClientError(kind, BoxedError(JsonError{std::move(json_error)})) {}

bool MediaSoupClientError::has_payload(Kind kind) {
  return client_text(kind).payload;
}

// A CodecSerializationFailed whose cause reads "x" gives "Failed to serialize codec: x".
std::string MediaSoupClientError::text() const {
  std::string out(client_text(kind_).display);
  if (cause_) out += cause_->text();
  return out;
}

// The same error gives "CodecSerializationFailed(...)" around the cause's own diagnostic, while
// ProduceFailed prints just its name.
std::string MediaSoupClientError::diagnostic() const {
  std::string out(client_text(kind_).name);
  if (cause_) out += "(" + cause_->diagnostic() + ")";
  return out;
}

// Stores both parts without comparing them, so the caller has to pair them correctly, as
// `ffi_string` and `invalid_string` do.
InternalMediaSoupClientError::InternalMediaSoupClientError(Kind kind, Payload payload)
    : kind_(kind), payload_(std::move(payload)) {}

InternalMediaSoupClientError::InternalMediaSoupClientError(Kind kind) : kind_(kind) {
  if (internal_text(kind).payload) {
    common_utils::fatal("broken invariant: InternalMediaSoupClientError variant needs a payload");
  }
}

// The table's flag is not enough here: FfiStringError and InvalidString also take a payload, but
// of another type. The two kinds that carry a JSON error are therefore named directly.
InternalMediaSoupClientError::InternalMediaSoupClientError(Kind kind, wire_json::Error json_error)
    : kind_(kind), payload_(std::move(json_error)) {
  if (kind != Kind::JsonConversionFailed && kind != Kind::RPParameterSerializationFailed) {
    common_utils::fatal(
        "broken invariant: InternalMediaSoupClientError variant takes no JSON error");
  }
}

InternalMediaSoupClientError InternalMediaSoupClientError::ffi_string(std::string text) {
  return {Kind::FfiStringError, std::move(text)};
}

InternalMediaSoupClientError InternalMediaSoupClientError::invalid_string(Utf8Error error) {
  return {Kind::InvalidString, error};
}

// The type held in `payload_`, not the kind, selects what is appended. A payload type added to the
// variant needs a branch both here and in `diagnostic`, otherwise it is silently left out.
std::string InternalMediaSoupClientError::text() const {
  std::string out(internal_text(kind_).display);
  if (const auto* json = std::get_if<wire_json::Error>(&payload_)) {
    out += json->to_string();
  } else if (const auto* raw = std::get_if<std::string>(&payload_)) {
    out += *raw;
  } else if (const auto* utf8 = std::get_if<Utf8Error>(&payload_)) {
    // The namespace is spelled out because a plain `text` would find this member function instead
    // of the free one.
    out += mediasoupclient::text(*utf8);
  }
  return out;
}

std::string InternalMediaSoupClientError::diagnostic() const {
  std::string out(internal_text(kind_).name);
  if (const auto* json = std::get_if<wire_json::Error>(&payload_)) {
    out += "(" + json->debug_string() + ")";
  } else if (const auto* raw = std::get_if<std::string>(&payload_)) {
    // Quoted here, whereas `text` appends the string as it is.
    out += "(" + debug_quote(*raw) + ")";
  } else if (const auto* utf8 = std::get_if<Utf8Error>(&payload_)) {
    out += "(" + mediasoupclient::diagnostic(*utf8) + ")";
  }
  return out;
}

// Json is the one kind that carries an error, so it has to be made through `json` below.
TransportBindingFunctionError::TransportBindingFunctionError(Kind kind) : kind_(kind) {
  if (kind == Kind::Json) {
    common_utils::fatal("broken invariant: TransportBindingFunctionError::Json needs a payload");
  }
}

TransportBindingFunctionError TransportBindingFunctionError::json(wire_json::Error json_error) {
  return {Kind::Json, std::move(json_error)};
}

// Prints, for example, "FailedToEnqueueTask" alone, but "Json(...)" around the JSON error's debug
// text.
std::string TransportBindingFunctionError::diagnostic() const {
  std::string out(kBindingNames.at(static_cast<std::size_t>(kind_)));
  if (json_error_) out += "(" + json_error_->debug_string() + ")";
  return out;
}

}  // namespace ploxa::mediasoupclient
