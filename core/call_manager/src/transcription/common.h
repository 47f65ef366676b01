// What the transcription commands share: the transcription-admin check and its refusal.
#pragma once

#include "common/commands.h"

namespace ploxa::call_manager::events::transcription::common {

using api_settings::TranscriptionPropertiesError;
using common_utils::errors::TranscriptionError;

inline TranscriptionError refused(TranscriptionPropertiesError::Kind kind, std::string text = {}) {
  return events::common::properties_error<TranscriptionError>(
      TranscriptionPropertiesError{kind, std::move(text)});
}

// Not in a call, or no transcription-admin right (absent permissions count as none).
inline std::optional<TranscriptionError> check_admin(const CallManagerState& state) {
  if (!state.room) return events::common::not_in_a_call<TranscriptionError>();
  const auto* permissions = events::common::local_permissions(state);
  if (!permissions || !permissions->is_transcription_admin()) {
    return refused(TranscriptionPropertiesError::Kind::UserMustBeAdmin);
  }
  return std::nullopt;
}

}  // namespace ploxa::call_manager::events::transcription::common
