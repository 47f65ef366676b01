// The receiving transport's handler: remote offers written by the remote SDP, local answers.
#define MSC_CLASS "Handler"

#include "ploxa/mediaclient/handler.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/sdp/utils.h"
#include "ploxa/sdp/sdp.h"
#include "sdp/remote_sdp.h"

namespace ploxa::mediaclient {

using json = nlohmann::json;

namespace {
// Changes the remote description and offers it to the engine. A change the engine refuses
// is taken back: every later offer (other consumers, ICE restarts) would meet it again.
// Gives the description as it was before, for a caller that must take it back later.
template <typename Change>
Sdp::RemoteSdp::Saved OfferChanged(Sdp::RemoteSdp& remoteSdp, PeerConnection& pc,
                                   Change change) {
  // The copy is taken before change() runs, so an exception from the change itself is undone like
  // a refusal by the engine.
  auto saved = remoteSdp.Save();
  try {
    change();
    auto offer = remoteSdp.GetSdp();
    MSC_DEBUG("calling pc->setRemoteDescription():\n%s", offer.c_str());
    pc.SetRemoteDescription(PeerConnection::SdpType::OFFER, offer);
  } catch (...) {
    // Only the stored description goes back. The engine needs no new offer, because the failed one
    // was either never built or not taken.
    remoteSdp.Restore(std::move(saved));
    throw;
  }
  return saved;
}
}  // namespace

RecvHandler::RecvHandler(Handler::PrivateListener* privateListener, const json& iceParameters,
                         const json& iceCandidates, const json& dtlsParameters,
                         const json& iceServers, const json& sctpParameters,
                         const PeerConnection::Options* peerConnectionOptions)
    : Handler(privateListener, iceParameters, iceCandidates, dtlsParameters, iceServers,
              sctpParameters, peerConnectionOptions) {}

// Adds a section for one consumer and runs a full offer and answer round, then finds the
// transceiver by mid. The mid serves as the local id under which the other methods look the
// transceiver up.
RecvHandler::RecvResult RecvHandler::Receive(const std::string& id, const std::string& kind,
                                             const json* rtpParameters) {
  MSC_DEBUG("[id:%s, kind:%s]", id.c_str(), kind.c_str());
  std::string localId;
  const auto mid = rtpParameters->find("mid");
  // A mid given in the parameters wins. Otherwise the number of known transceivers is used: with
  // two entries in the map the new mid is "2". StopReceiving leaves its entry in place, so the
  // count does not drop when a consumer stops.
  if (mid != rtpParameters->end() && mid->is_string() && !mid->get<std::string>().empty()) {
    localId = mid->get<std::string>();
  } else {
    localId = std::to_string(mapMidTransceiver.size());
  }
  const auto rtcp = rtpParameters->find("rtcp");
  // Checked before the remote description is touched, so parameters without a cname throw with
  // nothing to take back.
  if (rtcp == rtpParameters->end() || !rtcp->is_object() || !rtcp->contains("cname") ||
      !rtcp->at("cname").is_string())
    MSC_THROW_TYPE_ERROR("missing rtcp.cname");
  const auto cname = rtcp->at("cname").get<std::string>();

  // An answer the engine refuses is taken back like a refused offer.
  auto saved = OfferChanged(*remoteSdp, *pc, [&] {
    remoteSdp->Receive(localId, kind, *rtpParameters, cname, id);
  });
  try {
    Answer(localId, *rtpParameters);
  } catch (...) {
    // By now the engine has accepted the offer, so restoring the stored text is not enough. The
    // order matters: RenegotiateRestored builds its offer from the description restored here. It
    // is noexcept, so the rethrow below still carries the answer's own error.
    remoteSdp->Restore(std::move(saved));
    RenegotiateRestored();
    throw;
  }

  webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface> transceiver;
  // The transceiver comes from the engine's handling of the offer, not from a call here, so its
  // mid is the one link to this consumer.
  for (auto& candidate : pc->GetTransceivers()) {
    if (candidate->mid() == localId) {
      transceiver = candidate;
      break;
    }
  }
  if (!transceiver) MSC_THROW_ERROR("new RTCRtpTransceiver not found");
  mapMidTransceiver[localId] = transceiver;
  auto receiver = transceiver->receiver();
  return {localId, receiver.get(), receiver->track().get()};
}

// Needs the remote offer to be applied already. The engine's answer is parsed, the section for
// this mid is adjusted to the consumer's codec parameters, and the rewritten text becomes the
// local description.
void RecvHandler::Answer(const std::string& localId, const json& rtpParameters) {
  auto answer = pc->CreateAnswer({});
  auto localSdpObject = ploxa::sdp::parse(answer);
  // Points into localSdpObject, so the codec change below is made in place and is part of what
  // write() turns into text.
  json* answerMediaObject = nullptr;
  for (auto& media : localSdpObject.at("media")) {
    if (media.contains("mid") && media.at("mid").is_string() && media.at("mid") == localId) {
      answerMediaObject = &media;
      break;
    }
  }
  if (answerMediaObject == nullptr)
    MSC_THROW_ERROR("answer without a section for mid %s", localId.c_str());
  Sdp::Utils::applyCodecParameters(rtpParameters, *answerMediaObject);
  answer = ploxa::sdp::write(localSdpObject);

  // Done while the transport is not ready yet, because only now is there a local description to
  // pass on. It comes before SetLocalDescription. Without a forced role the local side is
  // "client".
  if (!transportReady)
    SetupTransport(forcedLocalDtlsRole.empty() ? "client" : forcedLocalDtlsRole, localSdpObject);

  MSC_DEBUG("calling pc->SetLocalDescription():\n%s", answer.c_str());
  pc->SetLocalDescription(PeerConnection::SdpType::ANSWER, answer);
}

// Brings the engine back in step with the restored description through one more offer and answer.
// It runs inside Receive's catch block, so a failure here is logged and must not replace the error
// being handled.
void RecvHandler::RenegotiateRestored() noexcept {
  try {
    auto offer = remoteSdp->GetSdp();
    MSC_DEBUG("calling pc->setRemoteDescription():\n%s", offer.c_str());
    pc->SetRemoteDescription(PeerConnection::SdpType::OFFER, offer);
    auto answer = pc->CreateAnswer({});
    MSC_DEBUG("calling pc->SetLocalDescription():\n%s", answer.c_str());
    pc->SetLocalDescription(PeerConnection::SdpType::ANSWER, answer);
  } catch (const std::exception& error) {
    MSC_WARN("the engine did not take the restored description back: %s", error.what());
  }
}

// Closes the section in a new offer and answers it. An unknown local id throws before the
// description changes.
void RecvHandler::StopReceiving(const std::string& localId) {
  MSC_DEBUG("[localId:%s]", localId.c_str());
  auto* transceiver = FindTransceiver(localId);
  if (transceiver == nullptr) MSC_THROW_ERROR("associated RtpTransceiver not found");
  // The local id is the mid the remote description gave it.
  const auto& mid = localId;
  MSC_DEBUG("disabling mid:%s", mid.c_str());

  // If the engine refuses, this throws with the section open again, so the answer below is made
  // only for an accepted offer.
  OfferChanged(*remoteSdp, *pc, [&] { remoteSdp->CloseMediaSection(mid); });
  auto answer = pc->CreateAnswer({});
  MSC_DEBUG("calling pc->SetLocalDescription():\n%s", answer.c_str());
  pc->SetLocalDescription(PeerConnection::SdpType::ANSWER, answer);
}

json RecvHandler::GetReceiverStats(const std::string& localId) {
  MSC_DEBUG("[localId:%s]", localId.c_str());
  auto* transceiver = FindTransceiver(localId);
  if (transceiver == nullptr) MSC_THROW_ERROR("associated RtpTransceiver not found");
  // Passing the receiver limits the statistics to this consumer's stream.
  return pc->GetStats(transceiver->receiver().get());
}

void RecvHandler::RestartIce(const json& iceParameters) {
  auto saved = remoteSdp->Save();
  remoteSdp->UpdateIceParameters(iceParameters);
  // Before the transport is set up there is nothing to renegotiate. The new parameters stay in the
  // stored description and go out with the first offer. This early return between change and offer
  // is why OfferChanged is not used.
  if (!transportReady) return;
  try {
    auto offer = remoteSdp->GetSdp();
    MSC_DEBUG("calling pc->setRemoteDescription():\n%s", offer.c_str());
    pc->SetRemoteDescription(PeerConnection::SdpType::OFFER, offer);
  } catch (...) {
    remoteSdp->Restore(std::move(saved));
    throw;
  }
  auto answer = pc->CreateAnswer({});
  MSC_DEBUG("calling pc->SetLocalDescription():\n%s", answer.c_str());
  pc->SetLocalDescription(PeerConnection::SdpType::ANSWER, answer);
}

}  // namespace ploxa::mediaclient
