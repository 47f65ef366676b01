// The send side of a transceiver: a track's media through appsrc, encoders and payloaders
// into webrtcbin (see rtp_sender.cpp).
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_timeline.h"
#include "mid_tag.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/thread.h"
#include "stats/media_counters.h"
#include "stats/stats_input.h"
#include "video_layers.h"

namespace ploxa::webrtc {

inline constexpr const char* kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
inline constexpr const char* kRtpStreamIdUri = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
inline constexpr const char* kRepairedRtpStreamIdUri =
    "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
inline constexpr int kOpusPayloadType = 111;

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
  void set_frame_marking_extension(int id);
  // webrtcbin's sender of this sender's transceiver, whose priority sets the DSCP marking of
  // what the transport sends; takes a reference. The first encoding's `network_priority`
  // applies now and on every SetParameters. Signalling thread.
  // `src` is the pad of ours that feeds webrtcbin.
  void attach_gst_sender(GstWebRTCRTPSender* sender, GstPad* src);
  // The negotiated id of the MID extension (0 writes none), for the mid set last.
  void set_mid_extension(int id);
  void force_key_frame();
  // A key frame on the encoding of the SSRC only.
  void force_key_frame(std::uint32_t ssrc);
  // The least time between key frames the encoding of the SSRC can afford at its rate.
  std::chrono::milliseconds key_frame_spacing(std::uint32_t ssrc) const;
  // When the last key frame of the encoding of the SSRC was out whole, if it sent one.
  std::optional<std::chrono::steady_clock::time_point> key_frame_left(std::uint32_t ssrc) const;
  // What a video sender asks of the uplink: its layers, weighed by the first encoding's
  // `bitrate_priority`; nothing for audio or before the codec is negotiated. Signalling thread.
  std::optional<SenderDemand> bitrate_demand() const;
  // What an audio sender takes of the uplink (its encoder's rate and the packets' headers);
  // 0 for video and while its encoding is inactive.
  double audio_bitrate_bps() const;
  // Each layer's rate from the bitrate allocation (see VideoLayers::allocate).
  void allocate_bitrate(const std::vector<std::uint32_t>& bps);
  // Steps the layers' picture sizes for their frame rates; every allocation period.
  void adapt_resolution();
  stats::SenderInput stats_input() const;
  std::optional<std::uint64_t> bytes_sent() const override { return bytes_sent_.load(); }
  // Detaches the track; nothing is pushed afterwards.
  void shutdown();

  void OnData(const AudioChunk& chunk) override;
  void OnFrame(const VideoFrame& frame) override;

 private:
  static GstPadProbeReturn write_audio_level(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void replace_track(MediaStreamTrackInterface* track) PLOXA_EXCLUDES(track_mutex_);
  // The track is disabled (its media goes out as silence or black frames).
  bool is_muted() const PLOXA_EXCLUDES(track_mutex_);
  Result<GstPad*> build_audio(GstBin* bin, const RtpEncodingParameters& encoding);
  // Stamps a video buffer with its frame's capture time on the pipeline's running time.
  void stamp_capture_time(const VideoFrame& frame, GstBuffer* buffer) PLOXA_REQUIRES(push_mutex_);
  // Stamps an audio buffer of `frames` by the samples counted since the first chunk.
  void stamp_audio(std::size_t frames, int rate, GstBuffer* buffer) PLOXA_REQUIRES(push_mutex_);
  // The pipeline's running time now; none before the branch has a clock.
  GstClockTime running_time() const;
  void apply_priority();
  static GstPadProbeReturn push_pending_event(GstPad* pad, GstPadProbeInfo* info, gpointer self);

  const MediaKind kind_;
  const std::string id_;
  const std::vector<std::string> stream_ids_;
  const std::uint32_t ssrc_;
  const std::shared_ptr<Thread> signaling_;
  // Hands the track over to the thread delivering its media (OnData, OnFrame).
  mutable common_utils::sync::Mutex track_mutex_;
  MediaStreamTrack track_ PLOXA_GUARDED_BY(track_mutex_);
  RtpParameters parameters_;                  // signalling thread
  GstElement* appsrc_ = nullptr;              // owned by the pipeline
  GstElement* encoder_ = nullptr;             // audio only; owned by the pipeline
  std::unique_ptr<VideoLayers> layers_;       // video only
  GstWebRTCRTPSender* gst_sender_ = nullptr;  // one reference; signalling thread
  GstWebRTCPriorityType applied_priority_ = GST_WEBRTC_PRIORITY_TYPE_LOW;  // webrtcbin's default
  bool priority_pending_ = false;  // set before the mid was known; signalling thread
  // webrtcbin's update event, for the streaming thread to send before the next packet.
  std::atomic<GstEvent*> pending_event_{nullptr};
  unsigned keyframe_interval_frames_ = 3000;
  std::optional<stats::CodecInput> codec_;
  std::atomic<bool> audio_active_{true};
  stats::AudioCounters audio_counters_;
  stats::VideoCounters video_counters_;
  // Serialises pushes from an old and a new track's sources during a swap, and guards the
  // caps and the capture timeline below. appsrc only queues what it is given: nothing of ours
  // runs under it.
  common_utils::sync::Mutex push_mutex_;
  int caps_a_ PLOXA_GUARDED_BY(push_mutex_) = 0;  // audio rate or video width of the current caps
  int caps_b_ PLOXA_GUARDED_BY(push_mutex_) = 0;  // audio channels or video height
  CaptureTimeline capture_timeline_ PLOXA_GUARDED_BY(push_mutex_);
  // Audio's timeline: the running time its count started at, the frames counted since, and
  // where the last stamped chunk started and ended.
  GstClockTime audio_origin_ PLOXA_GUARDED_BY(push_mutex_) = GST_CLOCK_TIME_NONE;
  std::uint64_t audio_frames_ PLOXA_GUARDED_BY(push_mutex_) = 0;
  GstClockTime audio_last_pts_ PLOXA_GUARDED_BY(push_mutex_) = 0;
  GstClockTime audio_end_ PLOXA_GUARDED_BY(push_mutex_) = 0;
  std::atomic<bool> shut_down_{false};
  std::atomic<int> level_ext_id_{0};
  // Shared with the video layers' probes, which may outlive this sender.
  std::shared_ptr<MidTag> mid_tag_ = std::make_shared<MidTag>();
  std::atomic<int> last_level_{127};
  // What left for the transport (RTP packets, headers included); the streaming thread adds.
  std::atomic<std::uint64_t> bytes_sent_{0};
};

}  // namespace ploxa::webrtc
