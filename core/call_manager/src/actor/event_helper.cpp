/*
 * Holds two small non-template steps for the event helper: logging that the manager is gone and
 * passing an action on to it.
 */
#include "ploxa/call_manager/actor/event_helper.h"

#include "ploxa/call_manager/actor/call_manager.h"

namespace ploxa::call_manager::detail {

void log_helper_gone(std::string_view operation) {
  PLOXA_ERROR(kLogTarget, "Call manager does not exist in CallManagerEventHelper::{}", operation);
}

void post_action(const CallManager& manager, BoxedLoopAction action) {
  manager.post_action(std::move(action));
}

}  // namespace ploxa::call_manager::detail
