// Sets up the sending and receiving ends of a media connection and tracks the producers and
// consumers that run on them. Each derived constructor builds its own handler and leaves a plain
// pointer to it in the base class, which uses it for transport stats, ICE restarts and closing.
// Produce and Consume check their arguments, let the handler do the media work, then build the
// object and store it by id. Produce also needs the application's answer, which arrives as a
// future and is waited for with a time limit. After Close, Produce and Consume throw, and children
// that close later are only removed from their maps.
#define MSC_CLASS "Transport"

#include "ploxa/mediaclient/transport.h"

#include "ploxa/mediaclient/mediasoup_client_errors.h"
#include "ploxa/mediaclient/ortc.h"

namespace ploxa::mediaclient {

namespace {

// Waits on a listener's future at most `timeout`; what the listener stored comes out of get.
template <class T>
void waitFor(std::future<T>& future, std::chrono::milliseconds timeout, bool& timedOut) {
  // A deferred std::async future reports deferred, not ready, so it counts as timed out. The
  // caller must look at timedOut before calling get, which would otherwise wait without a limit.
  timedOut = future.wait_for(timeout) != std::future_status::ready;
}

}  // namespace

// ---- Transport ----

Transport::Transport(Listener* listener, const std::string& id,
                     const nlohmann::json* extendedRtpCapabilities, const nlohmann::json& appData)
    : extendedRtpCapabilities(extendedRtpCapabilities),
      appData(appData),
      listener(listener),
      id(id) {}

// Looks up the text of the last stored ICE state. A state that is missing from the table gives an
// empty string, not an error.
const std::string& Transport::GetConnectionState() const {
  // Allocated once and never freed, so the returned reference stays valid even while static
  // objects are destroyed at exit.
  static const auto& unknown = *new std::string();
  auto it = PeerConnection::iceConnectionState2String.find(connectionState.load());
  return it == PeerConnection::iceConnectionState2String.end() ? unknown : it->second;
}

nlohmann::json Transport::GetStats() const {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("Transport closed");
  return handler->GetTransportStats();
}

void Transport::RestartIce(const nlohmann::json& iceParameters) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("Transport closed");
  handler->RestartIce(iceParameters);
}

// A second call does nothing. The flag is set before the handler closes, so a callback that comes
// in during handler->Close() already finds the transport closed: OnConnect throws, and a child's
// OnClose leaves the handler alone.
void Transport::Close() {
  if (closed) return;
  closed = true;
  handler->Close();
}

// Blocks the calling thread until the application has answered or listenerTimeout has passed. A
// normal return means the listener's future completed without an error.
void Transport::OnConnect(nlohmann::json& dtlsParameters) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("Transport closed");
  auto future = listener->OnConnect(this, dtlsParameters);
  // A default-constructed future has no shared state and must not be waited on, so it becomes an
  // ordinary error first.
  if (!future.valid()) MSC_THROW_ERROR("connect failed: no future");
  bool timedOut = false;
  waitFor(future, listenerTimeout, timedOut);
  // The application never answering must not block the caller for ever.
  if (timedOut) MSC_THROW_ERROR("connect timed out");
  // There is no value to fetch, but get rethrows an exception the listener stored, which is how a
  // failed connect reaches the caller.
  future.get();
}

// The state must be stored before the listener is called, because GetConnectionState reads it back
// to find the text. The atomic lets another thread ask for the state at the same time.
void Transport::OnConnectionStateChange(webrtc::IceConnectionState state) {
  connectionState.store(state);
  listener->OnConnectionStateChange(this, GetConnectionState());
}

// ---- SendTransport ----

SendTransport::SendTransport(Listener* listener, const std::string& id,
                             const nlohmann::json& iceParameters,
                             const nlohmann::json& iceCandidates,
                             const nlohmann::json& dtlsParameters, const nlohmann::json& iceServers,
                             const nlohmann::json& sctpParameters,
                             const PeerConnection::Options* peerConnectionOptions,
                             const nlohmann::json* extendedRtpCapabilities,
                             const std::map<std::string, bool>* canProduceByKind,
                             const nlohmann::json& appData)
    : Transport(listener, id, extendedRtpCapabilities, appData),
      listener(listener),
      canProduceByKind(canProduceByKind) {
  // Worked out once here, because they depend only on the capabilities and not on a track. These
  // sets carry the local codec parameters; the pointer is dereferenced, so it must not be null.
  nlohmann::json sendingRtpParametersByKind = {
      {"audio", ortc::getSendingRtpParameters("audio", *extendedRtpCapabilities)},
      {"video", ortc::getSendingRtpParameters("video", *extendedRtpCapabilities)},
  };
  // The counterpart for the far end carries the remote codec parameters, with the RTCP feedback
  // cut down to the congestion control that the header extensions allow.
  nlohmann::json sendingRemoteRtpParametersByKind = {
      {"audio", ortc::getSendingRemoteRtpParameters("audio", *extendedRtpCapabilities)},
      {"video", ortc::getSendingRemoteRtpParameters("video", *extendedRtpCapabilities)},
  };
  sendHandler = std::make_unique<SendHandler>(
      this, iceParameters, iceCandidates, dtlsParameters, iceServers, sctpParameters,
      peerConnectionOptions, sendingRtpParametersByKind, sendingRemoteRtpParametersByKind);
  // sendHandler owns the object and the base only borrows it. The base calls go through this
  // pointer, so it has to be set before the constructor ends.
  handler = sendHandler.get();
}

SendTransport::~SendTransport() = default;

// Starts sending first and asks the application for a producer id second, because the listener
// needs the RTP parameters that Send returns. If anything fails between Send and receiving the id,
// the sender is stopped again and the caller gets the original error. The call blocks for up to
// listenerTimeout while it waits for the answer.
Producer* SendTransport::Produce(Producer::Listener* producerListener,
                                 webrtc::MediaStreamTrackInterface* track,
                                 const std::vector<webrtc::RtpEncodingParameters>* encodings,
                                 const nlohmann::json* codecOptions, const nlohmann::json* codec,
                                 bool stopTracks, bool zeroRtpOnPause, bool disableTrackOnPause,
                                 const nlohmann::json& appData) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("SendTransport closed");
  if (track == nullptr) MSC_THROW_TYPE_ERROR("missing track");
  if (track->ready_state() == webrtc::TrackState::kEnded)
    MSC_THROW_INVALID_STATE_ERROR("track ended");
  // A kind that is not in the map is treated like one mapped to false. The map is borrowed from
  // the creator and read on each call, so it must outlive the transport.
  auto can = canProduceByKind->find(track->kind());
  if (can == canProduceByKind->end() || !can->second)
    MSC_THROW_UNSUPPORTED_ERROR("cannot produce track kind");

  // The validators complete what they check; work on copies of the caller's records.
  nlohmann::json codecOptionsCopy;
  nlohmann::json codecCopy;
  if (codecOptions != nullptr) {
    codecOptionsCopy = *codecOptions;
    ortc::validateProducerCodecOptions(codecOptionsCopy);
  }
  if (codec != nullptr) {
    codecCopy = *codec;
    ortc::validateRtpCodecCapability(codecCopy);
  }

  // Only the six fields below are taken over from each encoding; any other field the caller set
  // goes back to its default. With null encodings the list stays empty, and Send still gets a
  // valid pointer to it.
  std::vector<webrtc::RtpEncodingParameters> normalizedEncodings;
  if (encodings != nullptr) {
    for (const auto& given : *encodings) {
      webrtc::RtpEncodingParameters encoding;
      encoding.active = given.active;
      encoding.max_bitrate_bps = given.max_bitrate_bps;
      encoding.max_framerate = given.max_framerate;
      encoding.scale_resolution_down_by = given.scale_resolution_down_by;
      encoding.network_priority = given.network_priority;
      encoding.scalability_mode = given.scalability_mode;
      normalizedEncodings.push_back(std::move(encoding));
    }
  }

  auto sendResult = sendHandler->Send(track, &normalizedEncodings,
                                      codecOptions != nullptr ? &codecOptionsCopy : nullptr,
                                      codec != nullptr ? &codecCopy : nullptr);

  std::string producerId;
  // From here on a sender exists. The validation, the listener call, the wait and the fetching of
  // the id all belong inside this block, so that each of them can undo it.
  try {
    ortc::validateRtpParameters(sendResult.rtpParameters);
    auto future = listener->OnProduce(this, track->kind(), sendResult.rtpParameters, appData);
    if (!future.valid()) MSC_THROW_ERROR("produce failed: no future");
    bool timedOut = false;
    waitFor(future, listenerTimeout, timedOut);
    if (timedOut) MSC_THROW_ERROR("produce timed out");
    // Throws here if the application refused, since get rethrows the exception stored in the
    // future.
    producerId = future.get();
  } catch (...) {
    // Whatever the error's type, no sender may stay live without a producer.
    try {
      sendHandler->StopSending(sendResult.localId);
    } catch (const std::exception& error) {
      // Only logged, so that a failed cleanup does not hide the reason for the refusal. The throw
      // below then passes on the first error with its type intact.
      MSC_WARN("stopping the refused sender failed: %s", error.what());
    }
    throw;
  }

  auto* producer = new Producer(this, producerListener, producerId, sendResult.localId,
                                sendResult.rtpSender, track, sendResult.rtpParameters, stopTracks,
                                zeroRtpOnPause, disableTrackOnPause, appData);
  // The map holds plain pointers and nothing in this class deletes them. An entry is there so that
  // Close can notify the producer, and it goes away in OnClose.
  producers[producer->GetId()] = producer;
  return producer;
}

void SendTransport::Close() {
  if (closed) return;
  // The base must close first: it sets the flag, so a producer that calls back into OnClose
  // afterwards no longer reaches the closed handler.
  Transport::Close();
  for (auto& [id, producer] : producers) producer->TransportClosed();
  for (auto& [id, dataProducer] : dataProducers) dataProducer->TransportClosed();
}

void SendTransport::OnClose(Producer* producer) {
  // The entry is removed even when the transport is already closed, so the map does not keep a
  // pointer to a producer that is done. Only an open transport still has a sender to stop.
  producers.erase(producer->GetId());
  if (closed) return;
  sendHandler->StopSending(producer->GetLocalId());
}

void SendTransport::OnClose(DataProducer* dataProducer) {
  dataProducers.erase(dataProducer->GetId());
}

void SendTransport::OnReplaceTrack(const Producer* producer,
                                   webrtc::MediaStreamTrackInterface* newTrack) {
  sendHandler->ReplaceTrack(producer->GetLocalId(), newTrack);
}

void SendTransport::OnSetMaxSpatialLayer(const Producer* producer, std::uint8_t maxSpatialLayer) {
  sendHandler->SetMaxSpatialLayer(producer->GetLocalId(), maxSpatialLayer);
}

void SendTransport::OnSetRtpEncodingParameters(
    const Producer* producer, std::vector<webrtc::RtpEncodingParameters> encodings) {
  // The encodings arrive by value, so they can be moved on to the handler without another copy.
  sendHandler->SetRtpEncodingParameters(producer->GetLocalId(), std::move(encodings));
}

nlohmann::json SendTransport::OnGetStats(const Producer* producer) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("SendTransport closed");
  return sendHandler->GetSenderStats(producer->GetLocalId());
}

// ---- RecvTransport ----

RecvTransport::RecvTransport(Listener* listener, const std::string& id,
                             const nlohmann::json& iceParameters,
                             const nlohmann::json& iceCandidates,
                             const nlohmann::json& dtlsParameters, const nlohmann::json& iceServers,
                             const nlohmann::json& sctpParameters,
                             const PeerConnection::Options* peerConnectionOptions,
                             const nlohmann::json* extendedRtpCapabilities,
                             const nlohmann::json& appData)
    : Transport(listener, id, extendedRtpCapabilities, appData) {
  recvHandler = std::make_unique<RecvHandler>(this, iceParameters, iceCandidates, dtlsParameters,
                                              iceServers, sctpParameters, peerConnectionOptions);
  // Same arrangement as on the sending side: recvHandler owns the object, and the base borrows it
  // for the calls both transports share.
  handler = recvHandler.get();
}

RecvTransport::~RecvTransport() = default;

// Checks the arguments before touching the handler, so a refused call leaves no receiver behind.
// The caller gets a plain pointer, which also stays in the map until OnClose.
Consumer* RecvTransport::Consume(Consumer::Listener* consumerListener, const std::string& id,
                                 const std::string& producerId, const std::string& kind,
                                 nlohmann::json* rtpParameters, const nlohmann::json& appData) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("RecvTransport closed");
  if (id.empty()) MSC_THROW_TYPE_ERROR("missing id");
  if (producerId.empty()) MSC_THROW_TYPE_ERROR("missing producerId");
  if (kind != "audio" && kind != "video") MSC_THROW_TYPE_ERROR("invalid kind");
  if (rtpParameters == nullptr) MSC_THROW_TYPE_ERROR("missing rtpParameters");
  if (!appData.is_object()) MSC_THROW_TYPE_ERROR("appData must be a JSON object");
  // Also completes the caller's JSON in place, for example by adding a missing "rtcp", so it must
  // run before the parameters are used below. The first codec decides: its payload type has to be
  // among the remote ones.
  if (!ortc::canReceive(*rtpParameters, *extendedRtpCapabilities))
    MSC_THROW_UNSUPPORTED_ERROR("cannot consume this Producer");

  auto recvResult = recvHandler->Receive(id, kind, rtpParameters);
  auto* consumer = new Consumer(this, consumerListener, id, recvResult.localId, producerId,
                                recvResult.rtpReceiver, recvResult.track, *rtpParameters, appData);
  consumers[consumer->GetId()] = consumer;

  // Made at most once per transport, along with the first video consumer. The flag is set only
  // after Receive succeeds, so after a failure the next video consumer tries again. No Consumer
  // object is built for it, so it does not show up in the map.
  if (!probatorConsumerCreated && kind == "video") {
    try {
      auto probatorRtpParameters =
          ortc::generateProbatorRtpParameters(consumer->GetRtpParameters());
      (void)recvHandler->Receive("probator", kind, &probatorRtpParameters);
      MSC_DEBUG("Consumer for RTP probation created");
      probatorConsumerCreated = true;
    } catch (const std::exception& error) {
      // JSON errors too: the consumer is already made and stored.
      MSC_ERROR("failed to create Consumer for RTP probation: %s", error.what());
    }
  }
  return consumer;
}

void RecvTransport::Close() {
  if (closed) return;
  // Closing the base before telling the consumers matters here too, because OnClose reads the flag
  // to decide whether the handler may still be used.
  Transport::Close();
  for (auto& [id, consumer] : consumers) consumer->TransportClosed();
  for (auto& [id, dataConsumer] : dataConsumers) dataConsumer->TransportClosed();
}

void RecvTransport::OnClose(Consumer* consumer) {
  consumers.erase(consumer->GetId());
  if (closed) return;
  recvHandler->StopReceiving(consumer->GetLocalId());
}

void RecvTransport::OnClose(DataConsumer* dataConsumer) {
  dataConsumers.erase(dataConsumer->GetId());
}

nlohmann::json RecvTransport::OnGetStats(const Consumer* consumer) {
  if (closed) MSC_THROW_INVALID_STATE_ERROR("RecvTransport closed");
  return recvHandler->GetReceiverStats(consumer->GetLocalId());
}

}  // namespace ploxa::mediaclient
