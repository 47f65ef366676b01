// The send side: a track's raw media pushed through appsrc, encoder and payloader into
// webrtcbin, the RFC 6464 audio level written into each audio packet, and key frames forced
// on request.
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "gst_util.h"
#include "ploxa/common_utils/log/log.h"
#include "rtp_sender.h"
#include "signaling_call.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

std::uint32_t random_ssrc() {
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> dist(1, 0xfffffffeU);
  return dist(rng);
}

// RFC 6464 level of one chunk: -dBov of its RMS, 127 for silence.
int dbov_level(const std::int16_t* samples, std::size_t count) {
  if (count == 0) return 127;
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  const double rms = std::sqrt(sum / static_cast<double>(count)) / 32768.0;
  if (rms <= 0) return 127;
  return std::clamp(static_cast<int>(std::lround(-20.0 * std::log10(rms))), 0, 127);
}

GstElement* add(GstBin* bin, const char* factory) {
  GstElement* e = gst::make(factory);
  if (e != nullptr) gst_bin_add(bin, e);
  return e;
}

unsigned default_bitrate(MediaKind kind) {
  return kind == MediaKind::kAudio ? 48000 : 1500000;
}

}  // namespace

RtpSenderImpl::RtpSenderImpl(MediaKind kind, std::vector<std::string> stream_ids,
                             std::shared_ptr<Thread> signaling)
    : kind_(kind),
      id_(create_random_uuid()),
      stream_ids_(std::move(stream_ids)),
      ssrc_(random_ssrc()),
      signaling_(std::move(signaling)) {}

RtpSenderImpl::~RtpSenderImpl() {
  tsan::taken_back(this);
  shutdown();
  if (gst_sender_ != nullptr) gst_object_unref(gst_sender_);
  if (GstEvent* event = pending_event_.exchange(nullptr)) gst_event_unref(event);
}

namespace {

GstWebRTCPriorityType to_gst(NetworkPriority priority) {
  switch (priority) {
    case NetworkPriority::kVeryLow:
      return GST_WEBRTC_PRIORITY_TYPE_VERY_LOW;
    case NetworkPriority::kLow:
      return GST_WEBRTC_PRIORITY_TYPE_LOW;
    case NetworkPriority::kMedium:
      return GST_WEBRTC_PRIORITY_TYPE_MEDIUM;
    case NetworkPriority::kHigh:
      return GST_WEBRTC_PRIORITY_TYPE_HIGH;
  }
  return GST_WEBRTC_PRIORITY_TYPE_LOW;
}

}  // namespace

void RtpSenderImpl::attach_gst_sender(GstWebRTCRTPSender* sender, GstPad* src) {
  if (sender == nullptr || src == nullptr || gst_sender_ != nullptr) return;
  gst_sender_ = GST_WEBRTC_RTP_SENDER(gst_object_ref(sender));
  gst_pad_add_probe(
      src, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      &RtpSenderImpl::push_pending_event, this, nullptr);
  apply_priority();
}

void RtpSenderImpl::apply_priority() {
  if (gst_sender_ == nullptr || parameters_.encodings.empty()) return;
  const GstWebRTCPriorityType priority = to_gst(parameters_.encodings[0].network_priority);
  if (priority == applied_priority_ && !priority_pending_) return;
  applied_priority_ = priority;
  gst_webrtc_rtp_sender_set_priority(gst_sender_, priority);
  // webrtcbin 1.22 marks the transport (nice_agent_set_stream_tos, the DSCP of the priority and
  // the m-line's kind) only when its pad's update event passes, which it sends once, with the
  // first caps: a later change needs the event again, and one before the mid exists waits for
  // it. The event goes out on the streaming thread before the next packet: sent from here it
  // would wait for the pad, which webrtcbin blocks until the transport is up.
  priority_pending_ = parameters_.mid.empty();
  if (priority_pending_) return;
  GstEvent* event =
      gst_event_new_custom(GST_EVENT_CUSTOM_DOWNSTREAM_STICKY,
                           gst_structure_new("GstWebRtcBinUpdateTos", "mid", G_TYPE_STRING,
                                             parameters_.mid.c_str(), nullptr));
  if (GstEvent* old = pending_event_.exchange(event)) gst_event_unref(old);
}

GstPadProbeReturn RtpSenderImpl::push_pending_event(GstPad* pad, GstPadProbeInfo* info,
                                                    gpointer self_ptr) {
  auto* self = static_cast<RtpSenderImpl*>(self_ptr);
  const tsan::HandOverOnReturn hand_over(self);
  if (GstEvent* event = self->pending_event_.exchange(nullptr)) gst_pad_push_event(pad, event);
  if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
      (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) && buffer != nullptr) {
    self->bytes_sent_.fetch_add(gst_buffer_get_size(buffer));
  } else if (GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
             (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) && list != nullptr) {
    self->bytes_sent_.fetch_add(gst_buffer_list_calculate_size(list));
  }
  return GST_PAD_PROBE_OK;
}

void RtpSenderImpl::shutdown() {
  shut_down_.store(true);
  // Detaching must happen even when the factory's threads are gone.
  if (!signaling_->Invoke([this] { replace_track(nullptr); })) replace_track(nullptr);
}

bool RtpSenderImpl::SetTrack(MediaStreamTrackInterface* track) {
  if (track != nullptr && track->media_kind() != kind_) return false;
  bool done = false;
  // One thread swaps tracks, so a sender is never left attached to two sources.
  (void)call_on_signaling(*signaling_, [&] {
    if (track != nullptr && shut_down_.load()) return;
    replace_track(track);
    done = true;
  });
  return done;
}

void RtpSenderImpl::replace_track(MediaStreamTrackInterface* track) {
  MediaStreamTrack old;
  {
    common_utils::sync::MutexLock lock(track_mutex_);
    old = std::move(track_);
    if (track != nullptr) track_ = MediaStreamTrack::retain(track);
  }
  // Detach outside our lock: the source holds its own lock while it delivers to us.
  if (old) {
    if (kind_ == MediaKind::kAudio)
      static_cast<AudioTrack*>(old.get())->RemoveSink(this);
    else
      static_cast<VideoTrack*>(old.get())->RemoveSink(this);
  }
  {
    // Between the two tracks: the next one's capture times are on a clock of its own.
    common_utils::sync::MutexLock lock(push_mutex_);
    capture_timeline_.reset();
  }
  if (track != nullptr) {
    if (kind_ == MediaKind::kAudio)
      static_cast<AudioTrack*>(track)->AddSink(this);
    else
      static_cast<VideoTrack*>(track)->AddOrUpdateSink(this);
  }
}

std::optional<MediaStreamTrack> RtpSenderImpl::track() const {
  common_utils::sync::MutexLock lock(track_mutex_);
  if (!track_) return std::nullopt;
  return track_;
}

bool RtpSenderImpl::is_muted() const {
  // One read: a SetTrack(nullptr) may come between two.
  common_utils::sync::MutexLock lock(track_mutex_);
  return track_ && !track_->enabled();
}

RtpParameters RtpSenderImpl::GetParameters() const {
  RtpParameters out;
  (void)call_on_signaling(*signaling_, [&] { out = parameters_; });
  return out;
}

Status RtpSenderImpl::SetParameters(const RtpParameters& parameters) {
  Status status = RtcError{ErrorKind::kInvalidState, "peer connection is closed"};
  (void)call_on_signaling(*signaling_, [&] { status = apply_parameters(parameters); });
  return status;
}

Status RtpSenderImpl::apply_parameters(const RtpParameters& parameters) {
  if (parameters.encodings.size() != parameters_.encodings.size()) {
    return RtcError{ErrorKind::kInvalidArgument, "the number of encodings cannot change"};
  }
  for (std::size_t i = 0; i < parameters.encodings.size(); ++i) {
    if (parameters.encodings[i].rid != parameters_.encodings[i].rid ||
        parameters.encodings[i].ssrc != parameters_.encodings[i].ssrc) {
      return RtcError{ErrorKind::kInvalidArgument, "rid and ssrc of an encoding cannot change"};
    }
  }
  for (const auto& e : parameters.encodings) {
    if (e.scale_resolution_down_by && !(*e.scale_resolution_down_by >= 1.0f)) {
      return RtcError{ErrorKind::kInvalidArgument, "scaleResolutionDownBy must be at least 1"};
    }
    if (e.max_framerate && !(*e.max_framerate >= 0.0f)) {
      return RtcError{ErrorKind::kInvalidArgument, "maxFramerate must not be negative"};
    }
  }
  parameters_.encodings = parameters.encodings;
  apply_priority();
  // Takes effect now, without renegotiation.
  if (layers_ != nullptr) {
    layers_->apply(parameters_.encodings);
  } else if (!parameters_.encodings.empty()) {
    audio_active_.store(parameters_.encodings[0].active);
    if (encoder_ != nullptr && parameters_.encodings[0].max_bitrate_bps) {
      g_object_set(encoder_, "bitrate", std::max(*parameters_.encodings[0].max_bitrate_bps, 6000U),
                   nullptr);
    }
  }
  return {};
}

void RtpSenderImpl::set_mid(std::string mid) {
  parameters_.mid = std::move(mid);
  if (priority_pending_) apply_priority();
}

namespace {

stats::CodecInput video_codec_input(const VideoCodecSetting& codec) {
  const char* mime = codec.kind == VideoCodecKind::kH264   ? "video/H264"
                     : codec.kind == VideoCodecKind::kH265 ? "video/H265"
                                                           : "video/VP8";
  return {codec.payload_type, mime, 90000, std::nullopt, ""};
}

}  // namespace

Result<GstPad*> RtpSenderImpl::build_branch(GstBin* bin, const RtcConfiguration& config,
                                            const std::vector<RtpEncodingParameters>& encodings) {
  const bool audio = kind_ == MediaKind::kAudio;
  keyframe_interval_frames_ = config.keyframe_interval_frames;
  std::vector<RtpEncodingParameters> layers;
  {
    parameters_.encodings = encodings.empty() ? std::vector<RtpEncodingParameters>(1) : encodings;
    // Audio has one encoding; video one per simulcast layer, each with its SSRC and a rid.
    if (audio || parameters_.encodings.size() == 1) parameters_.encodings.resize(1);
    for (std::size_t i = 0; i < parameters_.encodings.size(); ++i) {
      auto& e = parameters_.encodings[i];
      e.ssrc = i == 0 ? ssrc_ : random_ssrc();
      if (parameters_.encodings.size() > 1 && e.rid.empty()) e.rid = "r" + std::to_string(i);
    }
    layers = parameters_.encodings;
    if (audio) codec_ = stats::CodecInput{kOpusPayloadType, "audio/opus", 48000, 2, ""};
  }
  audio_active_.store(layers[0].active);
  appsrc_ = add(bin, "appsrc");
  if (appsrc_ == nullptr) return RtcError{ErrorKind::kInternal, "appsrc is missing"};
  // The host pushes at its own pace: past the bound the oldest media give way, so what waits
  // for a pipeline that does not take it (not yet negotiated, or slow) cannot grow. Audio is
  // stamped by its count of samples (stamp_audio), video by its capture time
  // (stamp_capture_time); appsrc stamps only what came before the branch had a clock.
  g_object_set(appsrc_, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE,
               "max-bytes", static_cast<guint64>(audio ? 64 * 1024 : 8 * 1024 * 1024), "leaky-type",
               GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
  if (audio) return build_audio(bin, layers[0]);
  // A slow encoder must not make the host's pushes pile up: keep only fresh frames.
  GstElement* queue = add(bin, "queue");
  GstElement* out_queue = add(bin, "queue");
  if (queue == nullptr || out_queue == nullptr || !gst_element_link(appsrc_, queue)) {
    return RtcError{ErrorKind::kInternal, "could not link the send branch"};
  }
  g_object_set(queue, "leaky", 2, "max-size-buffers", 2U, "max-size-time", guint64{0},
               "max-size-bytes", 0U, nullptr);
  // The encoders come when negotiation names the codec (start_video).
  layers_ = std::make_unique<VideoLayers>(mid_tag_);
  auto funnel_src = layers_->prepare(bin, queue);
  if (!funnel_src) return funnel_src.error();
  // The encoders must not wait on webrtcbin's shared send path (funnel, session, DTLS).
  GstPad* out_sink = gst_element_get_static_pad(out_queue, "sink");
  const bool linked = gst_pad_link(funnel_src.value(), out_sink) == GST_PAD_LINK_OK;
  gst_object_unref(out_sink);
  gst_object_unref(funnel_src.value());
  if (!linked) return RtcError{ErrorKind::kInternal, "could not link the send branch"};
  for (auto* e : {appsrc_, queue, out_queue}) gst_element_sync_state_with_parent(e);
  return gst_element_get_static_pad(out_queue, "src");
}

Status RtpSenderImpl::start_video(const VideoCodecSetting& codec) {
  if (layers_ == nullptr) return RtcError{ErrorKind::kInvalidState, "not a video sender"};
  VideoLayerConfig config;
  config.codec = codec;
  config.keyframe_interval_frames = keyframe_interval_frames_;
  config.top_bitrate_bps = default_bitrate(kind_);
  if (codec.kind == VideoCodecKind::kVp8 && !parameters_.encodings.empty()) {
    config.codec.temporal_layers = encoding_temporal_layers(
        parameters_.encodings[0].scalability_mode, parameters_.encodings.size());
  }
  if (auto status = layers_->start(config, parameters_.encodings); !status) return status;
  codec_ = video_codec_input(config.codec);
  return {};
}

std::optional<VideoCodecSetting> RtpSenderImpl::video_codec() const {
  if (layers_ == nullptr) return std::nullopt;
  return layers_->codec();
}

Result<GstPad*> RtpSenderImpl::build_audio(GstBin* bin, const RtpEncodingParameters& encoding) {
  const unsigned bitrate = encoding.max_bitrate_bps.value_or(default_bitrate(kind_));
  std::vector<GstElement*> chain{appsrc_, add(bin, "audioconvert"), add(bin, "audioresample")};
  encoder_ = add(bin, "opusenc");
  if (encoder_ != nullptr) g_object_set(encoder_, "bitrate", bitrate, "frame-size", 20, nullptr);
  chain.push_back(encoder_);
  GstElement* pay = add(bin, "rtpopuspay");
  chain.push_back(pay);
  // No queue before webrtcbin: appsrc's own thread already keeps the track's producer from
  // waiting, and a 20 ms packet's encode and send take a small part of 20 ms; a second
  // thread per audio sender only added a hand-over and a wake-up per packet.
  if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
    return RtcError{ErrorKind::kInternal, "a GStreamer element for sending audio is missing"};
  }
  g_object_set(pay, "pt", kOpusPayloadType, "ssrc", ssrc_, nullptr);
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return RtcError{ErrorKind::kInternal, "could not link the send branch"};
    }
  }
  GstPad* pay_src = gst_element_get_static_pad(pay, "src");
  gst_pad_add_probe(pay_src, GST_PAD_PROBE_TYPE_BUFFER, &RtpSenderImpl::write_audio_level, this,
                    nullptr);
  for (auto* e : chain) gst_element_sync_state_with_parent(e);
  return pay_src;
}

std::vector<std::uint32_t> RtpSenderImpl::ssrcs() const {
  std::vector<std::uint32_t> out;
  for (const auto& e : parameters_.encodings) out.push_back(e.ssrc.value_or(ssrc_));
  if (out.empty()) out.push_back(ssrc_);
  return out;
}

std::vector<std::string> RtpSenderImpl::rids() const {
  std::vector<std::string> out;
  if (parameters_.encodings.size() < 2) return out;
  for (const auto& e : parameters_.encodings) out.push_back(e.rid);
  return out;
}

void RtpSenderImpl::set_mid_extension(int id) {
  mid_tag_->set(id, parameters_.mid);
}

void RtpSenderImpl::set_rid_extension(int id) {
  if (layers_ != nullptr) layers_->set_rid_extension(id);
}

void RtpSenderImpl::set_frame_marking_extension(int id) {
  if (layers_ != nullptr) layers_->set_frame_marking_extension(id);
}

void RtpSenderImpl::force_key_frame() {
  if (layers_ != nullptr) layers_->force_key_frames();
}

void RtpSenderImpl::force_key_frame(std::uint32_t ssrc) {
  if (layers_ != nullptr && !layers_->force_key_frame(ssrc)) layers_->force_key_frames();
}

std::chrono::milliseconds RtpSenderImpl::key_frame_spacing(std::uint32_t ssrc) const {
  return layers_ != nullptr ? layers_->key_frame_spacing(ssrc) : std::chrono::milliseconds(0);
}

std::optional<std::chrono::steady_clock::time_point> RtpSenderImpl::key_frame_left(
    std::uint32_t ssrc) const {
  return layers_ != nullptr ? layers_->key_frame_left(ssrc) : std::nullopt;
}

std::optional<SenderDemand> RtpSenderImpl::bitrate_demand() const {
  if (layers_ == nullptr || !layers_->codec() || parameters_.encodings.empty()) return std::nullopt;
  return SenderDemand{parameters_.encodings[0].bitrate_priority, layers_->demand()};
}

double RtpSenderImpl::audio_bitrate_bps() const {
  if (kind_ != MediaKind::kAudio || !audio_active_.load() || parameters_.encodings.empty())
    return 0;
  // 50 packets a second, each with RTP, extension, SRTP, UDP and IP headers.
  constexpr double kHeaders = 50 * 8 * (12 + 12 + 10 + 8 + 20);
  return parameters_.encodings[0].max_bitrate_bps.value_or(default_bitrate(kind_)) + kHeaders;
}

void RtpSenderImpl::allocate_bitrate(const std::vector<std::uint32_t>& bps) {
  if (layers_ == nullptr) return;
  layers_->allocate(bps);
}

void RtpSenderImpl::adapt_resolution() {
  if (layers_ != nullptr) layers_->adapt_resolution();
}

stats::SenderInput RtpSenderImpl::stats_input() const {
  stats::SenderInput in;
  in.id = id_;
  in.kind = kind_;
  in.stream_ids = stream_ids_;
  if (const auto current = track()) {
    in.track_id = (*current)->id();
    in.track_ended = (*current)->ready_state() == TrackState::kEnded;
  }
  {
    in.mid = parameters_.mid;
    in.codec = codec_;
    if (layers_ == nullptr) {
      auto& e = in.encodings.emplace_back();
      e.ssrc = ssrc_;
      e.active = parameters_.encodings.empty() || parameters_.encodings[0].active;
    }
  }
  if (layers_ != nullptr) in.encodings = layers_->encoding_stats();
  if (auto a = audio_counters_.figures()) {
    in.audio_level = a->level;
    in.total_audio_energy = a->total_energy;
    in.total_samples_duration = a->total_duration;
  }
  if (auto v = video_counters_.figures(stats::VideoCounters::Clock::now())) {
    in.frames = v->frames;
    in.frames_per_second = v->frames_per_second;
    in.width = v->width;
    in.height = v->height;
  }
  return in;
}

void RtpSenderImpl::OnData(const AudioChunk& chunk) {
  if (shut_down_.load() || appsrc_ == nullptr) return;
  const std::size_t count = chunk.frames * chunk.channels;
  common_utils::sync::MutexLock lock(push_mutex_);
  if (caps_a_ != chunk.sample_rate || caps_b_ != static_cast<int>(chunk.channels)) {
    GstCaps* caps =
        gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                            G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, chunk.sample_rate,
                            "channels", G_TYPE_INT, static_cast<int>(chunk.channels), nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    gst_caps_unref(caps);
    caps_a_ = chunk.sample_rate;
    caps_b_ = static_cast<int>(chunk.channels);
    audio_origin_ = GST_CLOCK_TIME_NONE;  // a new format starts a new count
  }
  audio_counters_.on_chunk(chunk.samples, chunk.frames, chunk.channels, chunk.sample_rate);
  const bool active = audio_active_.load();
  const bool muted = is_muted();
  GstBuffer* buffer = !active ? gst_buffer_new()
                      : muted ? gst_buffer_new_allocate(nullptr, count * 2, nullptr)
                              : gst_buffer_new_memdup(chunk.samples, count * 2);
  // Counted even while inactive: its time passes as a gap, not as a lasting lag.
  stamp_audio(chunk.frames, chunk.sample_rate, buffer);
  // An inactive encoding sends nothing.
  if (!active) {
    gst_buffer_unref(buffer);
    return;
  }
  if (muted) gst_buffer_memset(buffer, 0, 0, count * 2);
  last_level_.store(muted ? 127 : dbov_level(chunk.samples, count));
  tsan::handed_over(buffer);  // its stamps, to the streaming threads behind appsrc's lock
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

void RtpSenderImpl::OnFrame(const VideoFrame& frame) {
  if (shut_down_.load() || appsrc_ == nullptr) return;
  common_utils::sync::MutexLock lock(push_mutex_);
  if (caps_a_ != frame.width() || caps_b_ != frame.height()) {
    GstCaps* caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, frame.width(),
        "height", G_TYPE_INT, frame.height(), "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    gst_caps_unref(caps);
    caps_a_ = frame.width();
    caps_b_ = frame.height();
  }
  video_counters_.on_frame(frame.width(), frame.height(), stats::VideoCounters::Clock::now());
  const std::size_t size = VideoFrame::i420_size(frame.width(), frame.height());
  const bool muted = is_muted();
  GstBuffer* buffer = nullptr;
  if (muted) {
    // A disabled track sends black frames, so the far end keeps its picture size.
    buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    const std::size_t luma = static_cast<std::size_t>(frame.width()) * frame.height();
    gst_buffer_memset(buffer, 0, 0, luma);
    gst_buffer_memset(buffer, luma, 128, size - luma);
  } else {
    buffer = gst_buffer_new_memdup(frame.data(), size);
  }
  stamp_capture_time(frame, buffer);
  tsan::handed_over(buffer);  // to the layers' gates, behind appsrc's and the queues' locks
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

GstClockTime RtpSenderImpl::running_time() const {
  GstClock* clock = gst_element_get_clock(appsrc_);
  if (clock == nullptr) return GST_CLOCK_TIME_NONE;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(appsrc_);
  if (!GST_CLOCK_TIME_IS_VALID(now) || now < base) return GST_CLOCK_TIME_NONE;
  return now - base;
}

void RtpSenderImpl::stamp_audio(std::size_t frames, int rate, GstBuffer* buffer) {
  // A host that stops pushing (a microphone gap, a paused track, a long stall) leaves the count
  // behind the clock for good: past this much it jumps forward. Its paced writer catches up at
  // most 50 ms and bursts under load came up to 180 ms apart, so a lag below this is a burst.
  constexpr GstClockTime kMaxLag = 300 * GST_MSECOND;
  // webrtcbin holds each packet until its time: a count ahead of the clock (a burst's rest
  // after the count started at its first chunk, a device faster than the clock) delays the
  // audio, without bound as a fast device drifts. Past this lead the count is pulled back.
  constexpr GstClockTime kMaxLead = 40 * GST_MSECOND;
  if (rate <= 0) return;
  const GstClockTime duration = gst_util_uint64_scale_int(frames, GST_SECOND, rate);
  const GstClockTime now = running_time();
  // The latest this chunk can start: it was whole when pushed.
  const GstClockTime latest =
      GST_CLOCK_TIME_IS_VALID(now) ? (now > duration ? now - duration : 0) : GST_CLOCK_TIME_NONE;
  if (!GST_CLOCK_TIME_IS_VALID(audio_origin_)) {
    // Without a clock yet (the branch not playing), appsrc stamps the chunk when it sends it.
    if (!GST_CLOCK_TIME_IS_VALID(latest)) return;
    audio_origin_ = std::max(latest, audio_end_);
    audio_frames_ = 0;
  }
  const GstClockTime counted =
      audio_origin_ + gst_util_uint64_scale_int(audio_frames_, GST_SECOND, rate);
  GstClockTime pts = counted;
  if (GST_CLOCK_TIME_IS_VALID(latest) && latest > pts + kMaxLag) {
    pts = latest;
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  } else if (GST_CLOCK_TIME_IS_VALID(latest) && pts > latest + kMaxLead) {
    pts = std::max(latest + kMaxLead, audio_last_pts_);  // never backwards
  }
  if (pts != counted) {
    audio_origin_ = pts;
    audio_frames_ = 0;
  }
  audio_frames_ += frames;
  audio_end_ = audio_origin_ + gst_util_uint64_scale_int(audio_frames_, GST_SECOND, rate);
  audio_last_pts_ = pts;
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = audio_end_ - pts;
}

void RtpSenderImpl::stamp_capture_time(const VideoFrame& frame, GstBuffer* buffer) {
  // Without a clock yet (the branch not playing), appsrc stamps the frame when it sends it.
  const GstClockTime now = running_time();
  if (!GST_CLOCK_TIME_IS_VALID(now)) return;
  const auto at = capture_timeline_.stamp(frame.timestamp_us(), std::chrono::nanoseconds(now));
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(at.count());
  GST_BUFFER_DTS(buffer) = GST_BUFFER_PTS(buffer);
}

GstPadProbeReturn RtpSenderImpl::write_audio_level(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                   gpointer self_ptr) {
  auto* self = static_cast<RtpSenderImpl*>(self_ptr);
  const tsan::HandOverOnReturn hand_over(self);
  const int id = self->level_ext_id_.load();
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) {
    if (id > 0 && id <= 14) {
      const std::uint8_t level = static_cast<std::uint8_t>(self->last_level_.load() & 0x7f);
      gst_rtp_buffer_add_extension_onebyte_header(&rtp, static_cast<guint8>(id), &level, 1);
    }
    self->mid_tag_->write(rtp);
    gst_rtp_buffer_unmap(&rtp);
  }
  tsan::packet_handed_over(buffer);  // to the transport-wide numbering after the queue
  return GST_PAD_PROBE_OK;
}

}  // namespace ploxa::webrtc
