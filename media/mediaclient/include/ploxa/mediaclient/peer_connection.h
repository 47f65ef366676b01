// The media client library's peer connection: one engine peer connection (ploxa::webrtc)
// whose asynchronous operations become blocking calls.
//
// Owns one reference to the engine's peer connection and, when the caller names no factory,
// the engine context (threads and factory) it made for it. Each waiting operation hands the
// engine a completion that fulfils a one-shot promise on the engine's signalling thread and
// waits on its future in the calling thread; an engine failure is thrown as
// MediaSoupClientError with the engine's message. So it must never be called from the
// signalling thread. `PrivateListener` is the default observer (debug lines only); the
// transport handlers derive from it.
//
// Used by the transport handlers (handler.h) and by the device's native-capability probe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::webrtc {
class WebRtcContext;
}

namespace ploxa::mediaclient {

class PeerConnection {
 public:
  enum class SdpType : std::uint8_t { OFFER = 0, PRANSWER = 1, ANSWER = 2 };

  static const std::map<SdpType, const std::string> sdpType2String;
  static const std::map<webrtc::IceConnectionState, const std::string> iceConnectionState2String;
  static const std::map<webrtc::IceGatheringState, const std::string> iceGatheringState2String;
  static const std::map<webrtc::SignalingState, const std::string> signalingState2String;

  // Logs what the peer connection reports; called on the engine's signalling thread.
  class PrivateListener : public webrtc::PeerConnectionObserver {
   public:
    void OnSignalingChange(webrtc::SignalingState newState) override;
    void OnIceConnectionChange(webrtc::IceConnectionState newState) override;
    void OnIceGatheringChange(webrtc::IceGatheringState newState) override;
    void OnIceCandidate(int mlineIndex, const std::string& candidate) override;
  };

  // Makes the engine peer connection in place of a factory: another engine, or a fake one
  // in tests.
  using PeerConnectionMaker = std::function<webrtc::Result<webrtc::PeerConnection>(
      const webrtc::RtcConfiguration& config, webrtc::PeerConnectionObserver* observer)>;

  // Copied from, never kept.
  struct Options {
    webrtc::RtcConfiguration config;
    // Not owned; when null (and no maker is given) the wrapper makes its own engine context.
    webrtc::PeerConnectionFactoryInterface* factory{nullptr};
    PeerConnectionMaker maker;
  };

  // `privateListener` must outlive the peer connection; `options` may be null.
  PeerConnection(PrivateListener* privateListener, const Options* options);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  void Close();
  std::string CreateOffer(const webrtc::OfferAnswerOptions& options);
  std::string CreateAnswer(const webrtc::OfferAnswerOptions& options);
  void SetLocalDescription(SdpType type, const std::string& sdp);
  void SetRemoteDescription(SdpType type, const std::string& sdp);
  std::string GetLocalDescription();
  std::vector<webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>> GetTransceivers() const;
  // Null when the engine refuses.
  webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface> AddTransceiver(webrtc::MediaKind kind);
  // The sender joins the media stream "0", after the stream ids `init` names.
  webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface> AddTransceiver(
      webrtc::MediaStreamTrack track, webrtc::RtpTransceiverInit init);
  bool RemoveTrack(webrtc::RtpSenderInterface* sender);
  nlohmann::json GetStats();
  nlohmann::json GetStats(webrtc::RtpSenderInterface* sender);
  nlohmann::json GetStats(webrtc::RtpReceiverInterface* receiver);

 private:
  // Declared first, so the peer connection goes before the context that runs it.
  std::unique_ptr<webrtc::WebRtcContext> ownContext;
  webrtc::PeerConnectionFactory factory;
  webrtc::PeerConnection pc;
};

}  // namespace ploxa::mediaclient
