// The receive side of a transceiver: a webrtcbin stream through depayloader, decoder and
// appsink into the receiver's track (see rtp_receiver.cpp).
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_chunker.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "ploxa/webrtc/peer_connection.h"
#include "ploxa/webrtc/received_audio.h"
#include "stats/decode_counters.h"
#include "stats/media_counters.h"
#include "stats/qp_reader.h"
#include "stats/stats_input.h"

namespace ploxa::webrtc {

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
  // Asks the sender for a key frame of the stream last attached (video only).
  void request_key_frame();

 private:
  static GstFlowReturn on_sample(GstElement* sink, gpointer self);
  static GstPadProbeReturn read_audio_level(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  // Time the video decoder: each frame as it enters and as it leaves.
  static GstPadProbeReturn frame_to_decoder(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  static GstPadProbeReturn frame_decoded(GstPad* pad, GstPadProbeInfo* info, gpointer self);
  void deliver_audio(const std::int16_t* samples, std::size_t frames);
  // Tells the track that media arrives (the stream's streaming thread).
  void note_media(std::int64_t now_ms);
  static constexpr std::int64_t kMediaNoteMs = 200;

  // What one attached branch's probes keep on its own streaming threads. A receiver given a
  // new stream (a reused m-line) gets a new branch while the old one's probes may still run,
  // so a branch stays until the receiver goes.
  struct Branch {
    RtpReceiverImpl* receiver;
    // The decoder's input streaming thread only; null for audio.
    std::unique_ptr<stats::QpReader> qp_reader;
    // The stream's streaming thread (webrtcbin's src pad) only, as next_seq.
    std::uint32_t seq_ssrc = 0;
    int next_seq = -1;
    void count_losses(std::uint32_t ssrc, std::uint16_t seq);
  };

  MediaKind kind_;
  mutable common_utils::sync::Mutex track_mutex_;
  MediaStreamTrack track_ PLOXA_GUARDED_BY(track_mutex_);
  ScopedRefPtr<PloxaAudioSource> audio_source_ PLOXA_GUARDED_BY(track_mutex_);
  ScopedRefPtr<PloxaVideoSource> video_source_ PLOXA_GUARDED_BY(track_mutex_);
  int out_rate_;
  int out_channels_;
  std::atomic<bool> shut_down_{false};
  std::atomic<int> level_ext_id_{0};
  std::atomic<std::uint32_t> last_ssrc_{0};
  std::atomic<int> last_level_{-1};
  std::atomic<std::int64_t> last_level_ms_{0};
  std::atomic<std::int64_t> last_media_noted_ms_{0};
  // Packets that never left the jitter buffer (lost and not repaired), from the gaps in the
  // sequence numbers it hands on (each branch's own); webrtcbin's own count is the first
  // stream's of the bundle.
  std::atomic<std::uint64_t> packets_lost_{0};
  // Every packet the jitter buffer hands on, and its payload bytes: the inbound record's own
  // counts, for when webrtcbin drops the stream from its statistics.
  std::atomic<std::uint64_t> packets_received_{0};
  std::atomic<std::uint64_t> bytes_received_{0};
  std::shared_ptr<stats::InboundCarry> inbound_carry_ = std::make_shared<stats::InboundCarry>();
  AudioChunker chunker_;  // the appsink's streaming thread only
  mutable common_utils::sync::Mutex codec_mutex_;
  std::optional<stats::CodecInput> codec_ PLOXA_GUARDED_BY(codec_mutex_);
  stats::AudioCounters audio_counters_;
  stats::VideoCounters video_counters_;
  stats::DecodeCounters decode_counters_;
  // Appended by attach, never removed: the probes hold raw pointers to them.
  common_utils::sync::Mutex branches_mutex_;
  std::vector<std::unique_ptr<Branch>> branches_ PLOXA_GUARDED_BY(branches_mutex_);
  std::shared_ptr<ReceivedAudioTap> received_audio_;  // set at construction; may be null
  // webrtcbin's pad of the stream last attached, not kept alive by us.
  GWeakRef stream_pad_;
  // Filled by the playout (audio only).
  std::shared_ptr<PlayoutCounters> playout_counters_ = std::make_shared<PlayoutCounters>();
};

// Sets each received stream's jitter buffer up for its own kind, whatever else the bundle
// carries: video asks for retransmissions and waits the time for them to come; audio asks
// for none and keeps the peer connection's short latency; both wait as long as the delay
// variation of their packets needs (jitter_buffers.cpp).
void keep_video_for_retransmissions(GstElement* webrtc);

}  // namespace ploxa::webrtc
