// The shim-facing layer: typed objects over the flat interface's handles
// (flat_interface/flat_interface.h).
//
// Each operation turns typed values into texts, calls one flat function, and turns the answer
// into typed values or an `InternalMediaSoupClientError`; every text received is released on
// every path. Nothing here decides about calls or SFU requests: the engine-facing layer
// (session_api/) calls it and maps its errors.
//
// Ownership. A `Device` owns its handle. A `Transport` shares one `TransportCore` with the
// producers and consumers made on it: the core owns the library's transport and its listener
// record, and goes with the last of them, closing and freeing the library transport before
// the listener record, so the library never calls a listener that is gone. A dropped producer
// or consumer frees its library object at once when it is closed, otherwise the core keeps it
// until the transport goes (the library transport still refers to it).
//
// Threads: any; each handle's lock covers reading the pointer only (a device's also covers a
// whole transport creation), so callers do not call one library object from two threads at
// once. Produce blocks until the library has the SFU's producer id (listener_record.h).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/common_utils/errors/result.h"
#include "ploxa/mediasoupclient/error.h"
#include "ploxa/mediasoupclient/option_records.h"
#include "ploxa/mediasoupclient/typed_handles/listener_record.h"
#include "ploxa/rtp/sys/rtp_parameters.h"
#include "ploxa/webrtc/media_stream.h"
#include "ploxa/webrtc/peer_connection_factory.h"

namespace ploxa::mediasoupclient::native {

template <class T>
using NativeResult = common_utils::errors::Result<T, InternalMediaSoupClientError>;

// The process-wide set-up of the media client library, for as long as the guard lives.
class MediaSoupClient {
 public:
  static MediaSoupClient initialize();
  MediaSoupClient(MediaSoupClient&& other) noexcept
      : active_(std::exchange(other.active_, false)) {}
  MediaSoupClient& operator=(MediaSoupClient&&) = delete;
  ~MediaSoupClient();

 private:
  MediaSoupClient() = default;
  bool active_ = true;
};

// The library's level byte: 0 none, 1 error, 2 warn, 3 debug, 4 trace.
void set_log_level(std::uint8_t level);

// The shim-facing transport options; the creating device takes them over.
struct TransportOptions {
  std::string id;
  nlohmann::json ice_parameters;
  nlohmann::json ice_candidates;
  nlohmann::json dtls_parameters;
  nlohmann::json ice_servers;
  std::optional<nlohmann::json> app_data;
  // "relay" or "all"; none means "all".
  std::optional<std::string> ice_transport_policy;
};

// Written only, as {"usernameFragment":..,"password":..,"iceLite":..}; "iceLite" null when unset.
struct IceParameters {
  std::string username_fragment;
  std::string password;
  std::optional<bool> ice_lite;
};

// Written with only the set members, in declared order, "opusPtime" as a number (null when
// not finite).
using ProducerCodecOptions = BasicProducerCodecOptions<ShimOptionForm>;

struct ProducerOptions {
  webrtc::MediaStreamTrack track;
  std::vector<sys::RtpEncodingParameters> encodings;
  std::optional<ProducerCodecOptions> codec_options;
  std::optional<sys::RtpCodecCapability> codec;
  bool stop_tracks = false;
  bool disable_track_on_pause = false;
  bool zero_rtp_on_pause = false;
  std::optional<nlohmann::json> app_data;
};

// Read from a JSON value (object, or array of the 5 members); never written.
using ConsumerOptions = BasicConsumerOptions<ShimOptionForm>;

struct TransportCore;

class Producer {
 public:
  Producer(void* producer, std::shared_ptr<TransportCore> core);
  Producer(Producer&& other) noexcept;
  Producer& operator=(Producer&&) = delete;
  ~Producer();

  NativeResult<std::string> id() const;
  NativeResult<nlohmann::json> get_app_data() const;
  NativeResult<nlohmann::json> get_stats() const;
  std::optional<webrtc::MediaStreamTrack> track() const;
  webrtc::RtpSenderInterface* rtp_sender() const;
  bool paused() const;
  bool is_closed() const;
  void pause();
  void resume();
  void close();
  // Null sends no track.
  void replace_track(std::optional<webrtc::MediaStreamTrack> track);
  void set_max_spatial_layer(std::uint8_t layer);
  // Fails with `OperationReturnedNullPtr` when the library refused the encodings.
  NativeResult<void> set_rtp_encoding_parameters(
      const std::vector<sys::RtpEncodingParameters>& encodings);

  void* native() const { return producer_; }

 private:
  void* producer_;
  std::shared_ptr<TransportCore> core_;
};

class Consumer {
 public:
  Consumer(void* consumer, std::shared_ptr<TransportCore> core);
  Consumer(Consumer&& other) noexcept;
  Consumer& operator=(Consumer&&) = delete;
  ~Consumer();

  NativeResult<std::string> id() const;
  NativeResult<std::string> producer_id() const;
  std::optional<std::string> kind() const;
  NativeResult<nlohmann::json> get_app_data() const;
  std::optional<nlohmann::json> app_data() const;
  NativeResult<nlohmann::json> get_stats() const;
  webrtc::MediaStreamTrack track() const;
  webrtc::RtpReceiverInterface* rtp_receiver() const;
  bool is_paused() const;
  bool is_closed() const;
  void pause();
  void resume();
  void close();

  void* native() const { return consumer_; }

 private:
  void* consumer_;
  std::shared_ptr<TransportCore> core_;
};

class Transport {
 public:
  explicit Transport(std::shared_ptr<TransportCore> core) : core_(std::move(core)) {}

  std::string id() const;
  // The library's connection-state text ("new", "checking", "connected", ...).
  std::string connection_state() const;
  // Possibly empty.
  std::string get_stats_string() const;
  // Closes the library transport and puts the default callbacks back, releasing what the
  // installed ones hold.
  void close();
  // Fails with `OperationReturnedNullPtr` when the library refused the restart.
  NativeResult<void> restart_ice(IceParameters parameters);
  NativeResult<Producer> produce(ProducerOptions options);
  NativeResult<Consumer> consume(ConsumerOptions options);

  ffi::EngineTransportWrapper& listener() const;

  friend bool operator==(const Transport& a, const Transport& b);

 private:
  std::shared_ptr<TransportCore> core_;
};

class Device {
 public:
  Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  bool loaded() const;
  NativeResult<void> load(const sys::RtpCapabilities& capabilities,
                          const webrtc::PeerConnectionFactory* factory);
  NativeResult<sys::RtpCapabilities> rtp_capabilities() const;
  NativeResult<Transport> create_send_transport(TransportOptions options);
  NativeResult<Transport> create_recv_transport(TransportOptions options);

 private:
  flat::State* handle() const;
  NativeResult<Transport> create_transport(TransportOptions options, bool send);

  mutable std::mutex mutex_;  // guards handle_; held for a whole transport creation
  flat::State* handle_;
};

}  // namespace ploxa::mediasoupclient::native
