/*
 * Turns error values into text by using the kind's number as an index into constant tables, then
 * appending the payload if there is one. The constructors check kind against payload and abort on
 * a mismatch, so the rendering functions can decide by the stored payload alone. Display texts
 * join a fixed sentence with the payload's own display text, while debug texts put the payload's
 * diagnostic form in parentheses after the variant name. The tables and the enums in the header
 * must therefore change together.
 */
#include "ploxa/mediasoupclient/error.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "debug_text.h"

namespace ploxa::mediasoupclient {
namespace {

// `payload` drives the constructor checks, so a wrong flag here would abort the process on a
// legitimate construction.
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

// Rows follow the declared order of the internal `Kind`. A forgotten last row would still compile:
// the array would fill it with empty texts and `payload` false.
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

// Names alone suffice here, because this error type has a debug rendering but no display text.
constexpr std::array<std::string_view, 7> kBindingNames{
    "Json",
    "FailedToGetIterationFunction",
    "FailedToGetGetStatsFunction",
    "FailedToCastFunction",
    "FailedToCallForEachFunction",
    "FailedToEnqueueTask",
    "FailedToCallGetStatsFunction",
};

// A payload mismatch is a programming error in the binding itself.
[[noreturn]] void invariant_broken(std::string_view what) {
  // The explicit length is needed because a string_view need not end in a NUL byte.
  std::fprintf(stderr, "broken invariant: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

// `at` throws std::out_of_range for a number past the table instead of reading beyond it. The
// reference stays valid because the table has static storage.
const VariantText& client_text(MediaSoupClientError::Kind kind) {
  return kClientTexts.at(static_cast<std::size_t>(kind));
}

const VariantText& internal_text(InternalMediaSoupClientError::Kind kind) {
  return kInternalTexts.at(static_cast<std::size_t>(kind));
}

}  // namespace

std::string display(const Utf8Error& error) {
  // With `valid_up_to` 3 and `error_len` 1 this gives "invalid utf-8 sequence of 1 bytes from
  // index 3"; without a length the text ended mid-sequence.
  if (error.error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                       error.valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
}

std::string debug_string(const Utf8Error& error) {
  // Doubled braces print as single ones, and std::to_string renders the 8-bit length as digits,
  // not as a character: `Utf8Error { valid_up_to: 3, error_len: Some(1) }`.
  return fmt::format(
      "Utf8Error {{ valid_up_to: {}, error_len: {} }}", error.valid_up_to,
      detail::debug_optional(error.error_len, [](std::uint8_t n) { return std::to_string(n); }));
}

MediaSoupClientError::MediaSoupClientError(Kind kind) : kind_(kind) {
  if (has_payload(kind)) {
    invariant_broken("MediaSoupClientError variant needs a payload");
  }
}

MediaSoupClientError::MediaSoupClientError(Kind kind, BoxedError cause)
    : kind_(kind), cause_(std::move(cause)) {
  // Together with the other constructor this keeps `cause_` set exactly for the kinds whose row
  // has `payload` true.
  if (!has_payload(kind)) {
    invariant_broken("MediaSoupClientError variant takes no payload");
  }
}

bool MediaSoupClientError::has_payload(Kind kind) {
  return client_text(kind).payload;
}

std::string MediaSoupClientError::display() const {
  std::string text(client_text(kind_).display);
  // The table text already ends in ": ", so a cause displayed as "bad" gives "Failed to serialize
  // codec: bad".
  if (cause_) {
    text += cause_->display;
  }
  return text;
}

std::string MediaSoupClientError::debug() const {
  std::string text(client_text(kind_).name);
  if (cause_) {
    text += "(" + cause_->debug + ")";
  }
  return text;
}

// Makes no check of its own: the two factories below must pair the kind with the matching
// alternative. It must stay non-explicit for their braced returns to compile.
InternalMediaSoupClientError::InternalMediaSoupClientError(
    Kind kind, std::variant<std::monostate, BoxedError, std::string, Utf8Error> p)
    : kind_(kind), payload_(std::move(p)) {}

InternalMediaSoupClientError::InternalMediaSoupClientError(Kind kind) : kind_(kind) {
  if (internal_text(kind).payload) {
    invariant_broken("InternalMediaSoupClientError variant needs a payload");
  }
}

InternalMediaSoupClientError::InternalMediaSoupClientError(Kind kind, BoxedError json_error)
    : kind_(kind), payload_(std::move(json_error)) {
  // The table flag is not enough here: `FfiStringError` and `InvalidString` also take a payload,
  // but of another type.
  if (kind != Kind::JsonConversionFailed && kind != Kind::RPParameterSerializationFailed) {
    invariant_broken("InternalMediaSoupClientError variant takes no JSON error");
  }
}

InternalMediaSoupClientError InternalMediaSoupClientError::ffi_string(std::string text) {
  return {Kind::FfiStringError, std::move(text)};
}

InternalMediaSoupClientError InternalMediaSoupClientError::invalid_string(Utf8Error error) {
  return {Kind::InvalidString, error};
}

std::string InternalMediaSoupClientError::display() const {
  std::string text(internal_text(kind_).display);
  // The alternative held selects the text; `monostate` matches no branch and adds nothing.
  if (const auto* json = std::get_if<BoxedError>(&payload_)) {
    text += json->display;
  } else if (const auto* raw = std::get_if<std::string>(&payload_)) {
    // Appended unescaped, so a NUL byte in the text ends up in the result, and a reader treating
    // it as a C string would stop there.
    text += *raw;
  } else if (const auto* utf8 = std::get_if<Utf8Error>(&payload_)) {
    // The qualifier is required, since the member `display()` hides the namespace function.
    text += mediasoupclient::display(*utf8);
  }
  return text;
}

std::string InternalMediaSoupClientError::debug() const {
  std::string text(internal_text(kind_).name);
  if (const auto* json = std::get_if<BoxedError>(&payload_)) {
    text += "(" + json->debug + ")";
  } else if (const auto* raw = std::get_if<std::string>(&payload_)) {
    // Quoting makes a NUL byte visible: a, NUL, b is rendered as `FfiStringError("a\0b")`.
    text += "(" + detail::debug_quoted(*raw) + ")";
  } else if (const auto* utf8 = std::get_if<Utf8Error>(&payload_)) {
    text += "(" + debug_string(*utf8) + ")";
  }
  return text;
}

TransportBindingFunctionError::TransportBindingFunctionError(Kind kind) : kind_(kind) {
  if (kind == Kind::Json) {
    invariant_broken("TransportBindingFunctionError::Json needs a payload");
  }
}

TransportBindingFunctionError TransportBindingFunctionError::json(BoxedError json_error) {
  // The public constructor aborts on `Json`, so the object starts as a kind without payload; kind
  // and payload are then both replaced before it is returned.
  TransportBindingFunctionError error(Kind::FailedToEnqueueTask);
  error.kind_ = Kind::Json;
  error.json_error_ = std::move(json_error);
  return error;
}

std::string TransportBindingFunctionError::debug() const {
  std::string text(kBindingNames.at(static_cast<std::size_t>(kind_)));
  // Set by `json()` alone, so the other kinds render as their bare name.
  if (json_error_) {
    text += "(" + json_error_->debug + ")";
  }
  return text;
}

}  // namespace ploxa::mediasoupclient
