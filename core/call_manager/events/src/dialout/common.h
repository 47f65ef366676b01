// What the dial-out and SIP commands share: the participants-admin check. Private to them.
#pragma once

#include "../common/commands.h"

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

inline common_utils::errors::DialoutError dialout_refused(
    api_settings::DialoutPropertiesError::Kind kind, std::string text = {}) {
  return events::common::properties_error<common_utils::errors::DialoutError>(
      api_settings::DialoutPropertiesError{kind, std::move(text)}, "DialoutProperties");
}

}  // namespace ploxa::call_manager::events::dialout::common
