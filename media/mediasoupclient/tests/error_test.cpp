/*
 * Pins the exact texts of three error types and the positions that the UTF-8 check reports. The
 * table tests build an error for each row and compare diagnostic() with a literal, and the first
 * two also compare text(), so a changed word, quote or space fails them. Errors with a cause share
 * one constant JSON error, whose message ends text() and whose debug form stands in parentheses in
 * diagnostic(). The UTF-8 test covers check_utf8 by itself, while the InvalidString rows cover how
 * its Utf8Error result is worded.
 */
#include "ploxa/mediasoupclient/error.h"

#include <string>

#include <gtest/gtest.h>

namespace ploxa::mediasoupclient {
namespace {

// The message has backticks but no double quotes or backslashes, so its debug form below is the
// same text between plain quotes.
const wire_json::Error kJson = wire_json::Error::data("missing field `kind`");
const std::string kJsonDebug = "Error(\"missing field `kind`\", line: 0, column: 0)";

TEST(MediaSoupClientErrorTest, EveryVariantHasItsTexts) {
  using K = MediaSoupClientError::Kind;
  // The row keeps the kind and not a finished error, because the loop decides through has_payload
  // how the error is built.
  struct Row {
    K kind;
    std::string display;  // for payload variants: the fixed part before the cause
    std::string name;
  };
  // A display that ends in a colon and a space belongs to a kind with a cause; the cause's message
  // is appended directly, so the trailing space matters.
  const Row rows[] = {
      {K::DynIntoFailed, "`dyn_into` failed", "DynIntoFailed"},
      {K::DeviceLoadFailed, "Failed to load device", "DeviceLoadFailed"},
      {K::CreateSendTransportFailed, "Failed to create send transport",
       "CreateSendTransportFailed"},
      {K::CreateRecvTransportFailed, "Failed to create recv transport",
       "CreateRecvTransportFailed"},
      {K::GetDeviceRtpCapabilitiesFailed, "Failed to get device RTP capabilities",
       "GetDeviceRtpCapabilitiesFailed"},
      {K::CodecSerializationFailed, "Failed to serialize codec: ", "CodecSerializationFailed"},
      {K::ConsumerOptionsSerializationFailed,
       "Failed to serialize consumer options: ", "ConsumerOptionsSerializationFailed"},
      {K::ConsumerOptionsDeserializationFailed,
       "Failed to deserialize consumer options: ", "ConsumerOptionsDeserializationFailed"},
      {K::ReplaceTrackFailed, "Failed to replace track", "ReplaceTrackFailed"},
      {K::ProducerCodecOptionsSerializationFailed,
       "Failed to serialize producer codec options: ", "ProducerCodecOptionsSerializationFailed"},
      {K::RtpEncodingsSerializationFailed,
       "Failed to serialize RTP Encodings: ", "RtpEncodingsSerializationFailed"},
      {K::RtpCodecCapabilityDeserializationFailed,
       "Failed to deserialize RTP Codec Capability: ", "RtpCodecCapabilityDeserializationFailed"},
      {K::RtpCodecCapabilitySerializationFailed,
       "Failed to serialize RTP Codec Capability: ", "RtpCodecCapabilitySerializationFailed"},
      {K::RtpParametersCapabilityDeserializationFailed,
       "Failed to deserialize RTP Capability: ", "RtpParametersCapabilityDeserializationFailed"},
      {K::RtpParametersCapabilitySerializationFailed,
       "Failed to serialize RTP Capability: ", "RtpParametersCapabilitySerializationFailed"},
      {K::RtpParametersCapabilitiesDeserializationFailed,
       "Failed to deserialize RTP Capabilities: ",
       "RtpParametersCapabilitiesDeserializationFailed"},
      {K::RtpParametersCapabilitiesSerializationFailed,
       "Failed to serialize RTP Capabilities: ", "RtpParametersCapabilitiesSerializationFailed"},
      {K::TransportOptionsSerializationFailed,
       "Failed to serialize transport options: ", "TransportOptionsSerializationFailed"},
      {K::TransportRestartIceFailed, "Failed to restart transport ICE",
       "TransportRestartIceFailed"},
      {K::ProduceFailed, "Produce failed", "ProduceFailed"},
      {K::ConsumeFailed, "Consume failed", "ConsumeFailed"},
      {K::ConsumeDataFailed, "ConsumeData failed", "ConsumeDataFailed"},
      {K::SetMaxSpatialLayerFailed, "Producer SetMaxSpatialLayer failed",
       "SetMaxSpatialLayerFailed"},
      {K::SetRtpEncodingParametersFailed, "Producer SetRtpEncodingParameters failed",
       "SetRtpEncodingParametersFailed"},
  };
  // The number is kept by hand: a kind added to the table needs it raised too. A row lost by
  // mistake stops the test here, before the loop could pass on a shorter table.
  ASSERT_EQ(std::size(rows), 24u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // has_payload is under test as well. CodecSerializationFailed must give "Failed to serialize
    // codec: missing field `kind`"; were it reported as having no payload, the row's bare prefix
    // would be compared instead.
    if (MediaSoupClientError::has_payload(row.kind)) {
      MediaSoupClientError error(row.kind, kJson);
      EXPECT_EQ(error.text(), row.display + "missing field `kind`");
      EXPECT_EQ(error.diagnostic(), row.name + "(" + kJsonDebug + ")");
    } else {
      MediaSoupClientError error(row.kind);
      EXPECT_EQ(error.text(), row.display);
      EXPECT_EQ(error.diagnostic(), row.name);
    }
  }
}

TEST(InternalMediaSoupClientErrorTest, EveryVariantHasItsTexts) {
  using K = InternalMediaSoupClientError::Kind;
  // Here the row holds the finished error, since the variants take different payloads: none, a
  // JSON error, a string or a Utf8Error.
  struct Row {
    InternalMediaSoupClientError error;
    std::string display;
    std::string debug;
  };
  // The explicit lengths keep the NUL inside the strings, where a plain literal would end at it.
  // The expected text is 34 bytes: 31 for "Failed to create C-string from " and 3 for a, NUL and
  // b. text() carries the raw NUL, diagnostic() writes it as \0.
  const Row rows[] = {
      {InternalMediaSoupClientError(K::DeviceNotLoaded), "Device is not yet loaded",
       "DeviceNotLoaded"},
      {InternalMediaSoupClientError(K::NoRtpCapabilitiesForDevice),
       "Device returned no RTP capabilities", "NoRtpCapabilitiesForDevice"},
      {InternalMediaSoupClientError(K::NoSctpCapabilitiesForDevice),
       "Device returned no SCTP capabilities", "NoSctpCapabilitiesForDevice"},
      {InternalMediaSoupClientError(K::ConsumerCreationFailed), "Consumer creation failed",
       "ConsumerCreationFailed"},
      {InternalMediaSoupClientError(K::ProducerCreationFailed), "Producer creation failed",
       "ProducerCreationFailed"},
      {InternalMediaSoupClientError(K::TransportCreationFailed), "Transport creation failed",
       "TransportCreationFailed"},
      {InternalMediaSoupClientError(K::JsonConversionFailed, kJson),
       "Failed to serialize/deserialize data as JSON: missing field `kind`",
       "JsonConversionFailed(" + kJsonDebug + ")"},
      {InternalMediaSoupClientError::ffi_string(std::string("a\0b", 3)),
       std::string("Failed to create C-string from a\0b", 34), "FfiStringError(\"a\\0b\")"},
      {InternalMediaSoupClientError::invalid_string(Utf8Error{2, 1}),
       "Invalid string: invalid utf-8 sequence of 1 bytes from index 2",
       "InvalidString(Utf8Error { valid_up_to: 2, error_len: Some(1) })"},
      {InternalMediaSoupClientError::invalid_string(Utf8Error{5, std::nullopt}),
       "Invalid string: incomplete utf-8 byte sequence from index 5",
       "InvalidString(Utf8Error { valid_up_to: 5, error_len: None })"},
      {InternalMediaSoupClientError(K::RPParameterSerializationFailed, kJson),
       "Failed to serialize RTP parameters: missing field `kind`",
       "RPParameterSerializationFailed(" + kJsonDebug + ")"},
      {InternalMediaSoupClientError(K::OperationReturnedNullPtr), "Operation returned null pointer",
       "OperationReturnedNullPtr"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.debug);
    EXPECT_EQ(row.error.text(), row.display);
    EXPECT_EQ(row.error.diagnostic(), row.debug);
  }
}

TEST(InternalMediaSoupClientErrorTest, FfiStringDebugEscapesSpecialCharacters) {
  auto error = InternalMediaSoupClientError::ffi_string("q\"\\\n\t\x01");
  EXPECT_EQ(error.diagnostic(), "FfiStringError(\"q\\\"\\\\\\n\\t\\u{1}\")");
}

TEST(TransportBindingFunctionErrorTest, DebugNamesEveryVariant) {
  using K = TransportBindingFunctionError::Kind;
  struct Row {
    K kind;
    std::string debug;
  };
  const Row rows[] = {
      {K::FailedToGetIterationFunction, "FailedToGetIterationFunction"},
      {K::FailedToGetGetStatsFunction, "FailedToGetGetStatsFunction"},
      {K::FailedToCastFunction, "FailedToCastFunction"},
      {K::FailedToCallForEachFunction, "FailedToCallForEachFunction"},
      {K::FailedToEnqueueTask, "FailedToEnqueueTask"},
      {K::FailedToCallGetStatsFunction, "FailedToCallGetStatsFunction"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.debug);
    EXPECT_EQ(TransportBindingFunctionError(row.kind).diagnostic(), row.debug);
  }
  // The JSON variant carries a cause and is made by its own factory function, so it stands outside
  // the table of plain kinds.
  EXPECT_EQ(TransportBindingFunctionError::json(kJson).diagnostic(), "Json(" + kJsonDebug + ")");
}

// No value means the whole text is valid. Otherwise the error holds the number of valid bytes
// before the bad sequence and that sequence's length, which is absent when the input ends inside a
// sequence that more bytes could still complete.
TEST(Utf8CheckTest, LocatesTheFirstInvalidSequence) {
  struct Row {
    const char* label;
    std::string text;
    std::optional<Utf8Error> expected;
  };
  // The length counts the bytes that were a possible start. In E2 82 x the first two fit and x
  // breaks them, so it is 2; the same two bytes at the end of "abc" give index 3 and no length. A
  // surrogate (ED A0) and a value above U+10FFFF (F4 90) are refused at their second byte, so only
  // the lead counts and the length is 1.
  const Row rows[] = {
      {"ascii", "abc", std::nullopt},
      {"two-byte", "\xC3\xA9", std::nullopt},
      {"four-byte", "x\xF0\x9F\x98\x80", std::nullopt},
      {"lone continuation", "ab\x80", Utf8Error{2, 1}},
      {"overlong lead", "\xC0\xAF", Utf8Error{0, 1}},
      {"surrogate", "a\xED\xA0\x80", Utf8Error{1, 1}},
      {"bad third byte", "\xE2\x82x", Utf8Error{0, 2}},
      {"bad fourth byte", "\xF0\x9F\x98x", Utf8Error{0, 3}},
      {"truncated at end", "abc\xE2\x82", Utf8Error{3, std::nullopt}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Utf8Error{0, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(check_utf8(row.text), row.expected);
  }
}

}  // namespace
}  // namespace ploxa::mediasoupclient
