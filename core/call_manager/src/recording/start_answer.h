// The two start answers read alike; they differ in their record and their log texts.
#pragma once

#include <string_view>

#include "common/commands.h"

namespace ploxa::call_manager::events::recording::common {

struct StartAnswerTexts {
  std::string_view not_enabled;  // "ok" false without a reason
  std::string_view refused;      // followed by the SFU's reason
};

// The stream id when the SFU accepted the start; the error it answers otherwise. Logs as the
// start answers do; `on_accepted` logs what an accepted start reports.
template <class R, class OnAccepted>
Outcome<api_settings::StreamId, common_utils::errors::RecordingError> read_start_answer(
    const SfuResponse& response, const api_settings::StreamId& stream_id,
    const StartAnswerTexts& texts, OnAccepted on_accepted) {
  using api_settings::RecordingPropertiesError;
  using common_utils::errors::fail;
  using common_utils::errors::RecordingError;
  using Kind = RecordingPropertiesError::Kind;
  auto answer = events::common::read_answer<R>(response);
  if (!answer) return fail(events::common::signalling_error<RecordingError>(answer.error()));
  if (answer->is_conflict.value_or(false)) {
    return fail(events::common::properties_error<RecordingError>(
        RecordingPropertiesError{Kind::RecordingAlreadyExists, {}, {}}));
  }
  if (!answer->ok) {
    if (!answer->error) {
      PLOXA_ERROR(kLogTarget, "{}", texts.not_enabled);
      return fail(events::common::properties_error<RecordingError>(
          RecordingPropertiesError{Kind::UnknownCallClientError, {}, {}}));
    }
    PLOXA_ERROR(kLogTarget, "{}{}", texts.refused, *answer->error);
    return fail(events::common::properties_error<RecordingError>(
        RecordingPropertiesError{Kind::CallClientError, {}, *answer->error}));
  }
  on_accepted(*answer);
  return stream_id;
}

}  // namespace ploxa::call_manager::events::recording::common
