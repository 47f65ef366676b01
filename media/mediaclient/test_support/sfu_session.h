// The media client library against the local SFU, the way an application of this model
// drives it: listeners that connect and produce through the SFU's requests, a device loaded
// with the router's capabilities, and a send and a receive transport. The peer connections
// are the engine's, made through a maker that also keeps each one for the test to inspect
// (and, for the refusal tests, one that refuses what it is told to).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/media_testing/sfu_control.h"
#include "ploxa/media_testing/test_media.h"
#include "ploxa/mediaclient/device.h"
#include "ploxa/mediaclient/transport.h"
#include "ploxa/webrtc/webrtc_context.h"

namespace ploxa::mediaclient::testing {

using nlohmann::json;
using webrtc::testing::SfuProcess;

// A future already holding what `f` returned or threw.
template <class T, class F>
std::future<T> settled(F&& f) {
  // Runs f at once on the calling thread, so the future is already ready when it is returned and
  // Transport's timed wait ends immediately.
  std::promise<T> promise;
  try {
    // A promise of void takes no value, so the call and set_value have to be separate statements
    // in this branch.
    if constexpr (std::is_void_v<T>) {
      f();
      promise.set_value();
    } else {
      promise.set_value(f());
    }
  } catch (...) {
    // A failed SFU request is kept in the future instead of escaping from the listener, and comes
    // out again when Transport calls get.
    promise.set_exception(std::current_exception());
  }
  // The promise ends with this function, but the result lives in the shared state that the future
  // keeps.
  return promise.get_future();
}

// What a transport listener heard; connection states arrive on the engine's thread.
class ListenerLog {
 public:
  void state(const std::string& s) {
    {
      // The inner block releases the lock before the notification, so a woken test can read the
      // states without having to wait for this thread.
      std::lock_guard lock(mutex_);
      states_.push_back(s);
    }
    webrtc::testing::notify_media_event();
  }
  // Returns a copy taken under the lock, so the caller can go through it while new states still
  // arrive.
  std::vector<std::string> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  // True if the state was ever reported, even if others have followed. Use last for the current
  // one.
  bool saw(const std::string& s) const {
    std::lock_guard lock(mutex_);
    return std::find(states_.begin(), states_.end(), s) != states_.end();
  }
  // Gives an empty string while nothing has been reported.
  std::string last() const {
    std::lock_guard lock(mutex_);
    return states_.empty() ? "" : states_.back();
  }
  // Not covered by the mutex; being atomic, it can be raised in OnConnect and read by the test
  // without a lock.
  std::atomic<int> connects{0};

 private:
  mutable std::mutex mutex_;  // guards states_
  std::vector<std::string> states_;
};

class SfuSendListener : public SendTransport::Listener {
 public:
  SfuSendListener(SfuProcess& sfu, json transport) : sfu(sfu), transport(std::move(transport)) {}

  std::future<void> OnConnect(Transport*, const json& dtlsParameters) override {
    // Counted before the hook is looked at, so an attempt that the hook refuses is counted as
    // well.
    ++log.connects;
    if (connectHook) return connectHook();
    return settled<void>([&] {
      sfu.request("connectTransport",
                  {{"transportId", transport["id"]}, {"dtlsParameters", dtlsParameters}});
    });
  }
  void OnConnectionStateChange(Transport*, const std::string& state) override { log.state(state); }
  std::future<std::string> OnProduce(SendTransport*, const std::string& kind, json rtpParameters,
                                     const json& appData) override {
    // Recorded before any answer is given, so a test can look at the offered parameters even when
    // produceHook turns them down.
    produced.push_back(rtpParameters);
    if (produceHook) return produceHook();
    return settled<std::string>([&] {
      // The SFU's reply holds the new producer's id, which Produce waits for. A reply without a
      // string there throws inside settled and reaches Produce as a failed future.
      return sfu
          .request("produce", {{"transportId", transport["id"]},
                               {"kind", kind},
                               {"rtpParameters", rtpParameters},
                               {"appData", appData}})["id"]
          .get<std::string>();
    });
  }
  std::future<std::string> OnProduceData(SendTransport*, const json&, const std::string&,
                                         const std::string&, const json&) override {
    // The promise is destroyed unfulfilled, so the future is valid and ready, but get throws a
    // broken promise error. Producing data therefore fails at once and does not run into a
    // timeout.
    return std::promise<std::string>().get_future();
  }

  // Only a reference, so the SFU process must outlive the listener.
  SfuProcess& sfu;
  json transport;
  ListenerLog log;
  std::vector<json> produced;
  // Replace the SFU's answer when set.
  std::function<std::future<void>()> connectHook;
  // Returning a future that never completes lets a test reach the timeout, and a
  // default-constructed one reaches the "no future" error.
  std::function<std::future<std::string>()> produceHook;
};

class SfuRecvListener : public RecvTransport::Listener {
 public:
  SfuRecvListener(SfuProcess& sfu, json transport) : sfu(sfu), transport(std::move(transport)) {}

  // Has no hook, unlike the sending listener: the request always goes to the SFU.
  std::future<void> OnConnect(Transport*, const json& dtlsParameters) override {
    ++log.connects;
    return settled<void>([&] {
      sfu.request("connectTransport",
                  {{"transportId", transport["id"]}, {"dtlsParameters", dtlsParameters}});
    });
  }
  void OnConnectionStateChange(Transport*, const std::string& state) override { log.state(state); }

  SfuProcess& sfu;
  json transport;
  ListenerLog log;
};

// Counts the producers and consumers whose transport closed under them. One object can serve as
// the listener for both kinds.
class NoTransportClose : public Producer::Listener, public Consumer::Listener {
 public:
  void OnTransportClose(Producer*) override { ++producersClosed; }
  void OnTransportClose(Consumer*) override { ++consumersClosed; }
  int producersClosed = 0;
  int consumersClosed = 0;
};

// Wraps an engine peer connection; refuses remote descriptions while told to, and the next
// local description when told to.
class RefusingPeerConnection : public webrtc::PeerConnectionInterface {
 public:
  explicit RefusingPeerConnection(webrtc::PeerConnection inner) : inner(std::move(inner)) {}

  void CreateOffer(const webrtc::OfferAnswerOptions& o, webrtc::SdpCallback done) override {
    inner->CreateOffer(o, std::move(done));
  }
  void CreateAnswer(const webrtc::OfferAnswerOptions& o, webrtc::SdpCallback done) override {
    inner->CreateAnswer(o, std::move(done));
  }
  void SetLocalDescription(webrtc::SdpType t, const std::string& sdp,
                           webrtc::DoneCallback done) override {
    // The exchange reads and clears the flag in one step, so exactly one local description is
    // refused and the next goes through to the engine.
    if (refuseLocal.exchange(false)) {
      // The refusal is reported through the callback before this call returns, and the inner
      // connection never sees the description.
      done(webrtc::RtcError{webrtc::ErrorKind::kInvalidArgument, "refused by the test"});
      return;
    }
    inner->SetLocalDescription(t, sdp, std::move(done));
  }
  void SetRemoteDescription(webrtc::SdpType t, const std::string& sdp,
                            webrtc::DoneCallback done) override {
    // Kept before the refusal check, so the list holds refused descriptions as well as those
    // passed on.
    remoteDescriptions.push_back(sdp);
    // Unlike refuseLocal this flag is not cleared here; refusals go on until the test resets it.
    if (refuseRemote) {
      done(webrtc::RtcError{webrtc::ErrorKind::kInvalidArgument, "refused by the test"});
      return;
    }
    inner->SetRemoteDescription(t, sdp, std::move(done));
  }
  std::optional<std::string> local_description() const override {
    return inner->local_description();
  }
  std::optional<std::string> remote_description() const override {
    return inner->remote_description();
  }
  webrtc::Result<webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>> AddTransceiver(
      webrtc::MediaKind kind) override {
    return inner->AddTransceiver(kind);
  }
  webrtc::Result<webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>> AddTransceiver(
      webrtc::MediaStreamTrack track, const webrtc::RtpTransceiverInit& init) override {
    return inner->AddTransceiver(std::move(track), init);
  }
  std::vector<webrtc::ScopedRefPtr<webrtc::RtpTransceiverInterface>> GetTransceivers()
      const override {
    return inner->GetTransceivers();
  }
  webrtc::Status AddIceCandidate(int m, const std::string& c) override {
    return inner->AddIceCandidate(m, c);
  }
  webrtc::Status RemoveTrackOrError(webrtc::RtpSenderInterface* s) override {
    return inner->RemoveTrackOrError(s);
  }
  void GetStats(webrtc::SdpCallback done) override { inner->GetStats(std::move(done)); }
  void GetStats(webrtc::RtpSenderInterface* s, webrtc::SdpCallback done) override {
    inner->GetStats(s, std::move(done));
  }
  void GetStats(webrtc::RtpReceiverInterface* r, webrtc::SdpCallback done) override {
    inner->GetStats(r, std::move(done));
  }
  webrtc::Status RestartIce(const std::string& u, const std::string& p) override {
    return inner->RestartIce(u, p);
  }
  webrtc::SignalingState signaling_state() const override { return inner->signaling_state(); }
  webrtc::IceConnectionState ice_connection_state() const override {
    return inner->ice_connection_state();
  }
  webrtc::PeerConnectionState peer_connection_state() const override {
    return inner->peer_connection_state();
  }
  void Close() override { inner->Close(); }

  // The real connection. Apart from the two description setters, every call is handed straight to
  // it.
  webrtc::PeerConnection inner;
  std::atomic<bool> refuseRemote{false};
  std::atomic<bool> refuseLocal{false};         // the next local description only
  std::vector<std::string> remoteDescriptions;  // touched by the test's thread only
};

// The peer connections the library makes, kept for inspection.
struct MadePeerConnections {
  std::mutex mutex;  // guards made
  std::vector<webrtc::ScopedRefPtr<RefusingPeerConnection>> made;

  // The maker captures this object and the factory by pointer, so both must still exist whenever
  // the library makes a connection with these options.
  PeerConnection::Options options(webrtc::PeerConnectionFactoryInterface* factory) {
    PeerConnection::Options options;
    options.maker =
        [this, factory](
            const webrtc::RtcConfiguration& config,
            webrtc::PeerConnectionObserver* observer) -> webrtc::Result<webrtc::PeerConnection> {
      auto created = factory->CreatePeerConnection(config, observer);
      // An engine failure is passed on unchanged, and nothing is added to the list.
      if (!created.ok()) return created.error();
      auto wrapped = webrtc::make_ref_counted<RefusingPeerConnection>(created.value());
      // Locked only after the connection has been created, so the mutex is not held while the
      // engine works.
      std::lock_guard lock(mutex);
      // This extra reference keeps the connection available to the test after the library has let
      // go of its own.
      made.push_back(wrapped);
      return webrtc::PeerConnection(wrapped);
    };
    return options;
  }
  // The last one made: the newest transport's.
  webrtc::ScopedRefPtr<RefusingPeerConnection> last() {
    std::lock_guard lock(mutex);
    // Needs at least one connection in the list, because back on an empty vector is undefined.
    return made.back();
  }
};

}  // namespace ploxa::mediaclient::testing
