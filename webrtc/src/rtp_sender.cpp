// The send side: a track's raw media pushed through appsrc, encoder and payloader into
// webrtcbin, the RFC 6464 audio level written into each audio packet, and key frames forced
// on request.
#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "pc_impl.h"
#include "ploxa/common_utils/log/log.h"

namespace ploxa::webrtc {
namespace {

// The range leaves out 0 and 0xffffffff. Each thread has its own generator, because std::mt19937
// must not be shared between threads without a lock.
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
  // Dividing by 32768 makes full scale 1.0. If every sample is 16384, the RMS is 0.5,
  // 20*log10(0.5) is about -6.02, and the level is 6.
  const double rms = std::sqrt(sum / static_cast<double>(count)) / 32768.0;
  // The logarithm of 0 is minus infinity, which could not be rounded to an int.
  if (rms <= 0) return 127;
  return std::clamp(static_cast<int>(std::lround(-20.0 * std::log10(rms))), 0, 127);
}

// Returns null when the element cannot be made, so build_branch can collect the results and test
// them together. The bin owns what was added; the returned pointer is only borrowed.
GstElement* add(GstBin* bin, const char* factory) {
  GstElement* e = gst::make(factory);
  if (e != nullptr) gst_bin_add(bin, e);
  return e;
}

// In bits per second, for an encoding that sets no maximum.
unsigned default_bitrate(MediaKind kind) {
  return kind == MediaKind::kAudio ? 48000 : 1500000;
}

}  // namespace

RtpSenderImpl::RtpSenderImpl(MediaKind kind, std::vector<std::string> stream_ids)
    : kind_(kind),
      id_(create_random_uuid()),
      stream_ids_(std::move(stream_ids)),
      ssrc_(random_ssrc()) {}

RtpSenderImpl::~RtpSenderImpl() {
  shutdown();
}

void RtpSenderImpl::shutdown() {
  // Raised before the track is detached, so OnData and OnFrame stop pushing and SetTrack refuses a
  // new track. A second call, such as the one from the destructor, finds no track left to detach.
  shut_down_.store(true);
  SetTrack(nullptr);
}

bool RtpSenderImpl::SetTrack(MediaStreamTrackInterface* track) {
  // A track of the wrong kind is refused before anything changes, so the current one stays
  // attached. Null is accepted even after shutdown, because shutdown itself detaches that way.
  if (track != nullptr && track->media_kind() != kind_) return false;
  if (track != nullptr && shut_down_.load()) return false;
  MediaStreamTrack old;
  {
    std::lock_guard lock(mutex_);
    // old holds the outgoing track until RemoveSink has run. With a null argument nothing is
    // assigned afterwards, so track_ counts as empty only because a moved-from handle is.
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
  // The new track is attached only after the old one is detached, so that two sources do not feed
  // the same appsrc.
  if (track != nullptr) {
    if (kind_ == MediaKind::kAudio)
      static_cast<AudioTrack*>(track)->AddSink(this);
    else
      static_cast<VideoTrack*>(track)->AddOrUpdateSink(this);
  }
  return true;
}

std::optional<MediaStreamTrack> RtpSenderImpl::track() const {
  std::lock_guard lock(mutex_);
  if (!track_) return std::nullopt;
  return track_;
}

RtpParameters RtpSenderImpl::GetParameters() const {
  std::lock_guard lock(mutex_);
  return parameters_;
}

Status RtpSenderImpl::SetParameters(const RtpParameters& parameters) {
  std::lock_guard lock(mutex_);
  // Both checks come before the assignment, so a rejected call leaves the parameters and the
  // encoder as they were.
  if (parameters.encodings.size() != parameters_.encodings.size()) {
    return RtcError{ErrorKind::kInvalidArgument, "the number of encodings cannot change"};
  }
  for (std::size_t i = 0; i < parameters.encodings.size(); ++i) {
    if (parameters.encodings[i].rid != parameters_.encodings[i].rid ||
        parameters.encodings[i].ssrc != parameters_.encodings[i].ssrc) {
      return RtcError{ErrorKind::kInvalidArgument, "rid and ssrc of an encoding cannot change"};
    }
  }
  // Only the encodings are taken over; a changed mid or other field in the argument is ignored.
  parameters_.encodings = parameters.encodings;
  // Applies the limit to a running encoder; without a limit its rate stays as it is. Opus and VP8
  // take bits per second. x264enc, recognised by having no "target-bitrate" property, takes
  // kilobits: 1500000 becomes 1500, and 20000 becomes 20 and is raised to 30.
  if (encoder_ != nullptr && !parameters_.encodings.empty() &&
      parameters_.encodings[0].max_bitrate_bps) {
    const unsigned bps = *parameters_.encodings[0].max_bitrate_bps;
    if (kind_ == MediaKind::kAudio)
      g_object_set(encoder_, "bitrate", std::max(bps, 6000U), nullptr);
    else if (g_object_class_find_property(G_OBJECT_GET_CLASS(encoder_), "target-bitrate") !=
             nullptr)
      g_object_set(encoder_, "target-bitrate", std::max(bps, 30000U), nullptr);
    else
      g_object_set(encoder_, "bitrate", std::max(bps / 1000, 30U), nullptr);
  }
  return ok_status();
}

void RtpSenderImpl::set_mid(std::string mid) {
  std::lock_guard lock(mutex_);
  parameters_.mid = std::move(mid);
}

// Raw media enters at appsrc, is encoded and packed into RTP, and leaves through a last queue. On
// success the caller gets that queue's src pad with a reference it must release.
Result<GstPad*> RtpSenderImpl::build_branch(GstBin* bin, const RtcConfiguration& config,
                                            const std::vector<RtpEncodingParameters>& encodings) {
  const bool audio = kind_ == MediaKind::kAudio;
  const bool h264 = !audio && config.video_codec == "H264";
  {
    std::lock_guard lock(mutex_);
    parameters_.encodings = encodings.empty() ? std::vector<RtpEncodingParameters>(1) : encodings;
    parameters_.encodings.resize(1);  // one layer per sender; simulcast is not built yet
    parameters_.encodings[0].ssrc = ssrc_;
  }
  const unsigned bitrate = encodings.empty() || !encodings[0].max_bitrate_bps
                               ? default_bitrate(kind_)
                               : *encodings[0].max_bitrate_bps;
  std::vector<GstElement*> chain;
  appsrc_ = add(bin, "appsrc");
  chain.push_back(appsrc_);
  // OnData and OnFrame set no timestamps, so appsrc stamps buffers as they arrive. For 48 kHz
  // stereo, 64 KiB is about 341 ms of sound. The byte limit is cast to guint64 because a variadic
  // call does not convert arguments to the property's type.
  g_object_set(appsrc_, "format", GST_FORMAT_TIME, "is-live", TRUE, "do-timestamp", TRUE,
               "max-bytes", static_cast<guint64>(audio ? 64 * 1024 : 8 * 1024 * 1024), nullptr);
  if (audio) {
    // The host may deliver sample rates that Opus does not accept, so the sound is converted
    // before it is encoded.
    chain.push_back(add(bin, "audioconvert"));
    chain.push_back(add(bin, "audioresample"));
    encoder_ = add(bin, "opusenc");
    if (encoder_ != nullptr) g_object_set(encoder_, "bitrate", bitrate, "frame-size", 20, nullptr);
  } else {
    // A slow encoder must not make the host's pushes pile up: keep only fresh frames.
    GstElement* queue = add(bin, "queue");
    // Leaky mode 2 drops the oldest buffer when the queue is full. The zeros switch off the time
    // and byte limits, leaving the count of two frames as the only bound.
    if (queue != nullptr)
      g_object_set(queue, "leaky", 2, "max-size-buffers", 2U, "max-size-time", guint64{0},
                   "max-size-bytes", 0U, nullptr);
    chain.push_back(queue);
    if (h264) {
      encoder_ = add(bin, "x264enc");
      if (encoder_ != nullptr) {
        gst_util_set_object_arg(G_OBJECT(encoder_), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(encoder_), "speed-preset", "ultrafast");
        // Sliced threads split frames into slices the software decoder rejects after RTP.
        g_object_set(encoder_, "sliced-threads", FALSE, nullptr);
        // x264enc counts in kilobits, hence the division; vp8enc below takes bits per second.
        g_object_set(encoder_, "bitrate", bitrate / 1000, "key-int-max",
                     config.keyframe_interval_frames, nullptr);
      }
    } else {
      encoder_ = add(bin, "vp8enc");
      if (encoder_ != nullptr) {
        // A deadline of 1 asks for the fastest encoding, and no lag means frames are not held back
        // for lookahead. The deadline is a 64-bit property, so it must be passed as gint64.
        g_object_set(encoder_, "deadline", gint64{1}, "cpu-used", 8, "lag-in-frames", 0,
                     "target-bitrate", bitrate, "keyframe-max-dist",
                     config.keyframe_interval_frames, "error-resilient", 1, nullptr);
        gst_util_set_object_arg(G_OBJECT(encoder_), "end-usage", "cbr");
      }
    }
  }
  chain.push_back(encoder_);
  if (h264) {
    GstElement* caps = add(bin, "capsfilter");
    if (caps != nullptr) {
      // Pins the profile and the stream layout, which negotiation between encoder and payloader
      // could otherwise settle differently.
      GstCaps* c = gst_caps_from_string(
          "video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au");
      g_object_set(caps, "caps", c, nullptr);
      gst_caps_unref(c);
    }
    chain.push_back(caps);
  }
  GstElement* pay = add(bin, audio ? "rtpopuspay" : (h264 ? "rtph264pay" : "rtpvp8pay"));
  chain.push_back(pay);
  // One test covers every element collected so far, and it must come before the payloader is
  // configured or anything is linked.
  if (std::find(chain.begin(), chain.end(), nullptr) != chain.end()) {
    return RtcError{ErrorKind::kInternal,
                    fmt::format("a GStreamer element for sending {} is missing", to_string(kind_))};
  }
  // The payloader stamps the same ssrc that parameters_ reports, so packets and signalling name
  // the same stream.
  g_object_set(pay, "pt", audio ? kOpusPayloadType : (h264 ? kH264PayloadType : kVp8PayloadType),
               "ssrc", ssrc_, nullptr);
  // Sends the SPS and PPS with every IDR frame, so a receiver that joins late can start decoding
  // at the next key frame.
  if (h264) g_object_set(pay, "config-interval", -1, nullptr);
  if (!audio && !h264) gst_util_set_object_arg(G_OBJECT(pay), "picture-id-mode", "15-bit");
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return RtcError{ErrorKind::kInternal, "could not link the send branch"};
    }
  }
  GstPad* pay_src = gst_element_get_static_pad(pay, "src");
  if (audio) {
    // Placed behind the payloader because only there do RTP packets exist to take the header
    // extension. The probe keeps a bare pointer to this sender, which must therefore outlive the
    // data flow through the pad.
    gst_pad_add_probe(pay_src, GST_PAD_PROBE_TYPE_BUFFER, &RtpSenderImpl::write_audio_level, this,
                      nullptr);
  }
  gst_object_unref(pay_src);
  // The encoder must not wait on webrtcbin's shared send path (funnel, session, DTLS).
  GstElement* out_queue = add(bin, "queue");
  if (out_queue == nullptr || !gst_element_link(pay, out_queue)) {
    return RtcError{ErrorKind::kInternal, "could not link the send branch"};
  }
  chain.push_back(out_queue);
  GstPad* src = gst_element_get_static_pad(out_queue, "src");
  // Elements added to a bin that is already running do not take over its state by themselves;
  // without this they would pass no data.
  for (auto* e : chain) gst_element_sync_state_with_parent(e);
  return src;
}

void RtpSenderImpl::force_key_frame() {
  // Does nothing for audio or before build_branch has created the encoder.
  if (encoder_ == nullptr || kind_ != MediaKind::kVideo) return;
  GstPad* src = gst_element_get_static_pad(encoder_, "src");
  // The event goes in at the encoder's src pad, as if it came from downstream. GST_CLOCK_TIME_NONE
  // asks for the key frame as soon as possible, and TRUE asks for all headers with it. The call
  // takes ownership of the event.
  gst_pad_send_event(src,
                     gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(src);
}

void RtpSenderImpl::OnData(const AudioChunk& chunk) {
  if (shut_down_.load() || appsrc_ == nullptr) return;
  // Counts samples over all channels: 480 frames of stereo are 960 samples, or 1920 bytes at two
  // bytes each.
  const std::size_t count = chunk.frames * chunk.channels;
  // Keeps a caps change and the push after it together, so a buffer cannot slip in under another
  // format. It has to be a different mutex from mutex_, which track() locks further down.
  std::lock_guard lock(push_mutex_);
  // Caps are set only when the format changes. The two fields hold rate and channels here but
  // width and height in OnFrame; a sender has one kind for life, so the uses do not mix.
  if (caps_a_ != chunk.sample_rate || caps_b_ != static_cast<int>(chunk.channels)) {
    GstCaps* caps =
        gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                            G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, chunk.sample_rate,
                            "channels", G_TYPE_INT, static_cast<int>(chunk.channels), nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    gst_caps_unref(caps);
    caps_a_ = chunk.sample_rate;
    caps_b_ = static_cast<int>(chunk.channels);
  }
  // A disabled track still sends, but as zero samples with level 127, so the packet flow does not
  // break off.
  const bool muted = track().has_value() && !(*track())->enabled();
  GstBuffer* buffer = muted ? gst_buffer_new_allocate(nullptr, count * 2, nullptr)
                            : gst_buffer_new_memdup(chunk.samples, count * 2);
  if (muted) gst_buffer_memset(buffer, 0, 0, count * 2);
  // Stored before the push, so the probe does not handle this chunk's packet with the level of an
  // earlier one.
  last_level_.store(muted ? 127 : dbov_level(chunk.samples, count));
  // Takes ownership of the buffer, so there is no unref here.
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

void RtpSenderImpl::OnFrame(const VideoFrame& frame) {
  if (shut_down_.load() || appsrc_ == nullptr) return;
  std::lock_guard lock(push_mutex_);
  if (caps_a_ != frame.width() || caps_b_ != frame.height()) {
    // A frame rate of 0/1 means variable: timing comes from the timestamps, not from the caps.
    GstCaps* caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, frame.width(),
        "height", G_TYPE_INT, frame.height(), "framerate", GST_TYPE_FRACTION, 0, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    gst_caps_unref(caps);
    caps_a_ = frame.width();
    caps_b_ = frame.height();
  }
  const std::size_t size = VideoFrame::i420_size(frame.width(), frame.height());
  const bool muted = track().has_value() && !(*track())->enabled();
  GstBuffer* buffer = nullptr;
  if (muted) {
    // A disabled track sends black frames, so the far end keeps its picture size.
    buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
    // Luma 0 with chroma 128 is black. At 640x480 the first 307200 bytes are luma and the
    // remaining 153600 are chroma.
    const std::size_t luma = static_cast<std::size_t>(frame.width()) * frame.height();
    gst_buffer_memset(buffer, 0, 0, luma);
    gst_buffer_memset(buffer, luma, 128, size - luma);
  } else {
    // Copies the pixels, so the frame need not outlive this call.
    buffer = gst_buffer_new_memdup(frame.data(), size);
  }
  gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer);
}

GstPadProbeReturn RtpSenderImpl::write_audio_level(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                   gpointer self_ptr) {
  auto* self = static_cast<RtpSenderImpl*>(self_ptr);
  const int id = self->level_ext_id_.load();
  // A one-byte header extension can carry only the ids 1 to 14; with any other value the packet
  // passes unchanged.
  if (id <= 0 || id > 14) return GST_PAD_PROBE_OK;
  // May hand back a different buffer and give up the old reference, so the result must be stored
  // in the probe info again.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) {
    // The low seven bits hold the level; the top bit is the RFC 6464 voice activity flag and stays
    // 0. The value belongs to the latest chunk pushed, not exactly to the samples in this packet.
    const std::uint8_t level = static_cast<std::uint8_t>(self->last_level_.load() & 0x7f);
    gst_rtp_buffer_add_extension_onebyte_header(&rtp, static_cast<guint8>(id), &level, 1);
    gst_rtp_buffer_unmap(&rtp);
  }
  return GST_PAD_PROBE_OK;
}

// Keeps a bare pointer, so the sender must be removed, or the router closed, before the sender is
// destroyed.
void KeyFrameRouter::add(std::uint32_t ssrc, RtpSenderImpl* sender) {
  std::lock_guard lock(mutex_);
  senders_.emplace_back(ssrc, sender);
}

// Key frames are forced with the same mutex held, so once this returns no call into the sender is
// still running.
void KeyFrameRouter::remove(RtpSenderImpl* sender) {
  std::lock_guard lock(mutex_);
  std::erase_if(senders_, [&](const auto& e) { return e.second == sender; });
}

void KeyFrameRouter::close() {
  // The order matters: first the flag stops new deferred work, then the blocking call waits for
  // work already under way. The mutex may be taken only afterwards, because fire_deferred needs it
  // to finish.
  alive_->store(false);
  // A deferred request that passed its check before the flag fell finishes first.
  timer_thread_->BlockingCall([] {});
  std::lock_guard lock(mutex_);
  senders_.clear();
}

// Returns false only for an unknown ssrc. A request that is postponed or merged still counts as
// handled.
bool KeyFrameRouter::route(std::uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(senders_.begin(), senders_.end(),
                         [&](const auto& e) { return e.first == ssrc; });
  if (it == senders_.end()) return false;
  const auto now = KeyFrameLimiter::Clock::now();
  switch (limiter_.on_request(ssrc, now)) {
    case KeyFrameLimiter::Action::kSendNow:
      it->second->force_key_frame();
      break;
    case KeyFrameLimiter::Action::kScheduleLater: {
      const auto delay =
          std::chrono::duration_cast<std::chrono::milliseconds>(limiter_.deferred_at(ssrc) - now);
      // The task holds its own reference to the flag and tests it before touching this. It carries
      // the ssrc rather than the sender, which may be removed before the task runs.
      timer_thread_->PostDelayedTask(
          [this, alive = alive_, ssrc] {
            if (alive->load()) fire_deferred(ssrc);
          },
          std::max(delay, std::chrono::milliseconds(0)));
      break;
    }
    case KeyFrameLimiter::Action::kMerged:
      break;
  }
  return true;
}

void KeyFrameRouter::fire_deferred(std::uint32_t ssrc) {
  std::lock_guard lock(mutex_);
  // The limiter has the last word when the delay is over. If the sender has been removed
  // meanwhile, the loop below finds no entry and nothing is sent.
  if (!limiter_.on_deferred(ssrc, KeyFrameLimiter::Clock::now())) return;
  for (auto& [s, sender] : senders_) {
    if (s == ssrc) sender->force_key_frame();
  }
}

}  // namespace ploxa::webrtc
