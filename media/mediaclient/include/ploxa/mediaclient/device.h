// The device: the library's entry object, loaded once with the router's RTP capabilities.
//
// `Load` learns the engine's own capabilities from an offer of a throw-away peer connection,
// and from both sides works out the extended RTP capabilities (what both share, with each
// side's payload types), the capabilities with which the device receives, which kinds it can
// send and its SCTP capabilities. Only a loaded device creates transports; they read its
// extended capabilities and producible kinds through pointers, so the device must outlive
// them. The caller owns the transports it creates.
//
// No lock: used from one thread at a time; `Load` blocks while the engine answers.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "ploxa/mediaclient/peer_connection.h"
#include "ploxa/mediaclient/transport.h"

namespace ploxa::mediaclient {

class Device {
 public:
  Device() = default;

  bool IsLoaded() const { return loaded; }
  // Throws "not loaded" before a load.
  const nlohmann::json& GetRtpCapabilities() const;
  // Works on its own copy of the router's capabilities; `peerConnectionOptions` may be null.
  void Load(nlohmann::json routerRtpCapabilities,
            const PeerConnection::Options* peerConnectionOptions);

  SendTransport* CreateSendTransport(
      SendTransport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
      const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
      const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
      const PeerConnection::Options* peerConnectionOptions, const nlohmann::json& appData) const;
  // Without SCTP parameters.
  SendTransport* CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                     const nlohmann::json& iceParameters,
                                     const nlohmann::json& iceCandidates,
                                     const nlohmann::json& dtlsParameters,
                                     const nlohmann::json& iceServers,
                                     const PeerConnection::Options* peerConnectionOptions,
                                     const nlohmann::json& appData) const;
  RecvTransport* CreateRecvTransport(
      RecvTransport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
      const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
      const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
      const PeerConnection::Options* peerConnectionOptions, const nlohmann::json& appData) const;
  // Without SCTP parameters.
  RecvTransport* CreateRecvTransport(RecvTransport::Listener* listener, const std::string& id,
                                     const nlohmann::json& iceParameters,
                                     const nlohmann::json& iceCandidates,
                                     const nlohmann::json& dtlsParameters,
                                     const nlohmann::json& iceServers,
                                     const PeerConnection::Options* peerConnectionOptions,
                                     const nlohmann::json& appData) const;

 private:
  bool loaded{false};
  nlohmann::json extendedRtpCapabilities;
  nlohmann::json recvRtpCapabilities;
  std::map<std::string, bool> canProduceByKind{{"audio", false}, {"video", false}};
  nlohmann::json sctpCapabilities;
};

}  // namespace ploxa::mediaclient
