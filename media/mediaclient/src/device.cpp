// Combines the engine's native RTP capabilities with the router's, then builds send and receive
// transports from the result. Load has to succeed first: until it sets the loaded flag,
// GetRtpCapabilities and the transport factories throw an invalid-state error. The factories
// validate copies of the caller's JSON and pass those copies on. A new transport is given the
// address of this object's extended capabilities, not a copy, so the object's lifetime matters
// wherever that address is kept.
#define MSC_CLASS "Device"

#include "ploxa/mediaclient/device.h"

#include "ploxa/mediaclient/handler.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"

namespace ploxa::mediaclient {

namespace {

// The transport's parameters as validation completes them (on copies: the caller's stay const).
struct TransportArguments {
  nlohmann::json iceParameters;
  nlohmann::json iceCandidates;
  nlohmann::json dtlsParameters;
  // Null when the caller gives no SCTP parameters; the shared checks then skip SCTP validation.
  nlohmann::json sctpParameters;
};

}  // namespace

// The checks both transport kinds share, in their order.
#define MSC_CHECK_TRANSPORT_ARGUMENTS(args)                                                    \
  do {                                                                                         \
    if (!loaded) MSC_THROW_INVALID_STATE_ERROR("not loaded");                                  \
    if (!appData.is_object()) MSC_THROW_TYPE_ERROR("appData must be a JSON object");           \
    ortc::validateIceParameters((args).iceParameters);                                         \
    ortc::validateIceCandidates((args).iceCandidates);                                         \
    ortc::validateDtlsParameters((args).dtlsParameters);                                       \
    if (!(args).sctpParameters.is_null()) ortc::validateSctpParameters((args).sctpParameters); \
  } while (false)

// Returns a reference into this object, filled by Load, so it must not be used after the Device is
// destroyed.
const nlohmann::json& Device::GetRtpCapabilities() const {
  if (!loaded) MSC_THROW_INVALID_STATE_ERROR("not loaded");
  return recvRtpCapabilities;
}

// Takes the router's capabilities by value because validation and codec matching work on them
// through mutable references, which leaves the caller's JSON untouched. A second call after a
// successful one throws.
void Device::Load(nlohmann::json routerRtpCapabilities,
                  const PeerConnection::Options* peerConnectionOptions) {
  if (loaded) MSC_THROW_INVALID_STATE_ERROR("already loaded");

  ortc::validateRtpCapabilities(routerRtpCapabilities);

  auto nativeRtpCapabilities = Handler::GetNativeRtpCapabilities(peerConnectionOptions);
  MSC_DEBUG("got native RTP capabilities:\n%s", nativeRtpCapabilities.dump(4).c_str());
  ortc::validateRtpCapabilities(nativeRtpCapabilities);

  // The argument order matters: the first set supplies the local payload types and the second the
  // remote ones.
  extendedRtpCapabilities =
      ortc::getExtendedRtpCapabilities(nativeRtpCapabilities, routerRtpCapabilities);
  MSC_DEBUG("got extended RTP capabilities:\n%s", extendedRtpCapabilities.dump(4).c_str());

  // A kind can be produced when at least one codec of that kind survived the matching; a router
  // with only audio codecs gives true for audio and false for video.
  canProduceByKind["audio"] = ortc::canSend("audio", extendedRtpCapabilities);
  canProduceByKind["video"] = ortc::canSend("video", extendedRtpCapabilities);

  recvRtpCapabilities = ortc::getRecvRtpCapabilities(extendedRtpCapabilities);
  MSC_DEBUG("got receiving RTP capabilities:\n%s", recvRtpCapabilities.dump(4).c_str());
  ortc::validateRtpCapabilities(recvRtpCapabilities);

  sctpCapabilities = Handler::GetNativeSctpCapabilities();
  MSC_DEBUG("got receiving SCTP capabilities:\n%s", sctpCapabilities.dump(4).c_str());
  ortc::validateSctpCapabilities(sctpCapabilities);

  MSC_DEBUG("succeeded");
  // Set last, so an exception in any step above leaves the device unloaded. Load can then be
  // called again, and it assigns the members filled by the failed attempt anew.
  loaded = true;
}

// The Device keeps no pointer to the transport it returns, so releasing it falls to the caller.
// The ICE servers are passed on without a check here.
SendTransport* Device::CreateSendTransport(
    SendTransport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
    const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
    const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
    const PeerConnection::Options* peerConnectionOptions, const nlohmann::json& appData) const {
  TransportArguments args{iceParameters, iceCandidates, dtlsParameters, sctpParameters};
  // Runs before the allocation, so a failed check throws without leaving a half-built transport
  // behind.
  MSC_CHECK_TRANSPORT_ARGUMENTS(args);
  return new SendTransport(listener, id, args.iceParameters, args.iceCandidates,
                           args.dtlsParameters, iceServers, args.sctpParameters,
                           peerConnectionOptions, &extendedRtpCapabilities, &canProduceByKind,
                           appData);
}

SendTransport* Device::CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                           const nlohmann::json& iceParameters,
                                           const nlohmann::json& iceCandidates,
                                           const nlohmann::json& dtlsParameters,
                                           const nlohmann::json& iceServers,
                                           const PeerConnection::Options* peerConnectionOptions,
                                           const nlohmann::json& appData) const {
  // A default-constructed JSON value is null, which means no SCTP here. An empty object would not
  // be null and would go through SCTP validation.
  return CreateSendTransport(listener, id, iceParameters, iceCandidates, dtlsParameters, iceServers,
                             nlohmann::json(), peerConnectionOptions, appData);
}

// Works like the sending factory, but the transport gets no per-kind produce table, since that
// table only answers whether a kind can be sent.
RecvTransport* Device::CreateRecvTransport(
    RecvTransport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
    const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
    const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
    const PeerConnection::Options* peerConnectionOptions, const nlohmann::json& appData) const {
  TransportArguments args{iceParameters, iceCandidates, dtlsParameters, sctpParameters};
  MSC_CHECK_TRANSPORT_ARGUMENTS(args);
  return new RecvTransport(listener, id, args.iceParameters, args.iceCandidates,
                           args.dtlsParameters, iceServers, args.sctpParameters,
                           peerConnectionOptions, &extendedRtpCapabilities, appData);
}

RecvTransport* Device::CreateRecvTransport(RecvTransport::Listener* listener, const std::string& id,
                                           const nlohmann::json& iceParameters,
                                           const nlohmann::json& iceCandidates,
                                           const nlohmann::json& dtlsParameters,
                                           const nlohmann::json& iceServers,
                                           const PeerConnection::Options* peerConnectionOptions,
                                           const nlohmann::json& appData) const {
  // Null again stands for the absent SCTP parameters, so both kinds of transport treat this case
  // alike.
  return CreateRecvTransport(listener, id, iceParameters, iceCandidates, dtlsParameters, iceServers,
                             nlohmann::json(), peerConnectionOptions, appData);
}

}  // namespace ploxa::mediaclient
