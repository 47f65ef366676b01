/*
 * Gives a message error its diagnostic text, quoting the message itself when no separate text was
 * supplied, and boxes such errors.
 */
#include "ploxa/common_utils/errors/boxed_error.h"

#include "ploxa/common_utils/errors/diagnostic.h"

namespace ploxa::common_utils::errors {

std::string MessageError::diagnostic() const {
  return debug.empty() ? debug_quote(message) : debug;
}

BoxedError BoxedError::message(std::string text, std::string diagnostic) {
  return BoxedError(MessageError{std::move(text), std::move(diagnostic)});
}

}  // namespace ploxa::common_utils::errors
