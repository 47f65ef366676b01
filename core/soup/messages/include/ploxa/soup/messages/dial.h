// Dial-out, dial-in and SIP records: the eleven room-state updates about telephone and SIP
// legs and received DTMF tones (members of `RoomStateUpdateMsg`, room_state_update.h) and the
// SFU's answers to "start-dialout", "stop-dialout", "send-dtmf" and "sip-call-transfer".
//
// The engine only reads these. Session ids are UUID texts; "actionTraceId" is passed on
// unchanged; SIP headers keep every JSON value as received. Error and warning texts come under
// "message" or "errorMsg", never both. Diagnostic forms hide SIP addresses and callers'
// numbers. Plain values, any thread; the dial-out, dial-in and SIP handlers use them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/soup/messages/answer_macros.h"
#include "ploxa/soup/messages/debug.h"
#include "ploxa/soup/messages/wire_adapters.h"

namespace ploxa::soup::messages {
namespace room_state {

using messages::debug_string;

using SipHeaders = std::map<std::string, nlohmann::json>;

inline constexpr std::pair<std::string_view, Redaction> kSipAddressRedactions[] = {
    {"sipFrom", Redaction::Secret}, {"sipEndpoint", Redaction::Secret}};

// The dial-out states that carry a session and a trace id only.
struct DialoutConnected {
  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
};
constexpr auto wire_record(wire_json::Tag<DialoutConnected>) {
  using namespace wire_json;
  using T = DialoutConnected;
  return record<T>("variant RoomStateUpdateMsg::DialoutConnected",
                   field<&T::session_id>("sessionId"), field<&T::action_trace_id>("actionTraceId"));
}

struct DialoutAnswered {
  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
};
constexpr auto wire_record(wire_json::Tag<DialoutAnswered>) {
  using namespace wire_json;
  using T = DialoutAnswered;
  return record<T>("variant RoomStateUpdateMsg::DialoutAnswered",
                   field<&T::session_id>("sessionId"), field<&T::action_trace_id>("actionTraceId"));
}

// "message" optional, and under that key only.
struct DialoutStopped {
  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
  std::optional<std::string> message;
};
constexpr auto wire_record(wire_json::Tag<DialoutStopped>) {
  using namespace wire_json;
  using T = DialoutStopped;
  return record<T>("variant RoomStateUpdateMsg::DialoutStopped", field<&T::session_id>("sessionId"),
                   field<&T::action_trace_id>("actionTraceId"), field<&T::message>("message"));
}

// The error and warning updates of both directions share one shape.
#define PLOXA_SOUP_LEG_PROBLEM(Name)                                                       \
  struct Name {                                                                            \
    static constexpr bool kMessageAlias = true;                                            \
    core_types::PeerId session_id;                                                         \
    std::optional<std::string> action_trace_id;                                            \
    std::string message;                                                                   \
  };                                                                                       \
  constexpr auto wire_record(wire_json::Tag<Name>) {                                       \
    using namespace wire_json;                                                             \
    return record<Name>(                                                                   \
        "variant RoomStateUpdateMsg::" #Name, field<&Name::session_id>("sessionId"),       \
        field<&Name::action_trace_id>("actionTraceId"), field<&Name::message>("message")); \
  }
PLOXA_SOUP_LEG_PROBLEM(DialoutError)
PLOXA_SOUP_LEG_PROBLEM(DialoutWarning)
PLOXA_SOUP_LEG_PROBLEM(DialinError)
PLOXA_SOUP_LEG_PROBLEM(DialinWarning)
#undef PLOXA_SOUP_LEG_PROBLEM

struct DialinConnected {
  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
  std::optional<std::string> sip_from;
  std::optional<std::string> display_name;
  std::optional<SipHeaders> sip_headers;
};
constexpr auto wire_record(wire_json::Tag<DialinConnected>) {
  using namespace wire_json;
  using T = DialinConnected;
  return record<T>("variant RoomStateUpdateMsg::DialinConnected",
                   field<&T::session_id>("sessionId"), field<&T::action_trace_id>("actionTraceId"),
                   field<&T::sip_from>("sipFrom"), field<&T::display_name>("displayName"),
                   field<&T::sip_headers>("sipHeaders"));
}
constexpr DebugRules debug_rules(wire_json::Tag<DialinConnected>) {
  return {{}, kSipAddressRedactions};
}

// No session id: only the SIP endpoint that callers dial.
struct DialinReady {
  std::string sip_endpoint;
};
constexpr auto wire_record(wire_json::Tag<DialinReady>) {
  return wire_json::record<DialinReady>(
      "variant RoomStateUpdateMsg::DialinReady",
      wire_json::field<&DialinReady::sip_endpoint>("sipEndpoint"));
}
constexpr DebugRules debug_rules(wire_json::Tag<DialinReady>) {
  return {{}, kSipAddressRedactions};
}

struct DialinStopped {
  core_types::PeerId session_id;
  std::optional<std::string> action_trace_id;
  std::optional<std::string> sip_from;
  std::optional<SipHeaders> sip_headers;
};
constexpr auto wire_record(wire_json::Tag<DialinStopped>) {
  using namespace wire_json;
  using T = DialinStopped;
  return record<T>("variant RoomStateUpdateMsg::DialinStopped", field<&T::session_id>("sessionId"),
                   field<&T::action_trace_id>("actionTraceId"), field<&T::sip_from>("sipFrom"),
                   field<&T::sip_headers>("sipHeaders"));
}
constexpr DebugRules debug_rules(wire_json::Tag<DialinStopped>) {
  return {{}, kSipAddressRedactions};
}

struct SipDtmfEvent {
  core_types::PeerId session_id;
  std::string tone;
  std::uint32_t volume = 0;
  api_settings::PloxaDialoutDtmfMethod method = api_settings::PloxaDialoutDtmfMethod::Auto;
};
constexpr auto wire_record(wire_json::Tag<SipDtmfEvent>) {
  using namespace wire_json;
  using T = SipDtmfEvent;
  return record<T>("variant RoomStateUpdateMsg::SipDtmfEvent", field<&T::session_id>("sessionId"),
                   field<&T::tone>("tone"), field<&T::volume>("volume"),
                   field<&T::method, adapters::DtmfMethod>("method"));
}

}  // namespace room_state

struct StartDialoutResponse {
  bool ok = false;
  std::optional<core_types::PeerId> session_id;  // the new leg's session
  std::optional<bool> is_conflict;               // true: refused because a dial-out already exists
  std::optional<std::string> error;
};
constexpr auto wire_record(wire_json::Tag<StartDialoutResponse>) {
  using namespace wire_json;
  using T = StartDialoutResponse;
  return record<T>("StartDialoutResponse", field<&T::ok>("ok"), field<&T::session_id>("sessionId"),
                   field<&T::is_conflict>("isConflict"), field<&T::error>("error"));
}

PLOXA_SOUP_OK_RESPONSE(StopDialoutResponse)
PLOXA_SOUP_OK_RESPONSE(DialoutSendDtmfResponse)

struct SipCallTransferResponse {
  bool ok = false;
  std::optional<std::string> error;
};
constexpr auto wire_record(wire_json::Tag<SipCallTransferResponse>) {
  using namespace wire_json;
  using T = SipCallTransferResponse;
  return record<T>("SipCallTransferResponse", field<&T::ok>("ok"), field<&T::error>("error"));
}

}  // namespace ploxa::soup::messages
