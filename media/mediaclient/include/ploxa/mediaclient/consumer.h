// A consumer: one remote track that a receiving transport receives from the SFU.
//
// Created only by `RecvTransport::Consume`, owned by the caller from then on (close it before
// deleting it unless its transport closed first). Pausing only disables the track; closing
// asks the transport, through the private listener, to stop the receiver. The public
// listener hears only that the transport closed.
//
// No lock, no thread: runs on the caller's thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/webrtc/peer_connection.h"

namespace ploxa::mediaclient {

class Consumer {
 public:
  class PrivateListener {
   public:
    virtual ~PrivateListener() = default;
    virtual void OnClose(Consumer* consumer) = 0;
    virtual nlohmann::json OnGetStats(const Consumer* consumer) = 0;
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnTransportClose(Consumer* consumer) = 0;
  };

  Consumer(PrivateListener* privateListener, Listener* listener, const std::string& id,
           const std::string& localId, const std::string& producerId,
           webrtc::RtpReceiverInterface* rtpReceiver, webrtc::MediaStreamTrackInterface* track,
           const nlohmann::json& rtpParameters, const nlohmann::json& appData);

  const std::string& GetId() const { return id; }
  const std::string& GetLocalId() const { return localId; }
  const std::string& GetProducerId() const { return producerId; }
  bool IsClosed() const { return closed; }
  std::string GetKind() const;
  webrtc::RtpReceiverInterface* GetRtpReceiver() const { return rtpReceiver.get(); }
  webrtc::MediaStreamTrackInterface* GetTrack() const { return track.get(); }
  const nlohmann::json& GetRtpParameters() const { return rtpParameters; }
  // True while the track is disabled.
  bool IsPaused() const;
  nlohmann::json& GetAppData() { return appData; }

  void Close();
  nlohmann::json GetStats() const;
  void Pause();
  void Resume();
  // Only the transport calls it.
  void TransportClosed();

 private:
  PrivateListener* privateListener;
  Listener* listener;
  std::string id;
  std::string localId;
  std::string producerId;
  bool closed{false};
  webrtc::ScopedRefPtr<webrtc::RtpReceiverInterface> rtpReceiver;
  webrtc::MediaStreamTrack track;
  nlohmann::json rtpParameters;
  nlohmann::json appData;
};

}  // namespace ploxa::mediaclient
