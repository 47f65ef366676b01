// A fake media client library for the binding's unit tests: the classes, listener interfaces
// and error types the flat interface uses, with the library's checks and texts where the
// binding's tests read them, and no media. The connect and produce handshakes are real: a
// transport's first produce or consume calls OnConnect and waits on its future, a produce
// calls OnProduce and waits for the id. Tests reach the objects through `Fake` hooks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/peer_connection_factory.h"
#include "ploxa/webrtc/rtp_parameters.h"

namespace ploxa::mediaclient {

using json = nlohmann::json;

// Deriving from std::runtime_error lets one handler for std::exception catch both kinds below and
// read their text.
class MediaSoupClientError : public std::runtime_error {
 public:
  explicit MediaSoupClientError(const char* what) : std::runtime_error(what) {}
};
// Thrown for unsuitable arguments, such as a null track, an unknown kind or appData that is not an
// object, and for video-only calls on an audio producer.
class MediaSoupClientTypeError : public MediaSoupClientError {
 public:
  using MediaSoupClientError::MediaSoupClientError;
};
// Thrown when the call comes at the wrong time: on a device not yet loaded or loaded twice, on a
// closed object, or with an ended track.
class MediaSoupClientInvalidStateError : public MediaSoupClientError {
 public:
  using MediaSoupClientError::MediaSoupClientError;
};

// Raises `Fake::initialized` by one and Cleanup lowers it, so paired calls bring it back to 0 and
// an extra Cleanup takes it below.
void Initialize();
void Cleanup();

class Logger {
 public:
  // Levels are ordered, from 0 for LOG_NONE to 4 for LOG_TRACE.
  enum class LogLevel : std::uint8_t { LOG_NONE, LOG_ERROR, LOG_WARN, LOG_DEBUG, LOG_TRACE };
  static void SetDefaultHandler();
  static void SetLogLevel(LogLevel level);
  // SetLogLevel stores its argument here and does nothing else, so a test can read back the level
  // that was set.
  static std::atomic<LogLevel> logLevel;
};

class PeerConnection {
 public:
  struct Options {
    webrtc::RtcConfiguration config;
    // Not owned: transports made with these options copy the raw pointer.
    webrtc::PeerConnectionFactoryInterface* factory = nullptr;
  };
};

// Declared early because Producer and Consumer point to their transports and befriend them. Bodies
// that look inside a transport must therefore stand after its definition.
class SendTransport;
class RecvTransport;
class Transport;

// Made by SendTransport::Produce, which fills the private fields as a friend. The caller deletes
// it; neither closing nor deleting the transport does.
class Producer {
 public:
  class Listener {
   public:
    virtual void OnTransportClose(Producer* producer) = 0;

   protected:
    // Protected and not virtual, so nobody can delete a listener through this interface; whoever
    // owns the concrete object destroys it.
    ~Listener() = default;
  };
  const std::string& GetId() const { return id_; }
  json& GetAppData() { return app_data_; }
  webrtc::MediaStreamTrackInterface* GetTrack() const { return track_.get(); }
  webrtc::RtpSenderInterface* GetRtpSender() const { return rtp_sender; }
  bool IsClosed() const { return closed_; }
  bool IsPaused() const { return paused_; }
  json GetStats() const;
  // An open producer becomes paused; a closed one keeps the value it had.
  void Pause() { paused_ = !closed_ || paused_; }
  // Mirrors Pause: an open producer always ends up unpaused, while a closed one that was paused
  // stays paused.
  void Resume() { paused_ = closed_ && paused_; }
  void Close();
  void ReplaceTrack(webrtc::MediaStreamTrackInterface* track);
  void SetMaxSpatialLayer(std::uint8_t layer);
  void SetRtpEncodingParameters(std::vector<webrtc::RtpEncodingParameters> encodings);
  // Must not touch the transport's map, because the transport calls this while iterating over it.
  void TransportClosed() { closed_ = true; }
  ~Producer();

  // None unless a test gives one; the test keeps it alive.
  webrtc::RtpSenderInterface* rtp_sender = nullptr;
  // What the last calls passed.
  std::uint8_t max_spatial_layer = 255;
  // Filled by SetRtpEncodingParameters; the encodings given to Produce are kept on the transport
  // instead.
  std::vector<webrtc::RtpEncodingParameters> last_encodings;
  // This flag and the next two are copied from Produce for tests to read; Pause and Close do not
  // act on them.
  bool stop_tracks = false;
  bool zero_rtp_on_pause = false;
  bool disable_track_on_pause = false;
  // Taken from the track's kind at produce time and not updated by ReplaceTrack. The layer and
  // encoding setters throw when it is false.
  bool video = true;

 private:
  friend class SendTransport;
  // Used by Close alone, and only while the producer is open, so the transport has to be closed
  // before it is deleted if producers remain.
  SendTransport* transport_ = nullptr;
  std::string id_;
  webrtc::MediaStreamTrack track_;  // the sender's reference
  json app_data_;
  bool closed_ = false;
  // A plain flag: pausing does not disable the track, whereas a Consumer's pause does.
  bool paused_ = false;
};

// Made by RecvTransport::Consume together with a remote track of its own, and deleted by the
// caller.
class Consumer {
 public:
  class Listener {
   public:
    virtual void OnTransportClose(Consumer* consumer) = 0;

   protected:
    ~Listener() = default;
  };
  const std::string& GetId() const { return id_; }
  const std::string& GetProducerId() const { return producer_id_; }
  std::string GetKind() const { return track_->kind(); }
  json& GetAppData() { return app_data_; }
  webrtc::MediaStreamTrackInterface* GetTrack() const { return track_.get(); }
  webrtc::RtpReceiverInterface* GetRtpReceiver() const { return nullptr; }
  bool IsClosed() const { return closed_; }
  // No separate flag exists: paused means the track is disabled, so code that disables the track
  // directly also makes the consumer read as paused.
  bool IsPaused() const { return !track_->enabled(); }
  json GetStats() const;
  // Does nothing once closed, so the track keeps the enabled state it had at closing; Resume
  // follows the same rule.
  void Pause() {
    if (!closed_) track_->set_enabled(false);
  }
  void Resume() {
    if (!closed_) track_->set_enabled(true);
  }
  void Close();
  void TransportClosed() { closed_ = true; }
  ~Consumer();

 private:
  friend class RecvTransport;
  RecvTransport* transport_ = nullptr;
  std::string id_;
  std::string producer_id_;
  webrtc::MediaStreamTrack track_;
  json app_data_;
  bool closed_ = false;
};

// Carries nothing but the callback interface, which is enough for a listener class to derive from
// it.
class DataProducer {
 public:
  class Listener {
   public:
    virtual void OnOpen(DataProducer*) = 0;
    virtual void OnClose(DataProducer*) = 0;
    virtual void OnBufferedAmountChange(DataProducer*, std::uint64_t) = 0;
    virtual void OnTransportClose(DataProducer*) = 0;

   protected:
    ~Listener() = default;
  };
};
struct DataBuffer {
  std::vector<std::uint8_t> data;
  bool binary = false;
};
class DataConsumer {
 public:
  class Listener {
   public:
    virtual void OnConnecting(DataConsumer*) = 0;
    virtual void OnMessage(DataConsumer*, const DataBuffer&) = 0;
    virtual void OnClosing(DataConsumer*) = 0;
    virtual void OnClose(DataConsumer*) = 0;
    virtual void OnOpen(DataConsumer*) = 0;
    virtual void OnTransportClose(DataConsumer*) = 0;

   protected:
    ~Listener() = default;
  };
};

// Holds what both directions share: the listener, the connection state, the closed flag and the
// one-time connect handshake. Close is left to the derived classes, as each has its own map to
// walk.
class Transport {
 public:
  class Listener {
   public:
    // The first produce or consume blocks on the returned future, so it must become ready without
    // help from that same thread.
    virtual std::future<void> OnConnect(Transport* transport, const json& dtlsParameters) = 0;
    virtual void OnConnectionStateChange(Transport* transport,
                                         const std::string& connectionState) = 0;

   protected:
    ~Listener() = default;
  };
  const std::string& GetId() const { return id_; }
  const std::string& GetConnectionState() const { return state_; }
  json GetStats() const;
  void RestartIce(const json& iceParameters);
  bool IsClosed() const { return closed_; }

  // Test hook: reports a connection state as the signalling thread would.
  void EmitState(const std::string& state);

  // Copies of what the create call was given, kept for tests to compare.
  json app_data;
  json ice_servers;
  json last_ice_parameters;
  webrtc::PeerConnectionFactoryInterface* factory = nullptr;
  webrtc::IceTransportPolicy ice_transport_policy = webrtc::IceTransportPolicy::kAll;

 protected:
  Transport(Listener* listener, std::string id);
  // Protected, so a transport cannot be deleted from outside through a Transport pointer, only as
  // its concrete type.
  virtual ~Transport();
  void ConnectOnce();

  // Not owned, and called without a null check, so it must stay alive for as long as the transport
  // can call it.
  Listener* listener_;
  std::string id_;
  // Stays "new" until EmitState; a successful connect handshake does not change it.
  std::string state_ = "new";
  bool closed_ = false;
  // Separate from `state_`: it records that OnConnect was called, not that it succeeded.
  bool connected_ = false;
};

// Each produce overwrites the recorded arguments below, so read them before the next one.
class SendTransport : public Transport {
 public:
  class Listener : public Transport::Listener {
   public:
    virtual std::future<std::string> OnProduce(SendTransport* transport, const std::string& kind,
                                               json rtpParameters, const json& appData) = 0;
    virtual std::future<std::string> OnProduceData(SendTransport*, const json&, const std::string&,
                                                   const std::string&, const json&) = 0;

   protected:
    ~Listener() = default;
  };
  SendTransport(Listener* listener, std::string id) : Transport(listener, std::move(id)) {}
  ~SendTransport() override;
  Producer* Produce(Producer::Listener* producerListener, webrtc::MediaStreamTrackInterface* track,
                    const std::vector<webrtc::RtpEncodingParameters>* encodings,
                    const json* codecOptions, const json* codec, bool stopTracks,
                    bool zeroRtpOnPause, bool disableTrackOnPause, const json& appData);
  virtual void Close();

  // What the last produce passed.
  bool had_encodings = false;
  std::vector<webrtc::RtpEncodingParameters> last_encodings;
  json last_codec_options;
  json last_codec;
  // Open producers by id, not owned. Produce adds an entry and Producer::Close removes it; a
  // transport close leaves the entries in place.
  std::map<std::string, Producer*> producers;

 private:
  // The downcast is valid because the constructor accepts only this class's Listener, although the
  // base stores it as a Transport::Listener.
  Listener* send_listener() { return static_cast<Listener*>(listener_); }
};

class RecvTransport : public Transport {
 public:
  class Listener : public Transport::Listener {
   protected:
    ~Listener() = default;
  };
  RecvTransport(Listener* listener, std::string id) : Transport(listener, std::move(id)) {}
  ~RecvTransport() override;
  Consumer* Consume(Consumer::Listener* consumerListener, const std::string& id,
                    const std::string& producerId, const std::string& kind, json* rtpParameters,
                    const json& appData);
  virtual void Close();
  // Filled by Consume under the consumer's id and emptied by Consumer::Close; the pointers are not
  // owned.
  std::map<std::string, Consumer*> consumers;
};

// Must be loaded once before it gives capabilities or makes transports. It keeps no list of the
// transports it made.
class Device {
 public:
  bool IsLoaded() const { return loaded_; }
  const json& GetRtpCapabilities() const;
  void Load(json routerRtpCapabilities, const PeerConnection::Options* options);
  SendTransport* CreateSendTransport(SendTransport::Listener* listener, const std::string& id,
                                     const json& iceParameters, const json& iceCandidates,
                                     const json& dtlsParameters, const json& iceServers,
                                     const PeerConnection::Options* options, const json& appData);
  RecvTransport* CreateRecvTransport(RecvTransport::Listener* listener, const std::string& id,
                                     const json& iceParameters, const json& iceCandidates,
                                     const json& dtlsParameters, const json& iceServers,
                                     const PeerConnection::Options* options, const json& appData);

  // The pointer itself, not a copy: compare it freely, but read through it only while the caller's
  // options live.
  const PeerConnection::Options* last_options = nullptr;

 private:
  void CheckTransport(const json& appData) const;
  bool loaded_ = false;
  json capabilities_;
};

// What the tests set and read about the fake as a whole.
struct Fake {
  // Each live counter rises on construction and falls on deletion, not on close, so a value above
  // 0 after a test shows an object that was not deleted.
  static std::atomic<int> live_transports;
  static std::atomic<int> live_producers;
  static std::atomic<int> live_consumers;
  static std::atomic<int> initialized;
  static json stats;                      // what every GetStats answers
  static std::function<void()> on_stats;  // called as each GetStats begins; none: nothing
  static bool throw_unknown;  // the next library call throws something not a std::exception
  // The send transport made last, while it lives (for tests that hold only engine handles).
  static std::atomic<SendTransport*> last_send_transport;
  // Names the newest receiving transport and becomes null when that one is deleted; it does not
  // fall back to an older one.
  static std::atomic<RecvTransport*> last_recv_transport;
  static bool load_disabled_link_local;  // the options the last Load was given said so
};

}  // namespace ploxa::mediaclient
