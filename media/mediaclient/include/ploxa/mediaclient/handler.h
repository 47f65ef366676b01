// The transport handlers: one per transport, driving that transport's one peer connection
// and writing the remote side's SDP itself (Sdp::RemoteSdp) from the ICE, DTLS and SCTP
// parameters the server sent.
//
// `Handler` holds what both directions share: the peer connection, the remote SDP, the
// transceivers by local id (their mid) and the one-time DTLS set-up that asks the transport
// to connect. `SendHandler` offers and has the remote side answer; `RecvHandler` has the
// remote side offer and answers. A negotiation the engine refuses leaves the remote SDP as
// it was before it.
//
// Everything runs on the caller's thread and blocks while the peer connection works; the
// observer callbacks (ICE state) run on the engine's signalling thread. No lock: one caller
// at a time. Owned by the transports (transport.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/mediaclient/peer_connection.h"

namespace ploxa::mediaclient {

namespace Sdp {
class RemoteSdp;
}

class Handler : public PeerConnection::PrivateListener {
 public:
  // Implemented by the transport that owns the handler.
  class PrivateListener {
   public:
    virtual ~PrivateListener() = default;
    // Returns once the transport is connected at the server.
    virtual void OnConnect(nlohmann::json& dtlsParameters) = 0;
    virtual void OnConnectionStateChange(webrtc::IceConnectionState connectionState) = 0;
  };

  // From an offer of a throw-away peer connection.
  static nlohmann::json GetNativeRtpCapabilities(
      const PeerConnection::Options* peerConnectionOptions);
  static nlohmann::json GetNativeSctpCapabilities();

  Handler(PrivateListener* privateListener, const nlohmann::json& iceParameters,
          const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
          const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
          const PeerConnection::Options* peerConnectionOptions);
  ~Handler() override;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  void Close();
  nlohmann::json GetTransportStats();
  virtual void RestartIce(const nlohmann::json& iceParameters) = 0;

  // The transport reads connected once ICE and DTLS both are: a connected ICE is held back
  // until the DTLS handshake has completed once (an ICE restart keeps DTLS), since a
  // transport whose handshake never completes carries nothing. Engine signalling thread.
  void OnIceConnectionChange(webrtc::IceConnectionState newState) override;
  void OnConnectionChange(webrtc::PeerConnectionState newState) override;

 protected:
  void SetupTransport(const std::string& localDtlsRole, nlohmann::json& localSdpObject);
  static void PrintIceServers(const std::vector<webrtc::IceServer>& iceServers);
  // The transceiver of a local id, or null.
  webrtc::RtpTransceiverInterface* FindTransceiver(const std::string& localId) const;

  PrivateListener* privateListener{nullptr};
  std::unique_ptr<Sdp::RemoteSdp> remoteSdp;
  bool transportReady{false};
  // Holds a reference: the engine may let a transceiver go when a slot is reused.
  std::unordered_map<std::string, webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>>
      mapMidTransceiver;
  std::unique_ptr<PeerConnection> pc;
  std::string forcedLocalDtlsRole;

 private:
  webrtc::IceConnectionState iceState{webrtc::IceConnectionState::kNew};
  bool dtlsConnected{false};
};

class SendHandler : public Handler {
 public:
  struct SendResult {
    std::string localId;
    webrtc::RtpSenderInterface* rtpSender{nullptr};
    nlohmann::json rtpParameters;
  };

  SendHandler(Handler::PrivateListener* privateListener, const nlohmann::json& iceParameters,
              const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
              const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
              const PeerConnection::Options* peerConnectionOptions,
              const nlohmann::json& sendingRtpParametersByKind,
              const nlohmann::json& sendingRemoteRtpParametersByKind);

  SendResult Send(webrtc::MediaStreamTrackInterface* track,
                  std::vector<webrtc::RtpEncodingParameters>* encodings,
                  const nlohmann::json* codecOptions, const nlohmann::json* codec);
  void StopSending(const std::string& localId);
  void ReplaceTrack(const std::string& localId, webrtc::MediaStreamTrackInterface* track);
  void SetMaxSpatialLayer(const std::string& localId, std::uint8_t spatialLayer);
  void SetRtpEncodingParameters(const std::string& localId,
                                std::vector<webrtc::RtpEncodingParameters> encodings);
  nlohmann::json GetSenderStats(const std::string& localId);
  void RestartIce(const nlohmann::json& iceParameters) override;

 private:
  nlohmann::json sendingRtpParametersByKind;
  nlohmann::json sendingRemoteRtpParametersByKind;
};

class RecvHandler : public Handler {
 public:
  struct RecvResult {
    std::string localId;
    webrtc::RtpReceiverInterface* rtpReceiver{nullptr};
    webrtc::MediaStreamTrackInterface* track{nullptr};
  };

  RecvHandler(Handler::PrivateListener* privateListener, const nlohmann::json& iceParameters,
              const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
              const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
              const PeerConnection::Options* peerConnectionOptions);

  RecvResult Receive(const std::string& id, const std::string& kind,
                     const nlohmann::json* rtpParameters);
  void StopReceiving(const std::string& localId);
  nlohmann::json GetReceiverStats(const std::string& localId);
  void RestartIce(const nlohmann::json& iceParameters) override;

 private:
  // Answers the remote offer that holds `localId`, with the codec parameters of
  // `rtpParameters` in its section.
  void Answer(const std::string& localId, const nlohmann::json& rtpParameters);
  // After a refused answer: the engine takes the restored description again (best effort).
  void RenegotiateRestored() noexcept;
};

}  // namespace ploxa::mediaclient
