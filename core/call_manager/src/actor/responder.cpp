/*
 * Keeps the responders' logging and their fatal exit in ordinary functions.
 */
#include "ploxa/call_manager/actor/responder.h"

#include <cstdlib>

#include "ploxa/common_utils/fatal.h"

namespace ploxa::call_manager::detail {

// The flag only selects the wording; the lost answer is logged in both cases.
void log_undelivered(bool sync, const std::string& answer_text) {
  if (sync) {
    PLOXA_ERROR(kLogTarget, "Error when sending sync call manager response: {}", answer_text);
  } else {
    PLOXA_ERROR(kLogTarget, "Error when sending async call manager response: {}", answer_text);
  }
}

void log_additional_error(const std::string& error_text) {
  PLOXA_ERROR(kLogTarget, "Additional error for all parts responder: {}", error_text);
}

// Reached when the default answer is asked for after it was already taken; treated as fatal, not
// as an error to return.
void fail_default_taken() {
  common_utils::fatal("CallManagerEventResponderAllParts: default response already taken");
}

}  // namespace ploxa::call_manager::detail
