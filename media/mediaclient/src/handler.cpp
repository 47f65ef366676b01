// The transport handler's shared part: construction, the native capabilities, the DTLS set-up.
#define MSC_CLASS "Handler"

#include "ploxa/mediaclient/handler.h"

#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/sdp/utils.h"
#include "ploxa/sdp/sdp.h"
#include "sdp/remote_sdp.h"

namespace ploxa::mediaclient {

using json = nlohmann::json;

namespace {

const json SctpNumStreams = {{"OS", 1024U}, {"MIS", 1024U}};

// One engine ICE server per entry; "urls" is required.
std::vector<webrtc::IceServer> readIceServers(const json& iceServers) {
  std::vector<webrtc::IceServer> servers;
  // Null means no servers and is not an error.
  if (iceServers.is_null()) return servers;
  auto readOne = [&](const json& entry) {
    webrtc::IceServer server;
    // The value has to be an array of strings; a missing key or another type throws out of the
    // handler's constructor.
    server.urls = entry.at("urls").get<std::vector<std::string>>();
    if (entry.contains("username")) server.username = entry.at("username").get<std::string>();
    if (entry.contains("credential")) server.credential = entry.at("credential").get<std::string>();
    servers.push_back(std::move(server));
  };
  // Iterating an object visits its member values, so each value has to be a complete server entry
  // itself.
  if (iceServers.is_array() || iceServers.is_object()) {
    for (const auto& entry : iceServers) readOne(entry);
  } else {
    readOne(iceServers);  // a lone scalar fails as an entry that is not an object
  }
  return servers;
}

}  // namespace

// Builds a temporary peer connection with one audio and one video transceiver, so that its offer
// describes both kinds, and reads the capabilities from that offer. The connection is dropped on
// return.
json Handler::GetNativeRtpCapabilities(const PeerConnection::Options* peerConnectionOptions) {
  // Declared before the connection so that it is destroyed after it and the listener pointer stays
  // valid throughout.
  PeerConnection::PrivateListener privateListener;
  PeerConnection pc(&privateListener, peerConnectionOptions);
  (void)pc.AddTransceiver(webrtc::MediaKind::kAudio);
  (void)pc.AddTransceiver(webrtc::MediaKind::kVideo);
  const auto offer = pc.CreateOffer({});
  const auto sdpObject = ploxa::sdp::parse(offer);
  return Sdp::Utils::extractRtpCapabilities(sdpObject);
}

json Handler::GetNativeSctpCapabilities() {
  return {{"numStreams", SctpNumStreams}};
}

Handler::Handler(PrivateListener* privateListener, const json& iceParameters,
                 const json& iceCandidates, const json& dtlsParameters, const json& iceServers,
                 const json& sctpParameters, const PeerConnection::Options* peerConnectionOptions)
    : privateListener(privateListener) {
  // The given role is the remote side's, so the local side is forced to the opposite one: remote
  // "server" makes the local role "client". With "auto" or no role, nothing is forced.
  if (dtlsParameters.is_object() && dtlsParameters.contains("role")) {
    const auto role = dtlsParameters.at("role").get<std::string>();
    if (role != "auto") forcedLocalDtlsRole = role == "server" ? "client" : "server";
  }
  PeerConnection::Options options;
  if (peerConnectionOptions != nullptr) options = *peerConnectionOptions;
  // Works on a copy of the options, so the caller's stay unchanged. The servers in the copy are
  // replaced even when the argument is null, which leaves an empty list.
  options.config.ice_servers = readIceServers(iceServers);
  PrintIceServers(options.config.ice_servers);
  pc = std::make_unique<PeerConnection>(this, &options);
  remoteSdp = std::make_unique<Sdp::RemoteSdp>(iceParameters, iceCandidates, dtlsParameters,
                                               sctpParameters);
}

// Defined here, where RemoteSdp is a complete type, as destroying the owned object requires.
Handler::~Handler() = default;

void Handler::Close() {
  pc->Close();
}

json Handler::GetTransportStats() {
  return pc->GetStats();
}

namespace {

bool iceUp(webrtc::IceConnectionState state) {
  return state == webrtc::IceConnectionState::kConnected ||
         state == webrtc::IceConnectionState::kCompleted;
}

}  // namespace

// Holds back a connected or completed ICE state until DTLS is up as well, so the listener does not
// hear of a connection that cannot carry media yet. Other states are forwarded at once.
void Handler::OnIceConnectionChange(webrtc::IceConnectionState newState) {
  // Stored before the early return, because OnConnectionChange later reports the held-back state
  // from here.
  iceState = newState;
  if (iceUp(newState) && !dtlsConnected) return;
  privateListener->OnConnectionStateChange(newState);
}

// Acts on the first connected state only. If ICE is already up, the held-back state is delivered
// now; otherwise the next ICE change passes through by itself.
void Handler::OnConnectionChange(webrtc::PeerConnectionState newState) {
  if (newState != webrtc::PeerConnectionState::kConnected || dtlsConnected) return;
  dtlsConnected = true;
  if (iceUp(iceState)) privateListener->OnConnectionStateChange(iceState);
}

void Handler::PrintIceServers(const std::vector<webrtc::IceServer>& iceServers) {
  MSC_DEBUG("Applied ICE servers");
  for (const auto& server : iceServers) {
    for (const auto& url : server.urls) MSC_DEBUG("ICE Server URL: :\n%s", url.c_str());
  }
}

void Handler::SetupTransport(const std::string& localDtlsRole, json& localSdpObject) {
  // An empty object is filled from the current local description; as it is passed by reference,
  // the caller sees the parsed result too.
  if (localSdpObject.empty()) localSdpObject = ploxa::sdp::parse(pc->GetLocalDescription());
  auto dtlsParameters = Sdp::Utils::extractDtlsParameters(localSdpObject);
  dtlsParameters["role"] = localDtlsRole;
  // The remote description takes the opposite role, so local "client" makes the remote side
  // "server".
  remoteSdp->UpdateDtlsRole(localDtlsRole == "client" ? "server" : "client");
  privateListener->OnConnect(dtlsParameters);
  // Set after the listener call, so an exception from OnConnect leaves the transport not ready.
  transportReady = true;
}

// Returns a borrowed pointer, or null for an unknown id.
webrtc::RtpTransceiverInterface* Handler::FindTransceiver(const std::string& localId) const {
  auto it = mapMidTransceiver.find(localId);
  return it == mapMidTransceiver.end() ? nullptr : it->second.get();
}

}  // namespace ploxa::mediaclient
