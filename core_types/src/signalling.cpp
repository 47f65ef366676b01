/*
 * Builds the texts for signalling failures, in two parallel forms: `to_string` gives a sentence
 * for display and `debug_string` gives the kind's name with its payload in parentheses. A
 * signalling error may carry a channel error, which may in turn carry a URL error, and each level
 * adds its own prefix to the text of the level below. Names come from tables indexed by enum
 * value, so their order is tied to the enums.
 */
#include "ploxa/core_types/signalling.h"

#include <array>

#include <fmt/format.h>

#include "ploxa/wire_json/error.h"

namespace ploxa::core_types::signalling {
namespace {

// Display texts, indexed by UrlParseErrorKind. `kUrlNames` below is indexed by the same value, so
// an entry added or moved in one must be added or moved in the other.
constexpr std::array<std::string_view, 10> kUrlTexts{
    "empty host",
    "invalid international domain name",
    "invalid port number",
    "invalid IPv4 address",
    "invalid IPv6 address",
    "invalid domain character",
    "relative URL without a base",
    "relative URL with a cannot-be-a-base base",
    "a cannot-be-a-base URL doesn\u2019t have a host to set",
    "URLs more than 4 GB are not supported",
};
constexpr std::array<std::string_view, 10> kUrlNames{
    "EmptyHost",
    "IdnaError",
    "InvalidPort",
    "InvalidIpv4Address",
    "InvalidIpv6Address",
    "InvalidDomainCharacter",
    "RelativeUrlWithoutBase",
    "RelativeUrlWithCannotBeABaseBase",
    "SetHostOnCannotBeABaseUrl",
    "Overflow",
};
// Indexed by SignalChannelError's kind. The rows are laid out in pairs but count left to right, so
// "ConnectionFailed" is index 1 and "ChannelCloseFailed" index 2.
constexpr std::array<std::string_view, 7> kChannelNames{
    "InvalidUrl",           "ConnectionFailed",
    "ChannelCloseFailed",   "ChannelClosedUnexpectedly",
    "NoAvailableWebSocket", "InvalidWebSocketState",
    "WebSocketSendError",
};
// Indexed by SignallingError's kind. Inserting a kind in the middle of the enum without doing the
// same here shifts every later name by one.
constexpr std::array<std::string_view, 18> kSignallingNames{
    "ChannelOpenFailed",
    "ChannelCloseFailed",
    "MessageSendFailed",
    "SignalSendFailed",
    "ResponseReceiveFailed",
    "ResponseReceiveTimeout",
    "MessageSerializationFailed",
    "ResponseDeserializationFailed",
    "ChannelNotOpen",
    "PrioritySendFailed",
    "FailedToSendValueToMessageChannel",
    "MissingMeetingSessionData",
    "ResponseCanceled",
    "NoWorkerForRoom",
    "JoinForSigFailed",
    "RoomLookup",
    "WorkerLookupFailed",
    "ReconnectCancelled",
};

// Never throws: text that is not UTF-8 is replaced rather than failing a display.
std::string compact(const nlohmann::json& value) {
  // Indent -1 keeps the result on one line, and `false` leaves non-ASCII characters unescaped. The
  // error handler has to be named, as the library's default one throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The display form of the payload, appended to a prefix by SignallingError::to_string. No payload
// and Timeout give an empty text.
std::string payload_text(const SignallingError::Payload& payload) {
  // std::visit needs a call operator for each alternative, all with the same return type, so a
  // payload type added to the variant needs an entry here and in `payload_debug`.
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const SignalChannelError& e) const { return e.to_string(); }
    std::string operator()(const TrySendError& e) const {
      return e.kind == TrySendError::Kind::Full ? "send failed because channel is full"
                                                : "send failed because receiver is gone";
    }
    std::string operator()(Canceled) const { return "oneshot canceled"; }
    std::string operator()(Timeout) const { return {}; }
    std::string operator()(const JsonError& e) const { return e.message; }
    std::string operator()(const ServerError& e) const { return compact(e.error); }
  };
  return std::visit(Visitor{}, payload);
}

// The diagnostic counterpart of `payload_text`. Timeout has a name here though it has no display
// text, and a JSON error uses its separate `debug` string.
std::string payload_debug(const SignallingError::Payload& payload) {
  struct Visitor {
    // Not reached from `debug_string`, which returns the bare name for an empty payload, but the
    // visitor must still cover it.
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const SignalChannelError& e) const { return e.debug_string(); }
    std::string operator()(const TrySendError& e) const {
      return fmt::format("TrySendError {{ kind: {} }}",
                         e.kind == TrySendError::Kind::Full ? "Full" : "Disconnected");
    }
    std::string operator()(Canceled) const { return "Canceled"; }
    std::string operator()(Timeout) const { return "Timeout"; }
    std::string operator()(const JsonError& e) const { return e.debug; }
    std::string operator()(const ServerError& e) const { return e.debug_string(); }
  };
  return std::visit(Visitor{}, payload);
}

}  // namespace

std::string url_parse_error_text(UrlParseErrorKind kind) {
  return std::string(kUrlTexts[static_cast<std::size_t>(kind)]);
}

// Only the member belonging to the kind is used: `url_` for InvalidUrl, `text_` for
// ConnectionFailed and WebSocketSendError, `state_` for InvalidWebSocketState. The other kinds
// have a fixed sentence.
std::string SignalChannelError::to_string() const {
  switch (kind_) {
    case Kind::InvalidUrl:
      return "Invalid signalling channel endpoint URL: " + url_parse_error_text(url_);
    case Kind::ConnectionFailed:
      return "Failed to connect signalling channel: " + text_;
    case Kind::ChannelCloseFailed:
      return "Failed to close signalling channel";
    case Kind::ChannelClosedUnexpectedly:
      return "Channel closed unexpectedly";
    case Kind::NoAvailableWebSocket:
      return "No available WebSocket for sending message";
    case Kind::InvalidWebSocketState:
      return fmt::format("Invalid WebSocket state: {}", state_);
    case Kind::WebSocketSendError:
      return "Failure sending WebSocket data: " + text_;
  }
  return {};
}

std::string SignalChannelError::debug_string() const {
  // Looked up before the switch, so the cases only decide what follows the name in parentheses.
  const auto name = kChannelNames[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::InvalidUrl:
      // A URL error of value 0 prints as InvalidUrl(EmptyHost), where `to_string` ends in "empty
      // host".
      return fmt::format("{}({})", name, kUrlNames[static_cast<std::size_t>(url_)]);
    case Kind::ConnectionFailed:
    case Kind::WebSocketSendError:
      return fmt::format("{}({})", name, wire_json::debug_quote(text_));
    case Kind::ChannelClosedUnexpectedly:
      // The word in parentheses is fixed; it is not taken from any member.
      return fmt::format("{}(Canceled)", name);
    case Kind::InvalidWebSocketState:
      return fmt::format("{}({})", name, state_);
    // ChannelCloseFailed and NoAvailableWebSocket carry nothing to show and print as the bare
    // name.
    default:
      return std::string(name);
  }
}

std::string ServerError::debug_string() const {
  // The JSON goes in as an argument, so its own braces are not read as placeholders.
  return fmt::format("ErrorMeeting {{ error: {} }}", compact(error));
}

// Kinds with a cause put a prefix before the payload's text. ChannelOpenFailed holding an
// InvalidUrl channel error of URL value 0 reads "Failed to open signalling channel: Invalid
// signalling channel endpoint URL: empty host".
std::string SignallingError::to_string() const {
  switch (kind_) {
    case Kind::ChannelOpenFailed:
      return "Failed to open signalling channel: " + payload_text(payload_);
    case Kind::ChannelCloseFailed:
      return "Failed to close signalling channel: " + payload_text(payload_);
    case Kind::MessageSendFailed:
      return "Failed to send message: " + payload_text(payload_);
    case Kind::SignalSendFailed:
      return "Failed to send signal: " + payload_text(payload_);
    case Kind::ResponseReceiveFailed:
      return "Failed to receive response: " + payload_text(payload_);
    case Kind::ResponseReceiveTimeout:
      // The payload is left out because a Timeout has no display text; a prefix ending in a colon
      // would be left hanging.
      return "Timed out waiting for response";
    case Kind::MessageSerializationFailed:
      return "Failed to serialize message: " + payload_text(payload_);
    case Kind::ResponseDeserializationFailed:
      return "Failed to deserialize response: " + payload_text(payload_);
    case Kind::ChannelNotOpen:
      return "Channel not open";
    case Kind::PrioritySendFailed:
      return "Failed to send priority message: " + payload_text(payload_);
    case Kind::FailedToSendValueToMessageChannel:
      return "Failed to send message: An error occured when sending the value through the "
             "channel";
    case Kind::MissingMeetingSessionData:
      return "MeetingSession information in local presence state was missing";
    case Kind::ResponseCanceled:
      return "Response canceled";
    case Kind::NoWorkerForRoom:
      return "No worker information present, cannot connect";
    case Kind::JoinForSigFailed:
      // No prefix, so the payload's text is the whole message, and an empty payload gives an empty
      // string.
      return payload_text(payload_);
    case Kind::RoomLookup:
      return "Failed to lookup room";
    case Kind::WorkerLookupFailed:
      return "Failed to lookup new available worker";
    case Kind::ReconnectCancelled:
      return "Reconnect cancelled";
  }
  // Reached only by a value outside the enum, since each case above returns.
  return {};
}

std::string SignallingError::debug_string() const {
  const auto name = kSignallingNames[static_cast<std::size_t>(kind_)];
  // Avoids empty parentheses: without a payload the result is "ChannelNotOpen", not
  // "ChannelNotOpen()". With one the names nest, as in ChannelOpenFailed(InvalidUrl(EmptyHost)).
  if (std::holds_alternative<std::monostate>(payload_)) return std::string(name);
  return fmt::format("{}({})", name, payload_debug(payload_));
}

}  // namespace ploxa::core_types::signalling
