// Represents one received track: pausing only flips the track's enabled flag, while closing and
// statistics go through the private listener. A consumer ends once, by Close or by
// TransportClosed, and whichever comes first makes the other do nothing.
#define MSC_CLASS "Consumer"

#include "ploxa/mediaclient/consumer.h"

#include "ploxa/mediaclient/mediasoup_client_errors.h"

namespace ploxa::mediaclient {

Consumer::Consumer(PrivateListener* privateListener, Listener* listener, const std::string& id,
                   const std::string& localId, const std::string& producerId,
                   webrtc::RtpReceiverInterface* rtpReceiver,
                   webrtc::MediaStreamTrackInterface* track, const nlohmann::json& rtpParameters,
                   const nlohmann::json& appData)
    : privateListener(privateListener),
      listener(listener),
      id(id),
      localId(localId),
      producerId(producerId),
      rtpReceiver(rtpReceiver == nullptr
                      ? webrtc::ScopedRefPtr<webrtc::RtpReceiverInterface>()
                      : webrtc::ScopedRefPtr<webrtc::RtpReceiverInterface>::retain(rtpReceiver)),
      track(webrtc::MediaStreamTrack::retain(track)),
      rtpParameters(rtpParameters),
      appData(appData) {}

std::string Consumer::GetKind() const {
  return track->kind();
}

bool Consumer::IsPaused() const {
  // The track's flag is the only pause state, so a track disabled elsewhere also counts as paused.
  return !track->enabled();
}

void Consumer::Close() {
  if (closed) return;
  // Set before the listener is told, so a repeated Close from within OnClose returns at once.
  closed = true;
  privateListener->OnClose(this);
}

nlohmann::json Consumer::GetStats() const {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("Consumer closed");
  return privateListener->OnGetStats(this);
}

void Consumer::Pause() {
  if (closed) {
    MSC_ERROR("Consumer closed");
    return;
  }
  track->set_enabled(false);
}

void Consumer::Resume() {
  if (closed) {
    MSC_ERROR("Consumer closed");
    return;
  }
  track->set_enabled(true);
}

void Consumer::TransportClosed() {
  if (closed) return;
  closed = true;
  // Tells the public listener, not the private one: the transport is the side that is closing and
  // needs no notice.
  listener->OnTransportClose(this);
}

}  // namespace ploxa::mediaclient
