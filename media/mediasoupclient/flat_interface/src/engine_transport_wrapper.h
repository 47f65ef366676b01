// The listener object the media client library holds for one transport and the producers
// and consumers made on it: each call becomes a call of one of the engine side's exported
// `mediasoupclient_sys_on_*` functions with the engine-side record this object points at.
//
// Connect and connection-state calls run on the library's thread (the caller of produce or
// consume; the engine's signalling thread) and return when the engine's callback returns.
// Produce starts a thread of its own for each call and returns the future of its answer at
// once. Detached (no record) or being destroyed, the object drops every call: connect and
// state do nothing, produce answers no id. Its destructor waits for produce threads still
// running, so none outlives it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <mutex>
#include <string>

#include "media_library.h"
#include "ploxa/mediasoupclient/flat_interface/flat_interface.h"

namespace ploxa::mediasoupclient::flat {

class EngineTransportWrapper : public mediaclient::SendTransport::Listener,
                               public mediaclient::RecvTransport::Listener,
                               public mediaclient::Producer::Listener,
                               public mediaclient::Consumer::Listener,
                               private mediaclient::DataProducer::Listener,
                               private mediaclient::DataConsumer::Listener {
 public:
  EngineTransportWrapper() = default;
  virtual ~EngineTransportWrapper();
  EngineTransportWrapper(const EngineTransportWrapper&) = delete;
  EngineTransportWrapper& operator=(const EngineTransportWrapper&) = delete;

  void set_listener(void* listener) { listener_.store(listener); }
  void* listener() const { return listener_.load(); }

  std::future<void> OnConnect(mediaclient::Transport* transport,
                              const nlohmann::json& dtlsParameters) override;
  void OnConnectionStateChange(mediaclient::Transport* transport,
                               const std::string& connectionState) override;
  std::future<std::string> OnProduce(mediaclient::SendTransport* transport, const std::string& kind,
                                     nlohmann::json rtpParameters,
                                     const nlohmann::json& appData) override;
  std::future<std::string> OnProduceData(mediaclient::SendTransport*, const nlohmann::json&,
                                         const std::string&, const std::string&,
                                         const nlohmann::json&) override;
  void OnTransportClose(mediaclient::Producer*) override {}
  void OnTransportClose(mediaclient::Consumer*) override {}

 private:
  void OnOpen(mediaclient::DataConsumer*) override {}
  void OnConnecting(mediaclient::DataConsumer*) override {}
  void OnMessage(mediaclient::DataConsumer*, const mediaclient::DataBuffer&) override {}
  void OnClosing(mediaclient::DataConsumer*) override {}
  void OnClose(mediaclient::DataConsumer*) override {}
  void OnTransportClose(mediaclient::DataConsumer*) override {}
  void OnOpen(mediaclient::DataProducer*) override {}
  void OnClose(mediaclient::DataProducer*) override {}
  void OnBufferedAmountChange(mediaclient::DataProducer*, std::uint64_t) override {}
  void OnTransportClose(mediaclient::DataProducer*) override {}

  std::string produce(void* transport, const std::string& kind,
                      const nlohmann::json& rtp_parameters, const nlohmann::json& app_data);
  void produce_done();

  std::atomic<void*> listener_{nullptr};
  std::mutex mutex_;  // guards running_produces_
  std::condition_variable produce_ended_;
  std::size_t running_produces_ = 0;
};

}  // namespace ploxa::mediasoupclient::flat
