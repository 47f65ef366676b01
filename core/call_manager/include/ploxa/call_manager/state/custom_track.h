// RegisteredCustomTrack: a custom track the host registered for publishing.
//
// Making one retains the track and inserts it into the given track repository; releasing it
// removes it from that repository again and releases the track. Kept by name in the call
// state's inputs, on the loop thread.
#pragma once

#include <optional>

#include "ploxa/call_manager/state/track_repository.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::call_manager::state {

class RegisteredCustomTrack {
 public:
  RegisteredCustomTrack(webrtc::MediaStreamTrack track, bool ignore_audio_level,
                        TrackRepositoryAccess tracks);
  RegisteredCustomTrack(RegisteredCustomTrack&& other) noexcept;
  RegisteredCustomTrack& operator=(RegisteredCustomTrack&& other) noexcept;
  ~RegisteredCustomTrack();

  const webrtc::MediaStreamTrackRef& track_ref() const { return track_ref_; }
  const webrtc::MediaStreamTrack& track() const { return track_; }
  bool ignore_audio_level() const { return ignore_audio_level_; }

 private:
  void release();

  webrtc::MediaStreamTrackRef track_ref_;
  webrtc::MediaStreamTrack track_;  // empty once moved from
  bool ignore_audio_level_ = false;
  TrackRepositoryAccess tracks_;
};

}  // namespace ploxa::call_manager::state
