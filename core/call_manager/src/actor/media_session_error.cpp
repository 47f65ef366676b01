/*
 * Wraps a mediasoup error behind a shared pointer to const, so copies share one immutable error. A
 * null pointer is a case of its own: there was no media session manager to run the action.
 */
#include "ploxa/call_manager/actor/media_session_error.h"

#include <utility>

#include "ploxa/soup/media/errors.h"

namespace ploxa::call_manager {

MediasoupManagerError::MediasoupManagerError(soup::media::MediasoupManagerError error)
    : error_(std::make_shared<const soup::media::MediasoupManagerError>(std::move(error))) {}

MediasoupManagerError MediasoupManagerError::no_media_session_manager() {
  return MediasoupManagerError();
}

std::string MediasoupManagerError::text() const {
  return error_ ? error_->text() : "No media session manager for this action";
}

std::string MediasoupManagerError::diagnostic() const {
  return "MediasoupManagerError(" + text() + ")";
}

// By case and forms: the payloads (a signalling failure among them) need not be comparable.
bool operator==(const MediasoupManagerError& a, const MediasoupManagerError& b) {
  // Two errors without a payload are equal; one with and one without are not.
  if (!a.error_ || !b.error_) return !a.error_ && !b.error_;
  return a.error_->value().index() == b.error_->value().index() &&
         a.error_->text() == b.error_->text() && a.error_->diagnostic() == b.error_->diagnostic();
}

}  // namespace ploxa::call_manager
