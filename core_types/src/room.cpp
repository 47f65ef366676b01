/*
 * Turns a room lookup into either a usable record or a typed refusal, and answers questions about
 * the settings in force. Settings can come from the join token, the room and, for terse logging,
 * the domain; the token is consulted first and may be absent. The error type keeps a kind and a
 * text, from which separate user-facing and diagnostic strings are made.
 */
#include "ploxa/core_types/room.h"

#include <algorithm>

#include <fmt/format.h>

#include "ploxa/common_utils/log/redact.h"
#include "ploxa/wire_json/error.h"

namespace ploxa::core_types::room {
namespace {

using wire_json::debug_quote;

std::string debug_opt(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

// `get` is called on two unrelated types, so it must be a generic lambda returning an optional
// from each. What counts is whether the token holds a value, not what the value is: a token that
// says false or Off still overrides the room.
template <class T, class Get>
std::optional<T> first_of(const JoinProperties* token, const RoomProperties& room, Get get) {
  if (token != nullptr) {
    if (auto v = get(*token)) return v;
  }
  return get(room);
}

}  // namespace

std::string IceServers::debug_string() const {
  std::string url_list;
  for (const auto& url : urls) {
    if (!url_list.empty()) url_list += ", ";
    // Written as a loop with the separator first, so an empty list prints as `urls: []`.
    url_list += debug_quote(url);
  }
  // The credential passes through `redact_secret` before it is quoted; keep that call, as this
  // text is also embedded in IceConfig's. An absent credential still shows as None, so the two
  // cases can be told apart.
  return fmt::format(
      "IceServers {{ username: {}, credential: {}, urls: [{}] }}", debug_opt(username),
      credential ? "Some(" + debug_quote(common_utils::log::redact_secret(*credential)) + ")"
                 : std::string("None"),
      url_list);
}

std::string IceConfig::debug_string() const {
  std::string servers;
  for (const auto& server : ice_servers) {
    if (!servers.empty()) servers += ", ";
    servers += server.debug_string();
  }
  return fmt::format("IceConfig {{ ice_servers: [{}], ice_transport_policy: {} }}", servers,
                     debug_opt(ice_transport_policy));
}

// Only these two codes, matched exactly, become kinds of their own. Any other text is kept whole
// as a LookupError, which `to_string` shows unchanged.
RoomError RoomError::from_refusal(const std::string& text) {
  if (text == "nbf-room") return plain(Kind::NotYetAvailable);
  if (text == "exp-room") return plain(Kind::NoLongerAvailable);
  return lookup_error(text);
}

std::string RoomError::to_string() const {
  // There is no default case, so a compiler that checks enum switches can point out a new kind
  // here; the empty string after the switch is for values outside the enum.
  switch (kind_) {
    case Kind::NotAuthorized:
      return "Not authorized: " + text_;
    case Kind::NotYetAvailable:
      return "This room is not available yet, please try later";
    case Kind::NoLongerAvailable:
      return "This room is no longer available";
    case Kind::LookupError:
      return text_;
    case Kind::NoWorker:
      return "This room has no worker available";
    case Kind::UnknownFailure:
      return "Unknown error while trying to fetch room info";
  }
  return {};
}

// Only NotAuthorized and LookupError show a text, quoted so that its limits are visible; the other
// kinds print as a bare name.
std::string RoomError::debug_string() const {
  switch (kind_) {
    case Kind::NotAuthorized:
      return "NotAuthorized(" + debug_quote(text_) + ")";
    case Kind::NotYetAvailable:
      return "NotYetAvailable";
    case Kind::NoLongerAvailable:
      return "NoLongerAvailable";
    case Kind::LookupError:
      return "LookupError(" + debug_quote(text_) + ")";
    case Kind::NoWorker:
      return "NoWorker";
    case Kind::UnknownFailure:
      return "UnknownFailure";
  }
  return {};
}

// The order decides which refusal is reported: a refused token comes first, then a missing
// signalling authorization, then the room's own error. A record with both a refused token and
// "exp-room" is therefore NotAuthorized, not NoLongerAvailable. A record that passes all three is
// returned as it came.
result::Result<RoomInfo, RoomError> RoomInfo::validate(RoomInfo info) {
  if (const auto* refused = std::get_if<JoinPropertiesError>(&info.join_props)) {
    return RoomError::not_authorized(refused->error);
  }
  if (info.sig_authz.empty()) {
    return RoomError::not_authorized("You are not authorized to join this meeting.");
  }
  if (!info.error) return info;
  return RoomError::from_refusal(*info.error);
}

// This and the next getters read the token alone and do not fall back to the room. Without a
// token, or with the field unset, the result is empty, or false for the flags.
std::optional<std::string> RoomInfo::user_name() const {
  const auto* token = join_properties();
  return token ? token->initial_user_name : std::nullopt;
}

std::optional<std::string> RoomInfo::user_id() const {
  const auto* token = join_properties();
  return token ? token->user_id : std::nullopt;
}

bool RoomInfo::is_owner() const {
  const auto* token = join_properties();
  // The pointer is tested first, and `value_or(false)` treats an unset flag like an explicit
  // false.
  return token && token->is_owner.value_or(false);
}

bool RoomInfo::eject_at_token_expiration() const {
  const auto* token = join_properties();
  return token && token->eject_at_expiration.value_or(false);
}

bool RoomInfo::start_cloud_recording() const {
  const auto* token = join_properties();
  return token && token->start_cloud_recording.value_or(false);
}

std::optional<std::int64_t> RoomInfo::token_expiration() const {
  const auto* token = join_properties();
  return token ? token->expiration : std::nullopt;
}

std::optional<std::string> RoomInfo::start_cloud_recording_options() const {
  const auto* token = join_properties();
  return token ? token->start_cloud_recording_options : std::nullopt;
}

// Token, then room, then Off. A token naming Off turns recording off even where the room enables
// it.
PloxaRecordingType RoomInfo::recording_mode() const {
  return first_of<PloxaRecordingType>(join_properties(), room_props,
                                      [](const auto& p) { return p.enable_recording; })
      .value_or(PloxaRecordingType::Off);
}

bool RoomInfo::enable_terse_logging() const {
  // The condition tests that a value was found, not that it is true, so an explicit false from the
  // token or the room returns here and the domain's setting is not consulted.
  if (auto v = first_of<bool>(join_properties(), room_props,
                              [](const auto& p) { return p.enable_terse_logging; })) {
    return *v;
  }
  return domain_props.enable_terse_logging.value_or(false);
}

// Unlike the settings above, the token does not simply win: the shorter limit applies. A token
// with 600 and a room with 300 give 300; a token with 600 alone gives 600; with neither the result
// is empty, meaning no limit is set.
std::optional<std::int32_t> RoomInfo::eject_after_elapsed() const {
  const auto* token = join_properties();
  const auto from_token = token ? token->eject_after_elapsed : std::nullopt;
  const auto from_room = room_props.eject_after_elapsed;
  if (from_token && from_room) return std::min(*from_token, *from_room);
  return from_token ? from_token : from_room;
}

}  // namespace ploxa::core_types::room
