// The error of a media action as the call manager carries it: the media session manager's own
// error, or the call manager's refusal when it was given no media session manager to act.
//
// The manager's error is held behind a shared immutable pointer and only declared here, so
// the events and handlers that carry it do not read the manager's error header; copies share
// the value and may cross threads. `text()` is the host-facing sentence (the manager's own),
// `diagnostic()` its log form, `MediasoupManagerError(<text>)`.
#pragma once

#include <memory>
#include <string>

namespace ploxa::soup::media {
class MediasoupManagerError;
}  // namespace ploxa::soup::media

namespace ploxa::call_manager {

class MediasoupManagerError {
 public:
  explicit MediasoupManagerError(soup::media::MediasoupManagerError error);
  // The refusal of a media action when there is no media session manager.
  static MediasoupManagerError no_media_session_manager();

  // The manager's own error; null for the call manager's refusal.
  const soup::media::MediasoupManagerError* manager_error() const { return error_.get(); }

  std::string text() const;
  std::string diagnostic() const;
  // The same case with the same texts.
  friend bool operator==(const MediasoupManagerError& a, const MediasoupManagerError& b);

 private:
  MediasoupManagerError() = default;

  std::shared_ptr<const soup::media::MediasoupManagerError> error_;  // null: no manager
};

}  // namespace ploxa::call_manager
