// The sending transport's handler: local offers, answers written by the remote SDP.
#define MSC_CLASS "Handler"

#include <algorithm>
#include <cctype>

#include "ploxa/mediaclient/handler.h"
#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"
#include "ploxa/mediaclient/scalability_mode.h"
#include "ploxa/mediaclient/sdp/utils.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/sdp/sdp.h"
#include "sdp/remote_sdp.h"

namespace ploxa::mediaclient {

using json = nlohmann::json;

namespace {

// The caller's encoding in the SFU's form, written over what the offer gave (its SSRCs).
void fillJsonRtpEncodingParameters(json& jsonEncoding,
                                   const webrtc::RtpEncodingParameters& encoding) {
  mediasoupclient::RtpEncodingParameters sfu;
  sfu.active = encoding.active;
  // An empty rid means none was given, so the field is left unset.
  if (!encoding.rid.empty()) sfu.rid = encoding.rid;
  sfu.max_bitrate = encoding.max_bitrate_bps;
  sfu.max_framerate = encoding.max_framerate;
  sfu.scale_resolution_down_by = encoding.scale_resolution_down_by;
  sfu.scalability_mode = encoding.scalability_mode;
  sfu.network_priority = static_cast<mediasoupclient::Priority>(encoding.network_priority);
  // Merges key by key: keys written here replace those present, and the rest of the object stays.
  jsonEncoding.update(wire_json::to_value(sfu));
}

// Throws when the codec list is empty. Send compares the result with lowercase names, so the case
// of the configured type does not matter.
std::string firstCodecMimeType(const json& rtpParameters) {
  auto mimeType = rtpParameters.at("codecs").at(0).at("mimeType").get<std::string>();
  std::transform(mimeType.begin(), mimeType.end(), mimeType.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return mimeType;
}

// Takes a sender off the air for good: no track, inactive, its slot free for the engine.
void retire(PeerConnection& pc, webrtc::RtpTransceiverInterface& transceiver, bool releaseSlot) {
  (void)transceiver.SetDirectionWithError(webrtc::RtpTransceiverDirection::kInactive);
  // Results are ignored because this runs while another error is being handled, and that error is
  // the one to report.
  auto sender = transceiver.sender();
  (void)sender->SetTrack(nullptr);
  // Only a removed track lets the engine give the m-line to a later sender. Callers pass false
  // when the remote side has no closed section to match it.
  if (releaseSlot) (void)pc.RemoveTrack(sender.get());
}

}  // namespace

SendHandler::SendHandler(Handler::PrivateListener* privateListener, const json& iceParameters,
                         const json& iceCandidates, const json& dtlsParameters,
                         const json& iceServers, const json& sctpParameters,
                         const PeerConnection::Options* peerConnectionOptions,
                         const json& sendingRtpParametersByKind,
                         const json& sendingRemoteRtpParametersByKind)
    : Handler(privateListener, iceParameters, iceCandidates, dtlsParameters, iceServers,
              sctpParameters, peerConnectionOptions),
      sendingRtpParametersByKind(sendingRtpParametersByKind),
      sendingRemoteRtpParametersByKind(sendingRemoteRtpParametersByKind) {}

// Long: the steps of one negotiation, each of which may fail and must leave no live sender.
SendHandler::SendResult SendHandler::Send(webrtc::MediaStreamTrackInterface* track,
                                          std::vector<webrtc::RtpEncodingParameters>* encodings,
                                          const json* codecOptions, const json* codec) {
  if (track == nullptr) MSC_THROW_TYPE_ERROR("missing track");
  const auto kind = track->kind();
  MSC_DEBUG("[kind:%s, track->id():%s]", kind.c_str(), track->id().c_str());

  // A null pointer and an empty list mean the same: the encodings are taken from the offer alone.
  const bool withEncodings = encodings != nullptr && !encodings->empty();
  if (encodings != nullptr && encodings->size() > 1) {
    // Simulcast streams are told apart by rid, so three encodings become r0, r1 and r2. This
    // writes into the caller's vector and replaces rids set there; a single encoding keeps its
    // own.
    for (std::size_t i = 0; i < encodings->size(); ++i)
      (*encodings)[i].rid = "r" + std::to_string(i);
  }

  // Copies, so the per-kind templates stay unchanged for later calls. The first set becomes the
  // result of this call and the second shapes the answer; both are reduced by the same codec. An
  // unknown kind throws here, before anything has been created.
  json sendingRtpParameters = sendingRtpParametersByKind.at(kind);
  sendingRtpParameters["codecs"] = ortc::reduceCodecs(sendingRtpParameters.at("codecs"), codec);
  json sendingRemoteRtpParameters = sendingRemoteRtpParametersByKind.at(kind);
  sendingRemoteRtpParameters["codecs"] =
      ortc::reduceCodecs(sendingRemoteRtpParameters.at("codecs"), codec);

  // A first estimate from the remote side only; after the local description is set, the slot is
  // looked up again in the engine's own offer.
  const auto mediaSectionIdx = remoteSdp->GetNextMediaSectionIdx();

  webrtc::RtpTransceiverInit init;
  init.direction = webrtc::RtpTransceiverDirection::kSendOnly;
  if (withEncodings) init.send_encodings = *encodings;
  auto transceiver = pc->AddTransceiver(webrtc::MediaStreamTrack::retain(track), init);
  if (!transceiver) MSC_THROW_ERROR("error creating transceiver");

  std::string offer;
  json localSdpObject;
  std::string localId;
  bool legacySimulcast = false;
  try {
    offer = pc->CreateOffer({});
    localSdpObject = ploxa::sdp::parse(offer);
    // The transport is set up once, from the first offer, and before that offer is applied. A
    // forced role takes precedence over the default "server".
    if (!transportReady)
      SetupTransport(forcedLocalDtlsRole.empty() ? "server" : forcedLocalDtlsRole, localSdpObject);

    std::string scalabilityMode;
    if (withEncodings && (*encodings)[0].scalability_mode)
      scalabilityMode = *(*encodings)[0].scalability_mode;
    const auto spatialLayers = parseScalabilityMode(scalabilityMode).at("spatialLayers").get<int>();
    // Applies to one VP9 encoding with several spatial layers: a mode such as "L3T3" has three, so
    // the offer is rewritten to announce three SSRCs.
    if (withEncodings && encodings->size() == 1 && spatialLayers > 1 &&
        firstCodecMimeType(sendingRtpParameters) == "video/vp9") {
      MSC_DEBUG("send() | enabling legacy simulcast for VP9 SVC");
      // Parsed afresh from the offer text, since the object was handed to the transport setup
      // above.
      localSdpObject = ploxa::sdp::parse(offer);
      Sdp::Utils::addLegacySimulcast(localSdpObject.at("media").at(mediaSectionIdx.idx),
                                     static_cast<std::uint8_t>(spatialLayers));
      offer = ploxa::sdp::write(localSdpObject);
      legacySimulcast = true;
    }

    MSC_DEBUG("calling pc->SetLocalDescription():\n%s", offer.c_str());
    pc->SetLocalDescription(PeerConnection::SdpType::OFFER, offer);
    // The engine assigns the mid while applying the local description, so it cannot be read
    // earlier.
    const auto mid = transceiver->mid();
    if (!mid) MSC_THROW_ERROR("new RTCRtpTransceiver has no mid");
    localId = *mid;
    sendingRtpParameters["mid"] = localId;
  } catch (...) {
    // Any error: the transceiver never reached the remote side; its engine slot may be reused.
    retire(*pc, *transceiver, true);
    throw;
  }

  // Taken before the remote description is touched, so a failure before the answer is handed over
  // can undo the orphan sections too.
  auto saved = remoteSdp->Save();
  // Tells the handler below which stage failed: it is true only while the engine is processing the
  // answer.
  bool answerRefused = false;
  std::string answeredMid;
  try {
    localSdpObject = ploxa::sdp::parse(pc->GetLocalDescription());
    // The engine's offer decides where the new m-line is: a sender retired before any answer
    // still has its m-line there, which the remote side must answer (closed) to stay in line.
    auto slot = mediaSectionIdx;
    const auto& offered = localSdpObject.at("media");
    for (std::size_t i = 0; i < offered.size(); ++i) {
      // If no m-line carries the mid, the earlier estimate stands.
      if (offered[i].contains("mid") && offered[i].at("mid") == localId) slot.idx = i;
    }
    while (remoteSdp->GetMediaSectionCount() < slot.idx) {
      const auto& orphan = offered.at(remoteSdp->GetMediaSectionCount());
      // Fresh copies for each orphan, because the remote description takes both sets by non-const
      // reference.
      auto parameters = sendingRtpParametersByKind.at(orphan.at("type").get<std::string>());
      auto remoteParameters =
          sendingRemoteRtpParametersByKind.at(orphan.at("type").get<std::string>());
      remoteSdp->Send(orphan, "", parameters, remoteParameters, nullptr);
      // If the remote side had no section yet, the first orphan becomes its first section and is
      // only disabled, not closed.
      remoteSdp->CloseMediaSection(orphan.at("mid").get<std::string>());
    }
    // An index within the present sections replaces the one there; an index equal to the count
    // appends. With three sections, index 1 gives that section's mid and index 3 gives an empty
    // one.
    slot.reuseMid = slot.idx < remoteSdp->GetMediaSectionCount() ? remoteSdp->GetMid(slot.idx) : "";
    const json offerMediaObject = offered.at(slot.idx);
    // Kept outside the try block so that the handler can close this section if the engine refuses
    // the answer.
    answeredMid = offerMediaObject.at("mid").get<std::string>();
    sendingRtpParameters["rtcp"]["cname"] = Sdp::Utils::getCname(offerMediaObject);

    if (!withEncodings) {
      sendingRtpParameters["encodings"] = Sdp::Utils::getRtpEncodings(offerMediaObject);
    } else if (encodings->size() == 1) {
      auto newEncodings = Sdp::Utils::getRtpEncodings(offerMediaObject);
      // The SSRC and RTX come from the offer, and the caller's settings are laid over the first
      // encoding.
      fillJsonRtpEncodingParameters(newEncodings.at(0), (*encodings)[0]);
      // The rewritten offer yields one encoding per layer, for example three, but SVC sends its
      // layers in one stream, so only the first is reported.
      if (legacySimulcast) newEncodings = json::array({newEncodings.at(0)});
      sendingRtpParameters["encodings"] = newEncodings;
    } else {
      // With several encodings nothing is read from the offer's SSRC lines; each entry is
      // identified by its rid.
      sendingRtpParameters["encodings"] = json::array();
      for (const auto& encoding : *encodings) {
        json jsonEncoding = json::object();
        fillJsonRtpEncodingParameters(jsonEncoding, encoding);
        sendingRtpParameters["encodings"].push_back(jsonEncoding);
      }
    }

    const auto mimeType = firstCodecMimeType(sendingRtpParameters);
    // VP8 and H264 simulcast streams are declared as one spatial and three temporal layers each,
    // whatever mode the caller gave. A single encoding keeps its own mode.
    if (sendingRtpParameters["encodings"].size() > 1 &&
        (mimeType == "video/vp8" || mimeType == "video/h264")) {
      mediasoupclient::RtpEncodingParameters layered;
      layered.scalability_mode = "S1T3";
      for (auto& encoding : sendingRtpParameters["encodings"])
        encoding.update(wire_json::to_value(layered));
    }

    // The parameters must be complete by now, as the answer section is built from them.
    remoteSdp->Send(offerMediaObject, slot.reuseMid, sendingRtpParameters,
                    sendingRemoteRtpParameters, codecOptions);
    auto answer = remoteSdp->GetSdp();
    MSC_DEBUG("calling pc->SetRemoteDescription():\n%s", answer.c_str());
    // Set just before the call and cleared just after, so an exception from the call itself leaves
    // it true.
    answerRefused = true;
    pc->SetRemoteDescription(PeerConnection::SdpType::ANSWER, answer);
    answerRefused = false;
  } catch (...) {
    // The peer connection's offer holds the m-line now: the remote side keeps a section for
    // it, closed, so the next answer still lines up and the slot can be taken again.
    bool slotFree = false;
    if (answerRefused) {
      // The section exists on the remote side by now and is closed, not removed, since m-lines
      // keep their positions. The result is false for the first section, whose slot the engine
      // must then keep.
      slotFree = remoteSdp->CloseMediaSection(answeredMid);
    } else {
      // The engine did not get an answer, so the remote side forgets this section. The slot is not
      // released; the next Send finds the m-line in the offer and answers it as an orphan.
      remoteSdp->Restore(std::move(saved));
    }
    retire(*pc, *transceiver, slotFree);
    throw;
  }

  // Registered only after the whole negotiation succeeded, so the other methods cannot find a
  // sender that failed.
  mapMidTransceiver[localId] = transceiver;
  // The sender is returned as a plain pointer; the transceiver kept in the map holds on to it.
  return {localId, transceiver->sender().get(), sendingRtpParameters};
}

void SendHandler::StopSending(const std::string& localId) {
  MSC_DEBUG("[localId:%s]", localId.c_str());
  auto* transceiver = FindTransceiver(localId);
  if (transceiver == nullptr) MSC_THROW_ERROR("associated RtpTransceiver not found");

  auto sender = transceiver->sender();
  (void)sender->SetTrack(nullptr);
  // Saved before the section is closed, so a failed negotiation can bring it back open.
  auto saved = remoteSdp->Save();
  // The first section is only disabled and its slot never reused: the engine keeps its slot
  // too, or it would hand it to the next sender under a slot the remote side never gives.
  if (remoteSdp->CloseMediaSection(localId)) (void)pc->RemoveTrack(sender.get());

  // The closed section reaches the engine through a full offer and answer round. The local offer
  // is applied first, as an answer is accepted only while an offer is pending.
  try {
    auto offer = pc->CreateOffer({});
    MSC_DEBUG("calling pc->SetLocalDescription():\n%s", offer.c_str());
    pc->SetLocalDescription(PeerConnection::SdpType::OFFER, offer);
    auto answer = remoteSdp->GetSdp();
    MSC_DEBUG("calling pc->SetRemoteDescription():\n%s", answer.c_str());
    pc->SetRemoteDescription(PeerConnection::SdpType::ANSWER, answer);
  } catch (...) {
    // The section is open again afterwards, while the session version keeps the number already
    // used.
    remoteSdp->Restore(std::move(saved));
    throw;
  }
}

// Swaps the source on the existing sender without a new negotiation, so the mid stays the same. A
// null track is allowed and leaves the sender with nothing to send.
void SendHandler::ReplaceTrack(const std::string& localId,
                               webrtc::MediaStreamTrackInterface* track) {
  MSC_DEBUG("[localId:%s, track->id():%s]", localId.c_str(),
            track == nullptr ? "nullptr" : track->id().c_str());
  auto* transceiver = FindTransceiver(localId);
  if (transceiver == nullptr) MSC_THROW_ERROR("associated RtpTransceiver not found");
  (void)transceiver->sender()->SetTrack(track);
}

void SendHandler::SetMaxSpatialLayer(const std::string& localId, std::uint8_t spatialLayer) {
  MSC_DEBUG("[localId:%s, spatialLayer:%hhu]", localId.c_str(), spatialLayer);
  auto* transceiver = FindTransceiver(localId);
  if (transceiver == nullptr) MSC_THROW_ERROR("associated RtpTransceiver not found");
  auto sender = transceiver->sender();
  // The engine expects SetParameters to receive the object from the latest GetParameters, so that
  // object is edited and not built anew.
  auto parameters = sender->GetParameters();
  // Encodings up to the given index are switched on and the higher ones off: layer 1 of three
  // leaves 0 and 1 active and stops 2. A layer above 2 changes no flag.
  if (spatialLayer <= 2) {
    for (std::size_t i = 0; i < parameters.encodings.size() && i < 3; ++i)
      parameters.encodings[i].active = i <= spatialLayer;
  }
  auto status = sender->SetParameters(parameters);
  if (!status.ok()) MSC_THROW_ERROR("%s", status.error().message.c_str());
}

void SendHandler::SetRtpEncodingParameters(const std::string& localId,
                                           std::vector<webrtc::RtpEncodingParameters> encodings) {
  MSC_DEBUG("[localId:%s]", localId.c_str());
  auto* transceiver = FindTransceiver(localId);
  if (transceiver == nullptr) MSC_THROW_ERROR("associated RtpTransceiver not found");
  auto sender = transceiver->sender();
  auto parameters = sender->GetParameters();
  // Pairs the lists by position: surplus given encodings are ignored, and present ones without a
  // partner stay as they are.
  for (std::size_t i = 0; i < parameters.encodings.size() && i < encodings.size(); ++i) {
    auto& current = parameters.encodings[i];
    auto given = encodings[i];
    // SSRC and rid were fixed by the negotiation and identify the stream, so the present values
    // overwrite whatever the caller passed.
    given.ssrc = current.ssrc;
    given.rid = current.rid;
    current = given;
  }
  auto status = sender->SetParameters(parameters);
  if (!status.ok()) MSC_THROW_ERROR("%s", status.error().message.c_str());
}

json SendHandler::GetSenderStats(const std::string& localId) {
  MSC_DEBUG("[localId:%s]", localId.c_str());
  auto* transceiver = FindTransceiver(localId);
  if (transceiver == nullptr) MSC_THROW_ERROR("associated RtpTransceiver not found");
  // Limits the report to this sender instead of the whole connection.
  return pc->GetStats(transceiver->sender().get());
}

void SendHandler::RestartIce(const json& iceParameters) {
  auto saved = remoteSdp->Save();
  remoteSdp->UpdateIceParameters(iceParameters);
  // Nothing has been negotiated yet, so it is enough to store the new parameters; the first answer
  // will carry them.
  if (!transportReady) return;
  webrtc::OfferAnswerOptions options;
  // Makes the engine create new local ICE credentials for this offer; without it, the offer would
  // keep the present ones.
  options.ice_restart = true;
  auto offer = pc->CreateOffer(options);
  MSC_DEBUG("calling pc->SetLocalDescription():\n%s", offer.c_str());
  pc->SetLocalDescription(PeerConnection::SdpType::OFFER, offer);
  auto answer = remoteSdp->GetSdp();
  MSC_DEBUG("calling pc->SetRemoteDescription():\n%s", answer.c_str());
  try {
    pc->SetRemoteDescription(PeerConnection::SdpType::ANSWER, answer);
  } catch (...) {
    // A refused answer puts the earlier ICE parameters back into the description and its sections,
    // so later answers use those again.
    remoteSdp->Restore(std::move(saved));
    throw;
  }
}

}  // namespace ploxa::mediaclient
