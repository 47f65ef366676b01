// Transports: the client side of one SFU transport, one peer connection driven by a handler
// (handler.h) that writes the remote SDP itself.
//
// `SendTransport` turns local tracks into producers: its handler adds a sender, the listener's
// `OnProduce` asks the server for a producer and its future carries the producer id.
// `RecvTransport` turns a server-side consumer into a `Consumer` with a remote track, and with
// its first video consumer adds the probation receiver. The first `Produce` or `Consume`
// asks the listener to connect the server-side transport (`OnConnect`).
//
// Created by the device, owned by the caller (the device must outlive them). Every operation
// runs on the caller's thread and blocks it while the handler works and while it waits on a
// listener's future; those waits end with "connect timed out" or "produce timed out" after
// the listener time-out (30 s unless set), so the listener must fulfil them from another
// thread. Connection states are reported on the engine's signalling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/mediaclient/consumer.h"
#include "ploxa/mediaclient/data_channels.h"
#include "ploxa/mediaclient/handler.h"
#include "ploxa/mediaclient/peer_connection.h"
#include "ploxa/mediaclient/producer.h"

namespace ploxa::mediaclient {

class Transport : public Handler::PrivateListener {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual std::future<void> OnConnect(Transport* transport,
                                        const nlohmann::json& dtlsParameters) = 0;
    virtual void OnConnectionStateChange(Transport* transport,
                                         const std::string& connectionState) = 0;
  };

  static constexpr std::chrono::milliseconds defaultListenerTimeout{30000};

  const std::string& GetId() const { return id; }
  const std::string& GetConnectionState() const;
  nlohmann::json GetStats() const;
  void RestartIce(const nlohmann::json& iceParameters);
  virtual void Close();
  // How long `OnConnect` and `OnProduce` futures are waited on.
  void SetListenerTimeout(std::chrono::milliseconds timeout) { listenerTimeout = timeout; }

  void OnConnect(nlohmann::json& dtlsParameters) override;
  void OnConnectionStateChange(webrtc::IceConnectionState connectionState) override;

 protected:
  Transport(Listener* listener, const std::string& id,
            const nlohmann::json* extendedRtpCapabilities, const nlohmann::json& appData);

  bool closed{false};
  const nlohmann::json* extendedRtpCapabilities;
  bool probatorConsumerCreated{false};
  Handler* handler{nullptr};  // owned by the derived transport
  nlohmann::json appData;
  std::chrono::milliseconds listenerTimeout{defaultListenerTimeout};

 private:
  Listener* listener;
  std::string id;
  // Written on the engine's signalling thread, read on the caller's.
  std::atomic<webrtc::IceConnectionState> connectionState{webrtc::IceConnectionState::kNew};
};

class SendTransport : public Transport,
                      public Producer::PrivateListener,
                      public DataProducer::PrivateListener {
 public:
  class Listener : public Transport::Listener {
   public:
    virtual std::future<std::string> OnProduce(SendTransport* transport, const std::string& kind,
                                               nlohmann::json rtpParameters,
                                               const nlohmann::json& appData) = 0;
    // Never called: the engine has no data channels.
    virtual std::future<std::string> OnProduceData(SendTransport* transport,
                                                   const nlohmann::json& sctpStreamParameters,
                                                   const std::string& label,
                                                   const std::string& protocol,
                                                   const nlohmann::json& appData) = 0;
  };

  SendTransport(Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
                const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
                const PeerConnection::Options* peerConnectionOptions,
                const nlohmann::json* extendedRtpCapabilities,
                const std::map<std::string, bool>* canProduceByKind, const nlohmann::json& appData);
  ~SendTransport() override;

  Producer* Produce(Producer::Listener* producerListener, webrtc::MediaStreamTrackInterface* track,
                    const std::vector<webrtc::RtpEncodingParameters>* encodings,
                    const nlohmann::json* codecOptions, const nlohmann::json* codec,
                    bool stopTracks, bool zeroRtpOnPause, bool disableTrackOnPause,
                    const nlohmann::json& appData);
  void Close() override;

  void OnClose(Producer* producer) override;
  void OnClose(DataProducer* dataProducer) override;
  void OnReplaceTrack(const Producer* producer,
                      webrtc::MediaStreamTrackInterface* newTrack) override;
  void OnSetMaxSpatialLayer(const Producer* producer, std::uint8_t maxSpatialLayer) override;
  void OnSetRtpEncodingParameters(const Producer* producer,
                                  std::vector<webrtc::RtpEncodingParameters> encodings) override;
  nlohmann::json OnGetStats(const Producer* producer) override;

 private:
  Listener* listener;
  std::unordered_map<std::string, Producer*> producers;
  std::unordered_map<std::string, DataProducer*> dataProducers;
  const std::map<std::string, bool>* canProduceByKind;
  std::unique_ptr<SendHandler> sendHandler;
};

class RecvTransport : public Transport,
                      public Consumer::PrivateListener,
                      public DataConsumer::PrivateListener {
 public:
  class Listener : public Transport::Listener {};

  RecvTransport(Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
                const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                const nlohmann::json& iceServers, const nlohmann::json& sctpParameters,
                const PeerConnection::Options* peerConnectionOptions,
                const nlohmann::json* extendedRtpCapabilities, const nlohmann::json& appData);
  ~RecvTransport() override;

  Consumer* Consume(Consumer::Listener* consumerListener, const std::string& id,
                    const std::string& producerId, const std::string& kind,
                    nlohmann::json* rtpParameters, const nlohmann::json& appData);
  void Close() override;

  void OnClose(Consumer* consumer) override;
  void OnClose(DataConsumer* dataConsumer) override;
  nlohmann::json OnGetStats(const Consumer* consumer) override;

 private:
  std::unordered_map<std::string, Consumer*> consumers;
  std::unordered_map<std::string, DataConsumer*> dataConsumers;
  std::unique_ptr<RecvHandler> recvHandler;
};

}  // namespace ploxa::mediaclient
