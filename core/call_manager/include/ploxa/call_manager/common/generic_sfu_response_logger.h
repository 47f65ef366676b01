// Reads the SFU's answer to a request that needs no follow-up (setting a consumer's layers)
// and logs only a failure, with what was being done.
#pragma once

#include "ploxa/call_manager/actor/event_types.h"

namespace ploxa::call_manager::events {

// R: the answer record.
template <class R>
struct CallManagerEventSfuGenericResponseLogger {
  using Output = Unit;
  static constexpr std::string_view kName = "CallManagerEventSfuGenericResponseLogger";

  std::string description;
  SfuResponse response;

  static Unit on_handle(CallManagerEventSfuGenericResponseLogger event, CallManagerState&) {
    if (!event.response.ok()) {
      PLOXA_ERROR(kLogTarget, "Got signalling error when {}: {}", event.description,
                  event.response.error().debug_string());
      return {};
    }
    auto answer = wire_json::from_value<R>(event.response.value());
    if (!answer) {
      PLOXA_ERROR(kLogTarget, "Got response deserialization error when {}: {}", event.description,
                  answer.error().to_string());
    }
    return {};
  }
  // Not the record form: the call-style text its readers know, the description unquoted.
  std::string debug_string() const {
    return fmt::format("CallManagerEventSfuGenericResponseLogger(description='{}', response='{}')",
                       description, debug_text(response));
  }
};

}  // namespace ploxa::call_manager::events
