/*
 * Ties a custom track's place in the shared track repository to the lifetime of an object:
 * construction inserts the track, destruction removes it. Moves hand that duty over, so one object
 * at a time answers for the removal.
 */
#include "ploxa/call_manager/state/custom_track.h"

namespace ploxa::call_manager::state {

// The reference is built from track->id() before the track is moved away, so track_ref_ has to be
// initialised ahead of track_; the declaration order of the members decides that.
RegisteredCustomTrack::RegisteredCustomTrack(webrtc::MediaStreamTrack track,
                                             bool ignore_audio_level, TrackRepositoryAccess tracks)
    : track_ref_(webrtc::MediaStreamTrackRef::from(track->id())),
      track_(std::move(track)),
      ignore_audio_level_(ignore_audio_level),
      tracks_(std::move(tracks)) {
  tracks_.with_mut(
      [&](webrtc::MediaStreamTrackRepository& repository) { repository.insert(track_); });
}

RegisteredCustomTrack::RegisteredCustomTrack(RegisteredCustomTrack&& other) noexcept
    : track_ref_(std::move(other.track_ref_)),
      track_(std::move(other.track_)),
      ignore_audio_level_(other.ignore_audio_level_),
      tracks_(other.tracks_) {}

RegisteredCustomTrack& RegisteredCustomTrack::operator=(RegisteredCustomTrack&& other) noexcept {
  if (this != &other) {
    // The track held so far leaves the repository before its reference is overwritten.
    release();
    track_ref_ = std::move(other.track_ref_);
    track_ = std::move(other.track_);
    ignore_audio_level_ = other.ignore_audio_level_;
    tracks_ = other.tracks_;
  }
  return *this;
}

RegisteredCustomTrack::~RegisteredCustomTrack() {
  release();
}

void RegisteredCustomTrack::release() {
  if (!track_) return;
  tracks_.with_mut(
      [&](webrtc::MediaStreamTrackRepository& repository) { repository.remove(track_ref_); });
  // An empty handle marks the object as released, so a second call does nothing.
  track_ = webrtc::MediaStreamTrack();
}

}  // namespace ploxa::call_manager::state
