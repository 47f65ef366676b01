// What the dial-out and SIP commands share: the participants-admin check, and the dial-out
// refusals named by their case. Private to them.
#pragma once

#include "common/commands.h"
#include "ploxa/common_utils/errors/diagnostic.h"

namespace ploxa::call_manager::events::dialout::common {

// Not in a call, or no participants-admin right (absent permissions count as none); `P` is
// the command's properties error, whose "User must be a room owner" it answers.
template <class E, class P>
std::optional<E> check_admin(const CallManagerState& state) {
  if (!state.room) return events::common::not_in_a_call<E>();
  const auto* permissions = events::common::local_permissions(state);
  if (!permissions || !permissions->is_participant_admin()) {
    return events::common::properties_error<E>(P{P::Kind::UserMustBeOwner}, "UserMustBeOwner");
  }
  return std::nullopt;
}

// The refusal's case by name with what it holds, as the host sees it in the command's answer.
inline std::string dialout_case(api_settings::DialoutPropertiesError::Kind kind,
                                const std::string& text) {
  using Kind = api_settings::DialoutPropertiesError::Kind;
  switch (kind) {
    case Kind::Message:
      return "Message(" + common_utils::errors::debug_quote(text) + ")";
    case Kind::UnknownCallClientError:
      return "UnknownCallClientError";
    case Kind::DialoutAlreadyExists:
      return "DialoutAlreadyExists";
    case Kind::NoSessionId:
      return "NoSessionId";
    case Kind::UserMustBeOwner:
      return "UserMustBeOwner";
  }
  return "UnknownCallClientError";
}

inline common_utils::errors::DialoutError dialout_refused(
    api_settings::DialoutPropertiesError::Kind kind, std::string text = {}) {
  std::string name = dialout_case(kind, text);
  return events::common::properties_error<common_utils::errors::DialoutError>(
      api_settings::DialoutPropertiesError{kind, std::move(text)}, std::move(name));
}

}  // namespace ploxa::call_manager::events::dialout::common
