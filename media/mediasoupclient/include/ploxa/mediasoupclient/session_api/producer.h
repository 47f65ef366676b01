// Engine-facing producers and consumers, the options the media session manager makes them
// with, and the statistics adapters the telemetry engine reads them through.
//
// The option records use the engine-facing RTP records; they reach the shim-facing ones
// (typed_handles/typed_handles.h) through a JSON value, each failure being the
// `MediaSoupClientError` variant named after the member. The objects are thin: they forward to the
// shim-facing producer and consumer, which take no lock; callers serialise calls on one object (the
// media session manager's thread, its statistics steps). The statistics adapters never fail:
// every failure is no value or an empty list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/mediasoupclient/capabilities.h"
#include "ploxa/mediasoupclient/session_api/options.h"
#include "ploxa/mediasoupclient/typed_handles/typed_handles.h"
#include "ploxa/rtp/rtp_parameters.h"
#include "ploxa/stats/report.h"
#include "ploxa/webrtc/media_stream.h"

namespace ploxa::mediasoupclient::api {

struct ProducerOptions {
  std::optional<webrtc::MediaStreamTrack> track;                // required by the conversion
  std::optional<std::vector<RtpEncodingParameters>> encodings;  // required by the conversion
  std::optional<ProducerCodecOptions> codec_options;
  std::optional<RtpCodecCapability> codec;
  bool stop_tracks = false;
  bool disable_track_on_pause = false;
  bool zero_rtp_on_pause = false;
  std::optional<nlohmann::json> app_data;
};

// The options are consumed (the track's reference released) whatever the outcome.
// `RtpEncodingsSerializationFailed`, `ProducerCodecOptionsSerializationFailed`,
// `CodecSerializationFailed`; a missing track stops the process.
ClientResult<native::ProducerOptions> try_from(ProducerOptions options);
// `ConsumerOptionsSerializationFailed`, `ConsumerOptionsDeserializationFailed`.
ClientResult<native::ConsumerOptions> try_from(ConsumerOptions options);


struct ConsumerId {
  std::string id;
  const std::string& text() const { return id; }  // its display form
  std::string diagnostic() const;                 // ConsumerId("...")
  friend bool operator==(const ConsumerId&, const ConsumerId&) = default;
};

struct ConsumerDetails {
  ConsumerId id;
  webrtc::MediaStreamTrack track;  // its own reference
};

class Producer {
 public:
  explicit Producer(native::Producer producer) : producer_(std::move(producer)) {}

  native::NativeResult<std::string> id() const { return producer_.id(); }
  std::optional<webrtc::MediaStreamTrack> track() const { return producer_.track(); }
  webrtc::RtpSenderInterface* get_rtp_sender() const { return producer_.rtp_sender(); }
  bool paused() const { return producer_.paused(); }
  bool closed() const { return producer_.is_closed(); }
  void pause() { producer_.pause(); }
  void resume() { producer_.resume(); }
  void close() { producer_.close(); }
  // Without a track the producer sends none. Reports nothing.
  void replace_track(std::optional<webrtc::MediaStreamTrack> track) {
    producer_.replace_track(std::move(track));
  }
  void set_max_spatial_layer(std::uint8_t layer) { producer_.set_max_spatial_layer(layer); }
  // `RtpEncodingsSerializationFailed`, or `SetRtpEncodingParametersFailed` when the library
  // refused the encodings.
  ClientResult<void> set_rtp_encoding_parameters(const std::vector<RtpEncodingParameters>& list);

  // Statistics adapters (the telemetry engine's view of a producer).
  std::optional<std::string> get_peer_id() const;
  std::optional<std::string> get_track_id() const;
  std::optional<std::string> get_media_tag() const;
  std::optional<std::string> get_id() const;
  std::optional<nlohmann::json> app_data() const;
  std::vector<stats::WebRtcStatsReport> get_stats() const;

  // Producer { producer: Producer(0x...) }
  std::string diagnostic() const;

 private:
  native::Producer producer_;
};

class Consumer {
 public:
  explicit Consumer(native::Consumer consumer) : consumer_(std::move(consumer)) {}

  native::NativeResult<std::string> id() const { return consumer_.id(); }
  std::optional<ConsumerId> get_id() const;
  std::optional<ConsumerDetails> details() const;
  std::optional<nlohmann::json> app_data() const { return consumer_.app_data(); }
  bool is_paused() const { return consumer_.is_paused(); }
  webrtc::RtpReceiverInterface* get_rtp_receiver() const { return consumer_.rtp_receiver(); }
  void pause() { consumer_.pause(); }
  void resume() { consumer_.resume(); }
  void close() { consumer_.close(); }

  // Statistics adapters (the telemetry engine's view of a consumer).
  std::optional<std::string> get_peer_id() const;
  std::optional<std::string> producer_id() const;
  std::optional<std::string> get_track_id() const;
  std::optional<std::string> get_id_string() const;
  std::optional<std::string> get_media_tag() const;
  std::optional<std::string> kind() const { return consumer_.kind(); }
  std::vector<stats::WebRtcStatsReport> get_stats() const;

 private:
  native::Consumer consumer_;
};

}  // namespace ploxa::mediasoupclient::api
