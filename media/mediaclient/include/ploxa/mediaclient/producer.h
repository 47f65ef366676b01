// A producer: one local track that a sending transport sends to the SFU.
//
// Created only by `SendTransport::Produce`, owned by the caller from then on (close it before
// deleting it unless its transport closed first). Everything touching the peer connection
// goes through the private listener, which the sending transport implements; the public
// listener hears only that the transport closed. `zeroRtpOnPause` keeps the sender without a
// track while paused (a track replaced meanwhile is held back until `Resume`);
// `disableTrackOnPause` disables the track while paused.
//
// No lock, no thread: runs on the caller's thread and blocks while the handler works.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/webrtc/peer_connection.h"

namespace ploxa::mediaclient {

class Producer {
 public:
  class PrivateListener {
   public:
    virtual ~PrivateListener() = default;
    virtual void OnClose(Producer* producer) = 0;
    virtual void OnReplaceTrack(const Producer* producer,
                                webrtc::MediaStreamTrackInterface* newTrack) = 0;
    virtual void OnSetMaxSpatialLayer(const Producer* producer, std::uint8_t maxSpatialLayer) = 0;
    virtual void OnSetRtpEncodingParameters(
        const Producer* producer, std::vector<webrtc::RtpEncodingParameters> encodings) = 0;
    virtual nlohmann::json OnGetStats(const Producer* producer) = 0;
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void OnTransportClose(Producer* producer) = 0;
  };

  Producer(PrivateListener* privateListener, Listener* listener, const std::string& id,
           const std::string& localId, webrtc::RtpSenderInterface* rtpSender,
           webrtc::MediaStreamTrackInterface* track, const nlohmann::json& rtpParameters,
           bool stopTracks, bool zeroRtpOnPause, bool disableTrackOnPause,
           const nlohmann::json& appData);

  const std::string& GetId() const { return id; }
  const std::string& GetLocalId() const { return localId; }
  bool IsClosed() const { return closed; }
  webrtc::RtpSenderInterface* GetRtpSender() const { return rtpSender.get(); }
  webrtc::MediaStreamTrackInterface* GetTrack() const { return track.get(); }
  bool IsPaused() const { return paused; }
  nlohmann::json& GetAppData() { return appData; }

  void Close();
  nlohmann::json GetStats() const;
  void Pause();
  void Resume();
  // Null takes the track off the sender.
  void ReplaceTrack(webrtc::MediaStreamTrackInterface* track);
  void SetMaxSpatialLayer(std::uint8_t spatialLayer);
  void SetRtpEncodingParameters(std::vector<webrtc::RtpEncodingParameters> encodings);
  // Only the transport calls it.
  void TransportClosed();

 private:
  PrivateListener* privateListener;
  Listener* listener;
  std::string id;
  std::string localId;
  bool closed{false};
  webrtc::ScopedRefPtr<webrtc::RtpSenderInterface> rtpSender;
  webrtc::MediaStreamTrack track;
  nlohmann::json rtpParameters;
  bool paused{false};
  std::uint8_t maxSpatialLayer{255};  // none set yet
  [[maybe_unused]] bool stopTracks;   // kept for the caller; nothing here reads it
  bool zeroRtpOnPause;
  bool disableTrackOnPause;
  nlohmann::json appData;
};

}  // namespace ploxa::mediaclient
