// Internal classes of the GStreamer peer connection (see peer_connection.h).
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio_chunker.h"
#include "gst_util.h"
#include "keyframe_limiter.h"
#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/received_audio.h"
#include "ploxa/webrtc/thread.h"
#include "stats/media_counters.h"
#include "stats/stats_input.h"
#include "video_layers.h"

namespace ploxa::webrtc {

inline constexpr const char* kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
inline constexpr const char* kRtpStreamIdUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
inline constexpr int kOpusPayloadType = 111;

class RtpSenderImpl;

// Routes key-frame requests (upstream force-key-unit events carrying an SSRC) to the encoder
// of that SSRC, rate-limited per layer. Called on GStreamer's streaming threads; senders are
// added on the signalling thread. The key frame is asked for outside the lock.
class KeyFrameRouter : public std::enable_shared_from_this<KeyFrameRouter> {
 public:
  explicit KeyFrameRouter(std::shared_ptr<Thread> timer_thread)
      : timer_thread_(std::move(timer_thread)) {}
  void add(std::uint32_t ssrc, ScopedRefPtr<RtpSenderImpl> sender);
  // True when the SSRC is ours and the request was taken.
  bool route(std::uint32_t ssrc);
  void close();

 private:
  void fire_deferred(std::uint32_t ssrc);
  ScopedRefPtr<RtpSenderImpl> sender_of(std::uint32_t ssrc);

  const std::shared_ptr<Thread> timer_thread_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
  std::mutex mutex_;  // guards senders_ and limiter_
  std::vector<std::pair<std::uint32_t, ScopedRefPtr<RtpSenderImpl>>> senders_;
  KeyFrameLimiter limiter_;
};

class RtpSenderImpl : public RtpSenderInterface,
                      public AudioTrackSinkInterface,
                      public VideoSinkInterface {
 public:
  // Parameters belong to the signalling thread: GetParameters and SetParameters run there.
  RtpSenderImpl(MediaKind kind, std::vector<std::string> stream_ids,
                std::shared_ptr<Thread> signaling);
  ~RtpSenderImpl() override;

  bool SetTrack(MediaStreamTrackInterface* track) override;
  std::optional<MediaStreamTrack> track() const override;
  MediaKind media_type() const override { return kind_; }
  std::string id() const override { return id_; }
  std::vector<std::string> stream_ids() const override { return stream_ids_; }
  RtpParameters GetParameters() const override;
  Status SetParameters(const RtpParameters& parameters) override;

  // The signalling thread's halves of GetParameters and SetParameters.
  const RtpParameters& parameters() const { return parameters_; }
  Status apply_parameters(const RtpParameters& parameters);

  // Builds appsrc, encoders and payloaders in the pipeline (one per encoding for video);
  // answers the src pad for webrtcbin.
  // Video: the encoders are built when negotiation names the codec (`start_video`).
  Result<GstPad*> build_branch(GstBin* pipeline, const RtcConfiguration& config,
                               const std::vector<RtpEncodingParameters>& encodings);
  std::uint32_t ssrc() const { return ssrc_; }
  // Builds the video encoders for the negotiated codec, with the scalability mode of the first
  // encoding; the same codec again does nothing. Signalling thread.
  Status start_video(const VideoCodecSetting& codec);
  std::optional<VideoCodecSetting> video_codec() const;
  // Every SSRC we send, one per encoding, and the encodings' rids (none without simulcast).
  std::vector<std::uint32_t> ssrcs() const;
  std::vector<std::string> rids() const;
  void set_mid(std::string mid);
  void set_audio_level_extension(int id) { level_ext_id_.store(id); }
  void set_rid_extension(int id);
  void force_key_frame();
  // A key frame on the encoding of the SSRC only.
  void force_key_frame(std::uint32_t ssrc);
  stats::SenderInput stats_input() const;
  // Detaches the track; nothing is pushed afterwards.
  void shutdown();

  void OnData(const AudioChunk& chunk) override;
  void OnFrame(const VideoFrame& frame) override;

 private:
  static GstPadProbeReturn write_audio_level(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void replace_track(MediaStreamTrackInterface* track);
  // The track is disabled (its media goes out as silence or black frames).
  bool is_muted() const;
  Result<GstPad*> build_audio(GstBin* bin, const RtpEncodingParameters& encoding);

  const MediaKind kind_;
  const std::string id_;
  const std::vector<std::string> stream_ids_;
  const std::uint32_t ssrc_;
  const std::shared_ptr<Thread> signaling_;
  // Hands the track over to the thread delivering its media (OnData, OnFrame).
  mutable std::mutex track_mutex_;  // guards track_
  MediaStreamTrack track_;
  RtpParameters parameters_;             // signalling thread
  GstElement* appsrc_ = nullptr;         // owned by the pipeline
  GstElement* encoder_ = nullptr;        // audio only; owned by the pipeline
  std::unique_ptr<VideoLayers> layers_;  // video only
  unsigned keyframe_interval_frames_ = 3000;
  std::optional<stats::CodecInput> codec_;
  std::atomic<bool> audio_active_{true};
  stats::AudioCounters audio_counters_;
  stats::VideoCounters video_counters_;
  // Serialises pushes from an old and a new track's sources during a swap, and guards the
  // caps below. appsrc only queues what it is given: nothing of ours runs under it.
  std::mutex push_mutex_;
  int caps_a_ = 0;  // audio rate or video width of the current caps
  int caps_b_ = 0;  // audio channels or video height
  std::atomic<bool> shut_down_{false};
  std::atomic<int> level_ext_id_{0};
  std::atomic<int> last_level_{127};
};

class RtpReceiverImpl : public RtpReceiverInterface {
 public:
  RtpReceiverImpl(MediaKind kind, std::string track_id, const RtcConfiguration& config,
                  std::shared_ptr<ReceivedAudioTap> received_audio = nullptr);
  ~RtpReceiverImpl() override;

  MediaStreamTrack track() const override;
  MediaKind media_type() const override { return kind_; }
  std::vector<RtpSource> GetSources() const override;
  // A new track for what arrives from now on (a reused m-line's new mid); the old one ends.
  void renew_track(std::string track_id);

  // Builds depayloader, decoder and appsink behind webrtcbin's new src pad.
  Status attach(GstBin* pipeline, GstPad* src_pad, int audio_level_ext_id);
  void shutdown() { shut_down_.store(true); }
  stats::ReceiverInput stats_input() const;

 private:
  static GstFlowReturn on_sample(GstElement* sink, gpointer self);
  static GstPadProbeReturn read_audio_level(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void deliver_audio(const std::int16_t* samples, std::size_t frames);

  MediaKind kind_;
  mutable std::mutex track_mutex_;  // guards track_ and the two sources
  MediaStreamTrack track_;
  ScopedRefPtr<PloxaAudioSource> audio_source_;
  ScopedRefPtr<PloxaVideoSource> video_source_;
  int out_rate_;
  int out_channels_;
  std::atomic<bool> shut_down_{false};
  std::atomic<int> level_ext_id_{0};
  std::atomic<std::uint32_t> last_ssrc_{0};
  std::atomic<int> last_level_{-1};
  std::atomic<std::int64_t> last_level_ms_{0};
  AudioChunker chunker_;            // the appsink's streaming thread only
  mutable std::mutex codec_mutex_;  // guards codec_
  std::optional<stats::CodecInput> codec_;
  stats::AudioCounters audio_counters_;
  stats::VideoCounters video_counters_;
  std::shared_ptr<ReceivedAudioTap> received_audio_;  // set at construction; may be null
};

class RtpTransceiverImpl : public RtpTransceiverInterface {
 public:
  RtpTransceiverImpl(GstWebRTCRTPTransceiver* transceiver, MediaKind kind,
                     ScopedRefPtr<RtpSenderImpl> sender, ScopedRefPtr<RtpReceiverImpl> receiver);
  ~RtpTransceiverImpl() override;

  std::optional<std::string> mid() const override;
  MediaKind media_type() const override { return kind_; }
  RtpTransceiverDirection direction() const override;
  std::optional<RtpTransceiverDirection> current_direction() const override;
  Status SetDirectionWithError(RtpTransceiverDirection direction) override;
  ScopedRefPtr<RtpSenderInterface> sender() const override { return sender_; }
  ScopedRefPtr<RtpReceiverInterface> receiver() const override { return receiver_; }
  bool stopped() const override { return stopped_.load(); }

  GstWebRTCRTPTransceiver* gst() const { return transceiver_; }
  RtpSenderImpl* sender_impl() const { return sender_.get(); }
  RtpReceiverImpl* receiver_impl() const { return receiver_.get(); }
  void mark_stopped() { stopped_.store(true); }
  // A sending slot whose track was removed; a new sender of its kind may take it over.
  void set_released(bool released) { released_.store(released); }
  bool released() const { return released_.load(); }
  // The mid last seen in a description; true when it differs from the one seen before.
  bool note_mid(const std::string& mid) {
    std::lock_guard lock(mid_mutex_);
    const bool changed = !noted_mid_.empty() && noted_mid_ != mid;
    noted_mid_ = mid;
    return changed;
  }
  // The mid of a local offer webrtcbin has not taken yet.
  void set_pending_mid(std::string mid) {
    std::lock_guard lock(mid_mutex_);
    pending_mid_ = std::move(mid);
  }

 private:
  GstWebRTCRTPTransceiver* transceiver_;  // one reference
  MediaKind kind_;
  ScopedRefPtr<RtpSenderImpl> sender_;
  ScopedRefPtr<RtpReceiverImpl> receiver_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> released_{false};
  mutable std::mutex mid_mutex_;  // guards pending_mid_, noted_mid_
  std::optional<std::string> pending_mid_;
  std::string noted_mid_;
};

GstWebRTCRTPTransceiverDirection to_gst(RtpTransceiverDirection direction);
std::optional<RtpTransceiverDirection> from_gst(GstWebRTCRTPTransceiverDirection direction);
// A transceiver's codec preferences: opus, or the video codecs we can send (or receive).
GstCaps* codec_caps(MediaKind kind, bool sending);

}  // namespace ploxa::webrtc
