// Implements the transport handlers: a shared base plus a sending and a receiving variant that
// both construct through it. Operations that must hand back a result, and the base constructor,
// write an error line and throw MediaSoupClientError; void operations return without changing
// anything. Two paths differ: the SCTP capabilities come back as a fixed record, and ICE
// connection states are passed on to the private listener.
#define MSC_CLASS "Handler"

#include "ploxa/mediaclient/Handler.h"

#include "ploxa/mediaclient/MediaSoupClientErrors.h"
#include "sdp/RemoteSdp.h"

namespace ploxa::mediaclient {

nlohmann::json Handler::GetNativeRtpCapabilities(const PeerConnection::Options*) {
  MSC_THROW_ERROR("not implemented yet");
}
nlohmann::json Handler::GetNativeSctpCapabilities() {
  // Braced pairs whose first item is a string become a JSON object, so this yields {"numStreams":
  // {"OS": 1024, "MIS": 1024}}. The U suffix makes the JSON library store both counts as unsigned
  // integers.
  return {{"numStreams", {{"OS", 1024U}, {"MIS", 1024U}}}};
}
Handler::Handler(PrivateListener* privateListener, const nlohmann::json&, const nlohmann::json&,
                 const nlohmann::json&, const nlohmann::json&, const nlohmann::json&,
                 const PeerConnection::Options*)
    : privateListener(privateListener) {
  // Throwing here ends construction, so ~Handler does not run for this object; the bases and
  // members already built are destroyed and the exception reaches whoever was creating the
  // handler.
  MSC_THROW_ERROR("not implemented yet");
}
Handler::~Handler() = default;
void Handler::Close() {}
nlohmann::json Handler::GetTransportStats() {
  MSC_THROW_ERROR("not implemented yet");
}
void Handler::OnIceConnectionChange(webrtc::IceConnectionState newState) {
  // Runs on the engine's signalling thread, and the transport keeps the state in an atomic for the
  // caller's thread to read. The listener must not start a blocking peer connection call from
  // here, because the answer would need this same thread.
  privateListener->OnConnectionStateChange(newState);
}
void Handler::SetupTransport(const std::string&, nlohmann::json&) {}
void Handler::PrintIceServers(const std::vector<webrtc::IceServer>&) {}
webrtc::RtpTransceiverInterface* Handler::FindTransceiver(const std::string&) const {
  MSC_THROW_ERROR("not implemented yet");
}

// The base is constructed before the two parameter records, so an exception from Handler leaves
// them uninitialised and passes straight out of this constructor.
SendHandler::SendHandler(Handler::PrivateListener* privateListener,
                         const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                         const nlohmann::json& dtlsParameters, const nlohmann::json& iceServers,
                         const nlohmann::json& sctpParameters,
                         const PeerConnection::Options* peerConnectionOptions,
                         const nlohmann::json& sendingRtpParametersByKind,
                         const nlohmann::json& sendingRemoteRtpParametersByKind)
    : Handler(privateListener, iceParameters, iceCandidates, dtlsParameters, iceServers,
              sctpParameters, peerConnectionOptions),
      sendingRtpParametersByKind(sendingRtpParametersByKind),
      sendingRemoteRtpParametersByKind(sendingRemoteRtpParametersByKind) {}
SendHandler::SendResult SendHandler::Send(webrtc::MediaStreamTrackInterface*,
                                          std::vector<webrtc::RtpEncodingParameters>*,
                                          const nlohmann::json*, const nlohmann::json*) {
  MSC_THROW_ERROR("not implemented yet");
}
void SendHandler::StopSending(const std::string&) {}
void SendHandler::ReplaceTrack(const std::string&, webrtc::MediaStreamTrackInterface*) {}
void SendHandler::SetMaxSpatialLayer(const std::string&, std::uint8_t) {}
void SendHandler::SetRtpEncodingParameters(const std::string&,
                                           std::vector<webrtc::RtpEncodingParameters>) {}
nlohmann::json SendHandler::GetSenderStats(const std::string&) {
  MSC_THROW_ERROR("not implemented yet");
}
void SendHandler::RestartIce(const nlohmann::json&) {}

RecvHandler::RecvHandler(Handler::PrivateListener* privateListener,
                         const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
                         const nlohmann::json& dtlsParameters, const nlohmann::json& iceServers,
                         const nlohmann::json& sctpParameters,
                         const PeerConnection::Options* peerConnectionOptions)
    : Handler(privateListener, iceParameters, iceCandidates, dtlsParameters, iceServers,
              sctpParameters, peerConnectionOptions) {}
RecvHandler::RecvResult RecvHandler::Receive(const std::string&, const std::string&,
                                             const nlohmann::json*) {
  MSC_THROW_ERROR("not implemented yet");
}
void RecvHandler::StopReceiving(const std::string&) {}
nlohmann::json RecvHandler::GetReceiverStats(const std::string&) {
  MSC_THROW_ERROR("not implemented yet");
}
void RecvHandler::RestartIce(const nlohmann::json&) {}

}  // namespace ploxa::mediaclient
