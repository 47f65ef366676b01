// Represents one outgoing media track and passes the work on its sender to a private listener.
// Pause, Resume and ReplaceTrack work together through the paused flag and two options: one
// disables the track, the other takes it off the sender. Closing is final and happens by Close or
// by TransportClosed, whichever comes first. After that Pause and Resume only log an error, while
// the statistics, track and encoding calls throw.
#define MSC_CLASS "Producer"

#include "ploxa/mediaclient/producer.h"

#include "ploxa/mediaclient/mediasoup_client_errors.h"

namespace ploxa::mediaclient {

namespace {

// Turns a null pointer into an empty reference, so a Producer can exist without a track.
template <class T>
webrtc::ScopedRefPtr<T> retained(T* object) {
  return object == nullptr ? webrtc::ScopedRefPtr<T>() : webrtc::ScopedRefPtr<T>::retain(object);
}

}  // namespace

// The listeners are stored as passed and later called without a null test, so they must stay valid
// while this object is in use.
Producer::Producer(PrivateListener* privateListener, Listener* listener, const std::string& id,
                   const std::string& localId, webrtc::RtpSenderInterface* rtpSender,
                   webrtc::MediaStreamTrackInterface* track, const nlohmann::json& rtpParameters,
                   bool stopTracks, bool zeroRtpOnPause, bool disableTrackOnPause,
                   const nlohmann::json& appData)
    : privateListener(privateListener),
      listener(listener),
      id(id),
      localId(localId),
      rtpSender(retained(rtpSender)),
      track(retained(track)),
      rtpParameters(rtpParameters),
      stopTracks(stopTracks),
      zeroRtpOnPause(zeroRtpOnPause),
      disableTrackOnPause(disableTrackOnPause),
      appData(appData) {}

void Producer::Close() {
  if (closed) return;
  // Set before the callback, so a Close() made from inside OnClose returns at once.
  closed = true;
  privateListener->OnClose(this);
}

nlohmann::json Producer::GetStats() const {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("Producer closed");
  return privateListener->OnGetStats(this);
}

void Producer::Pause() {
  if (closed) {
    MSC_ERROR("Producer closed");
    return;
  }
  paused = true;
  if (track && disableTrackOnPause) track->set_enabled(false);
  // Null detaches the track from the sender only; the member keeps it for Resume to put back.
  if (zeroRtpOnPause) privateListener->OnReplaceTrack(this, nullptr);
}

void Producer::Resume() {
  if (closed) {
    MSC_ERROR("Producer closed");
    return;
  }
  paused = false;
  if (track && disableTrackOnPause) track->set_enabled(true);
  // Hands over the current member, which may be a track that ReplaceTrack stored during the pause.
  if (zeroRtpOnPause) privateListener->OnReplaceTrack(this, track.get());
}

void Producer::ReplaceTrack(webrtc::MediaStreamTrackInterface* newTrack) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("Producer closed");
  // Null is accepted and takes the track away; only a given track that has already ended is
  // refused.
  if (newTrack != nullptr && newTrack->ready_state() == webrtc::TrackState::kEnded)
    MSC_THROW_INVALID_STATE_ERROR("track ended");
  if (newTrack == track.get()) {
    MSC_DEBUG("same track, ignored");
    return;
  }
  // While paused with zeroRtpOnPause the sender stays without a track: the new one is held
  // back until Resume, so pausing keeps its promise that nothing is sent.
  if (!(paused && zeroRtpOnPause)) privateListener->OnReplaceTrack(this, newTrack);
  // Stored after the listener call, so if that throws the old track remains current.
  track = retained(newTrack);
  // The new track takes over the pause state: disabled when paused, enabled otherwise.
  if (track && disableTrackOnPause) track->set_enabled(!paused);
}

// The layer is remembered only after the listener returns. If it throws, a retry with the same
// number is not skipped as unchanged.
void Producer::SetMaxSpatialLayer(std::uint8_t spatialLayer) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("Producer closed");
  // Without a track the sender's kind tells.
  const auto kind = track ? track->media_kind() : rtpSender->media_type();
  if (kind != webrtc::MediaKind::kVideo) MSC_THROW_TYPE_ERROR("not a video Producer");
  if (spatialLayer == maxSpatialLayer) return;
  privateListener->OnSetMaxSpatialLayer(this, spatialLayer);
  maxSpatialLayer = spatialLayer;
}

void Producer::SetRtpEncodingParameters(std::vector<webrtc::RtpEncodingParameters> encodings) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("Producer close");
  // With no track the kind is read from rtpSender, which must then be set.
  const auto kind = track ? track->media_kind() : rtpSender->media_type();
  if (kind != webrtc::MediaKind::kVideo) MSC_THROW_TYPE_ERROR("not a video Producer");
  // Nothing is remembered here, so equal encodings are sent on again.
  privateListener->OnSetRtpEncodingParameters(this, std::move(encodings));
}

// Tells the public listener, whereas Close tells the private one. A later Close() then does
// nothing.
void Producer::TransportClosed() {
  if (closed) return;
  closed = true;
  listener->OnTransportClose(this);
}

}  // namespace ploxa::mediaclient
