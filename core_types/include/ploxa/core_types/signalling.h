// The errors of signalling: `SignallingError` (every failure of the signalling client),
// `SignalChannelError` (failures of the WebSocket channel under it) and `ServerError` (the
// error message the signalling server sends, read from JSON).
//
// `to_string()` is the display text the host finally reads; the texts are fixed, typos
// included, because hosts match on them. `debug_string()` is for logs. Plain values; the
// signalling client raises them, the engine's domain errors wrap them.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

namespace ploxa::core_types::signalling {

enum class UrlParseErrorKind : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};
std::string url_parse_error_text(UrlParseErrorKind kind);

// A queue refused a message without waiting.
struct TrySendError {
  enum class Kind : std::uint8_t { Full, Disconnected };
  Kind kind = Kind::Full;
};
// The sending side of a one-shot answer channel was dropped.
struct Canceled {};
struct Timeout {};
// The JSON reader's or writer's error: its display and diagnostic texts.
struct JsonError {
  std::string message;
  std::string debug;
};

class SignalChannelError {
 public:
  enum class Kind : std::uint8_t {
    InvalidUrl,
    ConnectionFailed,
    ChannelCloseFailed,
    ChannelClosedUnexpectedly,
    NoAvailableWebSocket,
    InvalidWebSocketState,
    WebSocketSendError,
  };

  static SignalChannelError invalid_url(UrlParseErrorKind kind) {
    return {Kind::InvalidUrl, kind, {}, 0};
  }
  static SignalChannelError connection_failed(std::string text) {
    return {Kind::ConnectionFailed, {}, std::move(text), 0};
  }
  static SignalChannelError channel_close_failed() { return {Kind::ChannelCloseFailed, {}, {}, 0}; }
  static SignalChannelError channel_closed_unexpectedly() {
    return {Kind::ChannelClosedUnexpectedly, {}, {}, 0};
  }
  static SignalChannelError no_available_web_socket() {
    return {Kind::NoAvailableWebSocket, {}, {}, 0};
  }
  static SignalChannelError invalid_web_socket_state(std::uint16_t state) {
    return {Kind::InvalidWebSocketState, {}, {}, state};
  }
  static SignalChannelError web_socket_send_error(std::string text) {
    return {Kind::WebSocketSendError, {}, std::move(text), 0};
  }

  Kind kind() const { return kind_; }
  std::string to_string() const;
  std::string debug_string() const;

 private:
  SignalChannelError(Kind kind, UrlParseErrorKind url, std::string text, std::uint16_t state)
      : kind_(kind), url_(url), text_(std::move(text)), state_(state) {}
  Kind kind_;
  UrlParseErrorKind url_;
  std::string text_;
  std::uint16_t state_;
};

// The server's error message: its one variant, "error-meeting", carries any JSON value.
struct ServerError {
  nlohmann::json error;  // ErrorMeeting { error }
  std::string debug_string() const;
  friend bool operator==(const ServerError&, const ServerError&) = default;
};

class SignallingError {
 public:
  enum class Kind : std::uint8_t {
    ChannelOpenFailed,
    ChannelCloseFailed,
    MessageSendFailed,
    SignalSendFailed,
    ResponseReceiveFailed,
    ResponseReceiveTimeout,
    MessageSerializationFailed,
    ResponseDeserializationFailed,
    ChannelNotOpen,
    PrioritySendFailed,
    FailedToSendValueToMessageChannel,
    MissingMeetingSessionData,
    ResponseCanceled,
    NoWorkerForRoom,
    JoinForSigFailed,
    RoomLookup,
    WorkerLookupFailed,
    ReconnectCancelled,
  };
  using Payload = std::variant<std::monostate, SignalChannelError, TrySendError, Canceled, Timeout,
                               JsonError, ServerError>;

  static SignallingError channel_open_failed(SignalChannelError e) {
    return {Kind::ChannelOpenFailed, std::move(e)};
  }
  static SignallingError channel_close_failed(SignalChannelError e) {
    return {Kind::ChannelCloseFailed, std::move(e)};
  }
  static SignallingError priority_send_failed(SignalChannelError e) {
    return {Kind::PrioritySendFailed, std::move(e)};
  }
  static SignallingError message_send_failed(TrySendError e) {
    return {Kind::MessageSendFailed, e};
  }
  static SignallingError signal_send_failed(TrySendError e) { return {Kind::SignalSendFailed, e}; }
  static SignallingError response_receive_failed() {
    return {Kind::ResponseReceiveFailed, Canceled{}};
  }
  static SignallingError response_receive_timeout() {
    return {Kind::ResponseReceiveTimeout, Timeout{}};
  }
  static SignallingError message_serialization_failed(JsonError e) {
    return {Kind::MessageSerializationFailed, std::move(e)};
  }
  static SignallingError response_deserialization_failed(JsonError e) {
    return {Kind::ResponseDeserializationFailed, std::move(e)};
  }
  static SignallingError join_for_sig_failed(ServerError e) {
    return {Kind::JoinForSigFailed, std::move(e)};
  }
  // The variants without payload: ChannelNotOpen, FailedToSendValueToMessageChannel,
  // MissingMeetingSessionData, ResponseCanceled, NoWorkerForRoom, RoomLookup,
  // WorkerLookupFailed, ReconnectCancelled.
  static SignallingError plain(Kind kind) { return {kind, std::monostate{}}; }

  Kind kind() const { return kind_; }
  const Payload& payload() const { return payload_; }
  std::string to_string() const;
  std::string debug_string() const;

 private:
  SignallingError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}
  Kind kind_;
  Payload payload_;
};

}  // namespace ploxa::core_types::signalling
