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
// result and never thrown; usable from any thread. `display()` gives the text the media
// session manager prints and passes on, `debug()` the diagnostic rendering for log lines.
// Wire JSON errors are kept as `BoxedError`, which holds both texts of the original error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ploxa::mediasoupclient {

// An owned error of any kind, kept for its display and diagnostic texts.
struct BoxedError {
  std::string display;
  std::string debug;

  friend bool operator==(const BoxedError&, const BoxedError&) = default;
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
std::string display(const Utf8Error& error);
std::string debug_string(const Utf8Error& error);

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

  // True for the variants that carry a boxed error.
  static bool has_payload(Kind kind);

  Kind kind() const { return kind_; }
  const std::optional<BoxedError>& cause() const { return cause_; }

  std::string display() const;
  std::string debug() const;

  friend bool operator==(const MediaSoupClientError&, const MediaSoupClientError&) = default;

 private:
  Kind kind_;
  std::optional<BoxedError> cause_;
};

class InternalMediaSoupClientError {
 public:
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
  InternalMediaSoupClientError(Kind kind, BoxedError json_error);
  // `FfiStringError`: `text` is the text that held a NUL byte.
  static InternalMediaSoupClientError ffi_string(std::string text);
  // `InvalidString`.
  static InternalMediaSoupClientError invalid_string(Utf8Error error);

  Kind kind() const { return kind_; }
  const std::variant<std::monostate, BoxedError, std::string, Utf8Error>& payload() const {
    return payload_;
  }

  std::string display() const;
  std::string debug() const;

  friend bool operator==(const InternalMediaSoupClientError&,
                         const InternalMediaSoupClientError&) = default;

 private:
  InternalMediaSoupClientError(Kind kind,
                               std::variant<std::monostate, BoxedError, std::string, Utf8Error> p);

  Kind kind_;
  std::variant<std::monostate, BoxedError, std::string, Utf8Error> payload_;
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
  static TransportBindingFunctionError json(BoxedError json_error);

  Kind kind() const { return kind_; }
  const std::optional<BoxedError>& json_error() const { return json_error_; }

  std::string debug() const;

  friend bool operator==(const TransportBindingFunctionError&,
                         const TransportBindingFunctionError&) = default;

 private:
  Kind kind_;
  std::optional<BoxedError> json_error_;
};

}  // namespace ploxa::mediasoupclient
