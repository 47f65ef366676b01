// Sending local tracks: one producer of the media client library per media tag ("cam-audio",
// "cam-video", "screen-audio", "screen-video" or a custom track's name), kept in line with
// what the call manager asks for.
//
// Three actions on the manager's queue (manager.h), posted by the call manager with their
// failures only logged:
// - `MediasoupManagerActionSendTrack` publishes a track: the first time for a tag it creates
//   the send transport if there is none and a producer on it (blocking the queue while the
//   SFU registers it, send_transport.h); later it replaces the producer's track and brings
//   its encodings, spatial layer and paused state in line.
// - `MediasoupManagerActionPauseProducer` pauses a producer locally and on the SFU.
// - `MediasoupManagerActionCloseProducer` closes a producer the SFU reported closed.
// Producers of a send transport that is replaced are closed at the SFU (`forget_producers`).
// A producer that is to start paused is created paused on the SFU too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/publishing/video.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/mediasoupclient/session_api/producer.h"
#include "ploxa/rtp/layer.h"
#include "ploxa/soup/media/manager.h"

namespace ploxa::soup::media {

enum class PreferredVideoCodec : std::uint8_t { Vp8, H264, H265 };

PreferredVideoCodec preferred_video_codec(api_settings::CodecName codec);
// "Vp8", "H264", "H265".
std::string_view diagnostic_name(PreferredVideoCodec codec);
// "video/VP8", "video/H264", "video/H265".
std::string mime_type(PreferredVideoCodec codec);
// The first of the device's codecs whose MIME type is exactly the codec's.
std::optional<mediasoupclient::RtpCodecCapability> preferred_codec_capability(
    const mediasoupclient::RtpCapabilities& device, PreferredVideoCodec codec);
// {"mediaTag": tag or null, "ignoreAudioLevel": flag, false when absent}.
nlohmann::json producer_app_data(const core_types::MediaTag& tag,
                                 std::optional<bool> ignore_audio_level);

struct MediasoupManagerActionSendTrack {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionSendTrack";

  core_types::MediaTag media_tag;
  std::optional<webrtc::MediaStreamTrack> track;
  std::vector<mediasoupclient::RtpEncodingParameters> encodings;
  mc::ProducerCodecOptions codec_options;
  std::optional<mediasoupclient::Layer> max_spatial_layer;
  bool paused = false;
  std::optional<bool> ignore_audio_level;
  std::optional<PreferredVideoCodec> preferred_codec;

  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

struct MediasoupManagerActionPauseProducer {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionPauseProducer";

  core_types::MediaTag media_tag;
  bool stop_track = false;

  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// The SFU closed the producer: it is closed here and forgotten, and the SFU is not told.
struct MediasoupManagerActionCloseProducer {
  using Success = void;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionCloseProducer";

  std::string producer_id;

  boost::asio::awaitable<ManagerResult<void>> run(MediasoupManagerState& state,
                                                  ManagerQueuePtr queue) &&;
};

// The RTP bytes each producer that should be sending has handed to its transport so far: a
// producer that is not paused, whose track is live and enabled, on a send transport that is
// connected. Empty while the transport is not connected.
using SentBytes = std::unordered_map<core_types::MediaTag, std::uint64_t>;
struct MediasoupManagerActionSentBytes {
  using Success = SentBytes;
  using Error = MediasoupManagerError;
  static constexpr std::string_view kName = "MediasoupManagerActionSentBytes";

  boost::asio::awaitable<ManagerResult<SentBytes>> run(MediasoupManagerState& state,
                                                       ManagerQueuePtr queue) &&;
};

// Pause or resume the producer of `tag` locally, then on the SFU ("pause-producer",
// "resume-producer"); the local change stays whatever the SFU answers. No producer for the
// tag: success, nothing done.
boost::asio::awaitable<ManagerResult<void>> pause_producer(MediasoupManagerState& state,
                                                           const core_types::MediaTag& tag,
                                                           bool stop_track);
boost::asio::awaitable<ManagerResult<void>> resume_producer(MediasoupManagerState& state,
                                                            const core_types::MediaTag& tag);

// Forgets every producer, the send transport they are on being replaced, and has the SFU close
// each ("close-producer"; the answer is only logged). Left open there, a track would keep a
// producer that carries nothing beside the one made on the new transport, and a receiver that
// consumed the old one would get nothing.
boost::asio::awaitable<void> forget_producers(MediasoupManagerState& state);

// Creates a producer on the current send transport; `paused` tells the SFU to create it
// paused. Holds the slot's read lock for the whole produce.
boost::asio::awaitable<ManagerResult<mc::Producer>> produce(MediasoupManagerState& state,
                                                            mc::ProducerOptions options,
                                                            bool paused);

}  // namespace ploxa::soup::media
