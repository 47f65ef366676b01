// The media client binding's three error types.
//
// - `InternalMediaSoupClientError`: failures of the shim-facing layer, which talks to the flat
//   interface (null results, texts that are not UTF-8 or hold a NUL byte, JSON that cannot
//   be read or written, a device that is not loaded).
// - `MediaSoupClientError`: failures of the engine-facing layer and of the conversions between
//   the two record forms; each variant names the operation that failed. The engine-facing
//   layer reports its own variant in place of the internal error it received.
// - `TransportBindingFunctionError`: reading a transport's statistics text failed.
//
// All three are plain values owned by whoever holds them, returned as the error half of a
// result and never thrown; usable from any thread. `text()` gives the display text the media
// session manager prints and passes on, `diagnostic()` the rendering for log lines, so each
// can be boxed into the engine's own errors. JSON errors inside `MediaSoupClientError` are
// boxed as `JsonError`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ploxa/common_utils/errors/boxed_error.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::mediasoupclient {

using common_utils::errors::BoxedError;

// A JSON reading or writing failure as a boxable error value.
struct JsonError {
  wire_json::Error error;

  std::string text() const { return error.to_string(); }
  std::string diagnostic() const { return error.debug_string(); }
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

// Where decoding a text as UTF-8 failed: the bytes before `valid_up_to` were valid; the invalid
// sequence is `error_len` bytes long, or the text ended inside a sequence when unset.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::uint8_t> error_len;

  friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// Checks that `text` is valid UTF-8; the error locates the first invalid sequence.
std::optional<Utf8Error> check_utf8(std::string_view text);
std::string text(const Utf8Error& error);
std::string diagnostic(const Utf8Error& error);

class MediaSoupClientError {
 public:
  // Declared order matters: it is the order of the variants' table.
  enum class Kind : std::uint8_t {
    DynIntoFailed,
    DeviceLoadFailed,
    CreateSendTransportFailed,
    CreateRecvTransportFailed,
    GetDeviceRtpCapabilitiesFailed,
    CodecSerializationFailed,
    ConsumerOptionsSerializationFailed,
    ConsumerOptionsDeserializationFailed,
    ReplaceTrackFailed,
    ProducerCodecOptionsSerializationFailed,
    RtpEncodingsSerializationFailed,
    RtpCodecCapabilityDeserializationFailed,
    RtpCodecCapabilitySerializationFailed,
    RtpParametersCapabilityDeserializationFailed,
    RtpParametersCapabilitySerializationFailed,
    RtpParametersCapabilitiesDeserializationFailed,
    RtpParametersCapabilitiesSerializationFailed,
    TransportOptionsSerializationFailed,
    TransportRestartIceFailed,
    ProduceFailed,
    ConsumeFailed,
    ConsumeDataFailed,
    SetMaxSpatialLayerFailed,
    SetRtpEncodingParametersFailed,
  };

  // A variant without payload. Stops the process when `kind` needs a payload.
  explicit MediaSoupClientError(Kind kind);
  // A variant with payload. Stops the process when `kind` takes none.
  MediaSoupClientError(Kind kind, BoxedError cause);
  // A variant with payload, boxing a JSON error as `JsonError`.
  MediaSoupClientError(Kind kind, wire_json::Error json_error);

  // True for the variants that carry a boxed error.
  static bool has_payload(Kind kind);

  Kind kind() const { return kind_; }
  const std::optional<BoxedError>& cause() const { return cause_; }

  std::string text() const;
  std::string diagnostic() const;

  friend bool operator==(const MediaSoupClientError&, const MediaSoupClientError&) = default;

 private:
  Kind kind_;
  std::optional<BoxedError> cause_;
};

class InternalMediaSoupClientError {
 public:
  using Payload = std::variant<std::monostate, wire_json::Error, std::string, Utf8Error>;

  enum class Kind : std::uint8_t {
    DeviceNotLoaded,
    NoRtpCapabilitiesForDevice,
    NoSctpCapabilitiesForDevice,
    ConsumerCreationFailed,
    ProducerCreationFailed,
    TransportCreationFailed,
    JsonConversionFailed,
    FfiStringError,
    InvalidString,
    RPParameterSerializationFailed,
    OperationReturnedNullPtr,
  };

  // A variant without payload. Stops the process when `kind` needs a payload.
  explicit InternalMediaSoupClientError(Kind kind);
  // `JsonConversionFailed` or `RPParameterSerializationFailed`.
  InternalMediaSoupClientError(Kind kind, wire_json::Error json_error);
  // `FfiStringError`: `text` is the text that held a NUL byte.
  static InternalMediaSoupClientError ffi_string(std::string text);
  // `InvalidString`.
  static InternalMediaSoupClientError invalid_string(Utf8Error error);

  Kind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }

  std::string text() const;
  std::string diagnostic() const;

  friend bool operator==(const InternalMediaSoupClientError&,
                         const InternalMediaSoupClientError&) = default;

 private:
  InternalMediaSoupClientError(Kind kind, Payload payload);

  Kind kind_;
  Payload payload_;
};

// Raised only as `Json`; the other variants complete the set and are raised nowhere.
class TransportBindingFunctionError {
 public:
  enum class Kind : std::uint8_t {
    Json,
    FailedToGetIterationFunction,
    FailedToGetGetStatsFunction,
    FailedToCastFunction,
    FailedToCallForEachFunction,
    FailedToEnqueueTask,
    FailedToCallGetStatsFunction,
  };

  // A variant without payload. Stops the process for `Json`.
  explicit TransportBindingFunctionError(Kind kind);
  static TransportBindingFunctionError json(wire_json::Error json_error);

  Kind kind() const { return kind_; }
  const std::optional<wire_json::Error>& json_error() const { return json_error_; }

  std::string diagnostic() const;

  friend bool operator==(const TransportBindingFunctionError&,
                         const TransportBindingFunctionError&) = default;

 private:
  TransportBindingFunctionError(Kind kind, std::optional<wire_json::Error> json_error)
      : kind_(kind), json_error_(std::move(json_error)) {}

  Kind kind_;
  std::optional<wire_json::Error> json_error_;
};

}  // namespace ploxa::mediasoupclient
