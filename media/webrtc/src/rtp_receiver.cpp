// The receive side: webrtcbin's decrypted RTP through depayloader, decoder and appsink into
// the receiver's track, in 10 ms PCM chunks and I420 frames; the RFC 6464 level read from
// each audio packet.
#include <gst/app/gstappsink.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video.h>

#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "gst_util.h"
#include "ploxa/common_utils/log/log.h"
#include "rtp_receiver.h"
#include "signaling_call.h"
#include "tsan_hand_over.h"
#include "video_codecs.h"

namespace ploxa::webrtc {
namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// How long a synchronization source stays reported after its last packet.
constexpr std::int64_t kSourceLifetimeMs = 10000;

}  // namespace

// The kind is fixed here and decides which of the two sources exists; the other stays null, so
// every later use of a source has to go by `kind_`. A tap passed to a video receiver is dropped,
// and the later tests of `received_audio_` cover both that case and no tap at all.
RtpReceiverImpl::RtpReceiverImpl(MediaKind kind, std::string track_id,
                                 const RtcConfiguration& config,
                                 std::shared_ptr<ReceivedAudioTap> received_audio)
    : kind_(kind),
      out_rate_(config.audio_output_rate),
      out_channels_(config.audio_output_channels),
      chunker_(config.audio_output_rate, config.audio_output_channels),
      received_audio_(kind == MediaKind::kAudio ? std::move(received_audio) : nullptr) {
  // A GWeakRef has to be initialised before it is set or read, and `request_key_frame` may read it
  // before a stream is attached. The destructor clears it.
  g_weak_ref_init(&stream_pad_, nullptr);
  if (kind == MediaKind::kAudio) {
    audio_source_ = make_ref_counted<PloxaAudioSource>();
    track_ = make_ref_counted<AudioTrack>(std::move(track_id), audio_source_);
    // The tap knows this receiver by its address, the same key `deliver_audio` and the destructor
    // pass to it.
    if (received_audio_) received_audio_->add_counters(this, playout_counters_);
  } else {
    video_source_ = make_ref_counted<PloxaVideoSource>();
    track_ = make_ref_counted<VideoTrack>(std::move(track_id), video_source_);
  }
  track_->await_media();
}

// The callbacks hand this object over as they return; taking it back here orders their last use
// before the members go, as ThreadSanitizer sees it. The tap is told first, while the object is
// still whole.
RtpReceiverImpl::~RtpReceiverImpl() {
  tsan::taken_back(this);
  if (received_audio_) received_audio_->ended(this);
  g_weak_ref_clear(&stream_pad_);
}

void RtpReceiverImpl::request_key_frame() {
  if (kind_ != MediaKind::kVideo) return;
  // Gives a strong reference, or null when no stream was attached or its pad is gone; then the
  // request is dropped. The reference keeps the pad alive during the send and has to be released
  // after it.
  auto* pad = static_cast<GstPad*>(g_weak_ref_get(&stream_pad_));
  if (pad == nullptr) return;
  // Upstream from the stream's pad, as the depayloader asks: rtpsession sends the request.
  gst_pad_send_event(pad,
                     gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  gst_object_unref(pad);
}

// Returns a copy made under the lock, since `renew_track` may replace the track on another thread;
// the caller's copy stays valid after that.
MediaStreamTrack RtpReceiverImpl::track() const {
  common_utils::sync::MutexLock lock(track_mutex_);
  return track_;
}

// Puts a new track and source in place of the old while the receive branch runs on. Both change
// under one lock, so `deliver_audio` and `on_sample`, which fetch the source under it for each
// delivery, feed either the old pair or the new one. The packet, loss and decode counters are not
// reset.
void RtpReceiverImpl::renew_track(std::string track_id) {
  MediaStreamTrack old;
  {
    common_utils::sync::MutexLock lock(track_mutex_);
    old = track_;
    if (kind_ == MediaKind::kAudio) {
      audio_source_ = make_ref_counted<PloxaAudioSource>();
      track_ = make_ref_counted<AudioTrack>(std::move(track_id), audio_source_);
    } else {
      video_source_ = make_ref_counted<PloxaVideoSource>();
      track_ = make_ref_counted<VideoTrack>(std::move(track_id), video_source_);
    }
    track_->await_media();
    // Forgets when the old track was last told of media, so that the interval in `note_media` does
    // not hold back the new track's first note.
    last_media_noted_ms_.store(0);
  }
  // Done after the lock is released, so that anything run by the track's ending can call `track()`
  // without waiting for a mutex this thread holds.
  if (old) old->set_ended();
}

// Reports at most one source, the SSRC of the latest packet. An SSRC of 0 stands for no packet
// yet, and the age is taken from the last packet of any sort, not from the last one that carried a
// level.
std::vector<RtpSource> RtpReceiverImpl::GetSources() const {
  const std::uint32_t ssrc = last_ssrc_.load();
  if (ssrc == 0 || now_ms() - last_level_ms_.load() > kSourceLifetimeMs) return {};
  RtpSource source;
  source.ssrc = ssrc;
  const int level = last_level_.load();
  // A negative value means that no level was read; the source is then reported without one.
  if (level >= 0) source.audio_level = static_cast<std::uint8_t>(level);
  return {source};
}

// Builds the branch for one stream: picks the elements from the pad's caps, links them, registers
// the `Branch` its probes use, starts the elements, and links the incoming pad last. That order
// matters: once the pad is linked packets flow at once, and by then the elements run and the
// probes are in place.
Status RtpReceiverImpl::attach(GstBin* bin, GstPad* src_pad, int audio_level_ext_id) {
  // A pad has no current caps before they are negotiated; the query then tells what it can carry.
  GstCaps* caps = gst_pad_get_current_caps(src_pad);
  if (caps == nullptr) caps = gst_pad_query_caps(src_pad, nullptr);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  // Copied into a string because the name belongs to the caps, which are released before the last
  // use of it below.
  const std::string encoding = gst_structure_get_string(s, "encoding-name")
                                   ? gst_structure_get_string(s, "encoding-name")
                                   : "";
  const char* media = gst_structure_get_string(s, "media");
  if (media != nullptr && std::string_view(media) != to_string(kind_)) {
    gst_caps_unref(caps);
    return RtcError{ErrorKind::kInternal,
                    fmt::format("a {} stream reached a {} receiver", media, to_string(kind_))};
  }
  {
    stats::CodecInput codec;
    gst_structure_get_int(s, "payload", &codec.payload_type);
    gst_structure_get_int(s, "clock-rate", &codec.clock_rate);
    // The caps spell the codec "OPUS" while its MIME type is written "audio/opus"; the other names
    // are kept as they are, as in "video/VP8".
    codec.mime_type = std::string(kind_ == MediaKind::kAudio ? "audio/" : "video/") +
                      (encoding == "OPUS" ? std::string("opus") : encoding);
    // Opus is always signalled with two channels in SDP, whatever number of channels
    // `out_channels_` asks the branch to put out.
    if (kind_ == MediaKind::kAudio) codec.channels = 2;
    common_utils::sync::MutexLock lock(codec_mutex_);
    codec_ = std::move(codec);
  }
  gst_caps_unref(caps);
  level_ext_id_.store(audio_level_ext_id);
  // A weak reference, so this receiver does not keep the pad alive after its owner has removed it.
  g_weak_ref_set(&stream_pad_, src_pad);

  // The code below finds elements by their place in this list: 0 is the depayloader, 1 the decoder
  // for Opus and VP8, while for H264 and H265 2 takes the parsed caps and 3 is the decoder. A
  // change to the order here or in `video_receive_chain` has to be carried through to those
  // indexes.
  const std::vector<std::string> chain =
      encoding == "OPUS"
          ? std::vector<std::string>{"rtpopusdepay", "opusdec", "audioconvert", "audioresample"}
          : video_receive_chain(encoding);
  if (chain.empty())
    return RtcError{ErrorKind::kInvalidArgument, "unsupported received codec " + encoding};

  std::vector<GstElement*> elements;
  for (const auto& name : chain) {
    GstElement* e = gst::make(name.c_str());
    if (e == nullptr) return RtcError{ErrorKind::kInternal, "missing GStreamer element " + name};
    // The bin takes ownership of the element; `elements` only borrows it.
    gst_bin_add(bin, e);
    elements.push_back(e);
  }
  if (encoding == "VP8") {
    // Ask for a key frame when packets are lost instead of decoding garbage.
    g_object_set(elements[0], "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
  } else if (encoding == "H264" || encoding == "H265") {
    const bool h264 = encoding == "H264";
    if (h264) {
      g_object_set(elements[0], "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    } else {
      // rtph265depay cannot ask for a key frame; the decoder asks when a picture is broken and
      // drops what comes until one arrives. Only that: its default also marks the output
      // corrupt up to and including the key frame, which dropped the key frame itself.
      g_object_set(elements[3], "automatic-request-sync-points", TRUE, "discard-corrupted-frames",
                   TRUE, nullptr);
      gst_util_set_object_arg(G_OBJECT(elements[3]), "automatic-request-sync-point-flags",
                              "discard-input");
    }
    // openh264 wants the profile in its caps before the parser has seen an SPS; it decodes
    // Constrained Baseline only, so High never reaches it.
    GstCaps* parsed = gst_caps_from_string(
        !h264 ? "video/x-h265,stream-format=byte-stream,alignment=au"
        : std::string_view(h264_decoder()) == "openh264dec"
            ? "video/x-h264,stream-format=byte-stream,alignment=au,profile=constrained-baseline"
            : "video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(elements[2], "caps", parsed, nullptr);
    gst_caps_unref(parsed);
  } else {
    // Packet loss concealment: opusdec fills the gap of a lost packet with made-up sound.
    g_object_set(elements[1], "plc", TRUE, nullptr);
  }
  // Fixes what reaches the appsink. `on_sample` casts audio to 16-bit integers and counts frames
  // by `out_channels_`, so format, layout and channels must match that; for video only I420 is
  // fixed, and the size may change from frame to frame.
  GstElement* filter = gst::make("capsfilter");
  GstCaps* out =
      kind_ == MediaKind::kAudio
          ? gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, out_rate_,
                                "channels", G_TYPE_INT, out_channels_, nullptr)
          : gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
  g_object_set(filter, "caps", out, nullptr);
  gst_caps_unref(out);
  GstElement* sink = gst::make("appsink");
  // The jitter buffer already paces the stream; hand each frame over as soon as it decodes.
  // Not async: a sink that waits for a first sample, joining a pipeline that runs, puts the whole
  // pipeline back to PAUSED until it has one, and every branch made meanwhile waits with it.
  g_object_set(sink, "emit-signals", TRUE, "sync", FALSE, "async", FALSE, "max-buffers", 8U, "drop",
               TRUE, nullptr);
  // The sink gets a bare pointer and holds no reference, so the receiver has to outlive the
  // branch's callbacks. The same goes for the probes below.
  g_signal_connect(sink, "new-sample", G_CALLBACK(&RtpReceiverImpl::on_sample), this);
  gst_bin_add_many(bin, filter, sink, nullptr);
  // Appended after the codec's elements, so that the indexes used above and below stay right.
  elements.push_back(filter);
  elements.push_back(sink);
  for (std::size_t i = 0; i + 1 < elements.size(); ++i) {
    if (!gst_element_link(elements[i], elements[i + 1]))
      return RtcError{ErrorKind::kInternal, "could not link the receive branch"};
  }
  Branch* branch = nullptr;
  {
    // One per attached stream, since its sequence numbers and its QP reader follow a single
    // stream. It is held by pointer, so its address stays the same while `branches_` grows, which
    // the probes rely on.
    auto made = std::make_unique<Branch>();
    made->receiver = this;
    if (kind_ == MediaKind::kVideo) {
      // Made for video only; it stays null for audio, and `frame_to_decoder` tests for that.
      made->qp_reader =
          std::make_unique<stats::QpReader>(encoding == "VP8"    ? stats::QpCodec::kVp8
                                            : encoding == "H264" ? stats::QpCodec::kH264
                                                                 : stats::QpCodec::kH265);
    }
    // Taken before the move, which leaves `made` empty.
    branch = made.get();
    common_utils::sync::MutexLock lock(branches_mutex_);
    branches_.push_back(std::move(made));
  }
  // The probes below take it on the streaming threads, through the pads' GLib locks.
  tsan::handed_over(branch);
  if (kind_ == MediaKind::kVideo) {
    GstElement* decoder = elements[encoding == "VP8" ? 1 : 3];
    GstPad* decoder_in = gst_element_get_static_pad(decoder, "sink");
    GstPad* decoder_out = gst_element_get_static_pad(decoder, "src");
    // The input side needs the branch for its QP reader; the output side only touches the
    // receiver's own counters and gets the receiver itself.
    gst_pad_add_probe(decoder_in, GST_PAD_PROBE_TYPE_BUFFER, &RtpReceiverImpl::frame_to_decoder,
                      branch, nullptr);
    gst_pad_add_probe(decoder_out, GST_PAD_PROBE_TYPE_BUFFER, &RtpReceiverImpl::frame_decoded, this,
                      nullptr);
    gst_object_unref(decoder_in);
    gst_object_unref(decoder_out);
  }
  // Elements added to a bin that already runs stay stopped until they are brought to its state; a
  // packet reaching them before that would be refused.
  for (auto* e : elements) gst_element_sync_state_with_parent(e);
  // Every packet's SSRC (and, for audio, its level) for GetSources and statistics.
  gst_pad_add_probe(src_pad, GST_PAD_PROBE_TYPE_BUFFER, &RtpReceiverImpl::read_audio_level, branch,
                    nullptr);
  GstPad* sinkpad = gst_element_get_static_pad(elements[0], "sink");
  // Linking takes no reference to the sink pad, so the one from the lookup is released whatever
  // the result.
  const GstPadLinkReturn linked = gst_pad_link(src_pad, sinkpad);
  gst_object_unref(sinkpad);
  if (linked != GST_PAD_LINK_OK)
    return RtcError{ErrorKind::kInternal, "could not link webrtcbin to the receive branch"};
  return {};
}

// Counts each coded frame entering the decoder and reads its quantizer; `frame_decoded` counts the
// pictures leaving it. Both pass on the buffer's timestamp and the time now, from which the decode
// figures are made. A buffer without the delta flag is a key frame.
GstPadProbeReturn RtpReceiverImpl::frame_to_decoder(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                    gpointer branch_ptr) {
  auto* branch = static_cast<Branch*>(branch_ptr);
  tsan::taken_back(branch);
  const tsan::HandOverOnReturn branch_hand_over(branch);
  auto* self = branch->receiver;
  const tsan::HandOverOnReturn hand_over(self);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  self->decode_counters_.on_input(GST_BUFFER_PTS(buffer),
                                  !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT),
                                  stats::DecodeCounters::Clock::now());
  GstMapInfo map;
  // A frame that cannot be mapped is still counted as input; only its quantizer is missing from
  // the sum.
  if (branch->qp_reader != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    if (const auto qp = branch->qp_reader->read(map.data, map.size))
      self->decode_counters_.on_qp(*qp);
    gst_buffer_unmap(buffer, &map);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn RtpReceiverImpl::frame_decoded(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                 gpointer self_ptr) {
  auto* self = static_cast<RtpReceiverImpl*>(self_ptr);
  const tsan::HandOverOnReturn hand_over(self);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr) return GST_PAD_PROBE_OK;
  self->decode_counters_.on_output(GST_BUFFER_PTS(buffer), stats::DecodeCounters::Clock::now());
  return GST_PAD_PROBE_OK;
}

// Runs for every packet of both kinds, not just for audio: it keeps the SSRC, the losses, the
// packet and byte counts and the time of the last packet, then reads the level if there is one. It
// answers OK on every path, so a packet it cannot parse goes on to the depayloader uncounted.
GstPadProbeReturn RtpReceiverImpl::read_audio_level(GstPad* /*pad*/, GstPadProbeInfo* info,
                                                    gpointer branch_ptr) {
  auto* branch = static_cast<Branch*>(branch_ptr);
  tsan::taken_back(branch);
  const tsan::HandOverOnReturn branch_hand_over(branch);
  auto* self = branch->receiver;
  const tsan::HandOverOnReturn hand_over(self);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (buffer == nullptr || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return GST_PAD_PROBE_OK;
  const std::uint32_t ssrc = gst_rtp_buffer_get_ssrc(&rtp);
  self->last_ssrc_.store(ssrc);
  branch->count_losses(ssrc, gst_rtp_buffer_get_seq(&rtp));
  self->packets_received_.fetch_add(1);
  // Payload only: the RTP header and its extensions are left out.
  self->bytes_received_.fetch_add(gst_rtp_buffer_get_payload_len(&rtp));
  const std::int64_t now = now_ms();
  // Set for each packet, with or without a level, as `GetSources` measures a source's age by it.
  self->last_level_ms_.store(now);
  self->note_media(now);
  const int id = self->level_ext_id_.load();
  gpointer data = nullptr;
  guint size = 0;
  // An id of 0 or less means that no level extension was agreed. A packet without the extension
  // leaves the last level as it was.
  if (id > 0 &&
      gst_rtp_buffer_get_extension_onebyte_header(&rtp, static_cast<guint8>(id), 0, &data, &size) &&
      size >= 1) {
    // The top bit is RFC 6464's voice activity flag and the other seven the level in -dBov: 0x9E
    // gives 30, that is -30 dBov. `data` points into the mapped packet, so it is read before the
    // unmap.
    self->last_level_.store(*static_cast<const std::uint8_t*>(data) & 0x7f);
  }
  gst_rtp_buffer_unmap(&rtp);
  return GST_PAD_PROBE_OK;
}

void RtpReceiverImpl::note_media(std::int64_t now) {
  // The track's lock is taken a few times a second, not for every packet.
  if (now - last_media_noted_ms_.load() < kMediaNoteMs) return;
  last_media_noted_ms_.store(now);
  // `renew_track` may be replacing the track on another thread.
  common_utils::sync::MutexLock lock(track_mutex_);
  track_->note_media(std::chrono::steady_clock::now());
}

// Counts gaps in the sequence numbers as losses. With 100 expected, 103 adds 3 and makes 104 the
// next; if 101 then comes late, 101 - 104 wraps to 65533, so it is ignored and the 3 stay counted.
void RtpReceiverImpl::Branch::count_losses(std::uint32_t ssrc, std::uint16_t seq) {
  // The first packet, or one from another SSRC, starts the count anew and loses nothing: its
  // number has no relation to the ones before.
  if (ssrc != seq_ssrc || next_seq < 0) {
    seq_ssrc = ssrc;
  } else {
    // Ahead of the next expected by less than half the range: the packets between are lost;
    // behind it: a late or repeated packet, lost nothing.
    const auto ahead = static_cast<std::uint16_t>(seq - static_cast<std::uint16_t>(next_seq));
    if (ahead < 0x8000) {
      receiver->packets_lost_.fetch_add(ahead);
    } else {
      return;
    }
  }
  // The cast takes 65535 on to 0, so the value is never negative once a packet has been seen.
  next_seq = static_cast<std::uint16_t>(seq + 1);
}

// Takes each decoded sample from the appsink, on its streaming thread, and passes audio to
// `deliver_audio` and video, repacked, to the track's source.
GstFlowReturn RtpReceiverImpl::on_sample(GstElement* sink, gpointer self_ptr) {
  const GstCallbackScope in_callback;
  auto* self = static_cast<RtpReceiverImpl*>(self_ptr);
  const tsan::HandOverOnReturn hand_over(self);
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  // No sample comes at the end of the stream or when the sink is stopped.
  if (sample == nullptr) return GST_FLOW_EOS;
  // After shutdown samples are still pulled and released, and OK is returned, so the branch drains
  // without a flow error while it is taken down.
  if (self->shut_down_.load()) {
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    if (self->kind_ == MediaKind::kAudio) {
      // A frame is one 16-bit sample per channel: 1920 stereo bytes are 480 frames.
      self->deliver_audio(reinterpret_cast<const std::int16_t*>(map.data),
                          map.size / (2 * static_cast<std::size_t>(self->out_channels_)));
    } else {
      GstVideoInfo vinfo;
      // Read from each sample's own caps, since a sender may change its picture size in
      // mid-stream. A sample whose caps do not parse is left out.
      if (gst_video_info_from_caps(&vinfo, gst_sample_get_caps(sample))) {
        const int w = GST_VIDEO_INFO_WIDTH(&vinfo);
        const int h = GST_VIDEO_INFO_HEIGHT(&vinfo);
        // The pixels are copied because the mapping ends below, while the frame shares this vector
        // and may live on in the track's consumers.
        auto data = std::make_shared<std::vector<std::uint8_t>>(VideoFrame::i420_size(w, h));
        // Repack the planes tightly; decoders may pad their strides.
        std::uint8_t* dst = data->data();
        for (int plane = 0; plane < 3; ++plane) {
          // Chroma planes have half the size, rounded up: a 641x481 picture has planes of 321x241.
          // `VideoFrame::i420_size` has to round the same way, or the copy would not fit the
          // vector.
          const int pw = plane == 0 ? w : (w + 1) / 2;
          const int ph = plane == 0 ? h : (h + 1) / 2;
          const std::uint8_t* src = map.data + GST_VIDEO_INFO_PLANE_OFFSET(&vinfo, plane);
          const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&vinfo, plane);
          for (int row = 0; row < ph; ++row) {
            std::memcpy(dst, src + static_cast<std::ptrdiff_t>(row) * stride,
                        static_cast<std::size_t>(pw));
            dst += pw;
          }
        }
        const GstClockTime pts = GST_BUFFER_PTS(buffer);
        // Nanoseconds to microseconds; a buffer without a timestamp gets 0.
        const std::int64_t ts_us =
            GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::int64_t>(pts / 1000) : 0;
        self->video_counters_.on_frame(w, h, stats::VideoCounters::Clock::now());
        // The source is copied under the lock and the frame pushed outside it, so slow consumers
        // do not hold up `track()` or `renew_track`, and the reference keeps the source alive if
        // it is replaced meanwhile.
        ScopedRefPtr<PloxaVideoSource> source;
        {
          common_utils::sync::MutexLock lock(self->track_mutex_);
          source = self->video_source_;
        }
        source->PushFrame(VideoFrame(w, h, ts_us, std::move(data)));
      }
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Gathers one snapshot of the counters the callbacks fill. Each group is read on its own, so
// figures of different groups may be a few packets apart, and a counter without figures yet leaves
// its fields unset.
stats::ReceiverInput RtpReceiverImpl::stats_input() const {
  stats::ReceiverInput in;
  // One copy serves all the reads below, so the id and the ended state belong to the same track
  // even if it is renewed meanwhile.
  const MediaStreamTrack current = track();
  in.id = current->id();
  in.kind = kind_;
  in.track_id = current->id();
  in.track_ended = current->ready_state() == TrackState::kEnded;
  // Until the first packet there is no SSRC, and the losses and counts are left out rather than
  // given as zero.
  if (const auto ssrc = last_ssrc_.load(); ssrc != 0) {
    in.ssrcs.push_back(ssrc);
    in.packets_lost = static_cast<double>(packets_lost_.load());
    in.own_counts = stats::OwnCounts{static_cast<double>(packets_received_.load()),
                                     static_cast<double>(bytes_received_.load())};
    in.carry = inbound_carry_;
  }
  {
    common_utils::sync::MutexLock lock(codec_mutex_);
    in.codec = codec_;
  }
  if (auto a = audio_counters_.figures()) {
    in.audio_level = a->level;
    in.total_audio_energy = a->total_energy;
    in.total_samples_received = a->total_samples;
    in.total_samples_duration = a->total_duration;
  }
  if (auto v = video_counters_.figures(stats::VideoCounters::Clock::now())) {
    in.frames_decoded = v->frames;
    in.frame_width = v->width;
    in.frame_height = v->height;
  }
  if (auto d = decode_counters_.figures()) {
    in.key_frames_decoded = d->key_frames_decoded;
    in.total_decode_time = d->total_decode_time;
    in.total_inter_frame_delay = d->total_inter_frame_delay;
    in.frames_dropped = d->frames_dropped;
    in.freeze_count = d->freeze_count;
    in.total_freezes_duration = d->total_freezes_duration;
    in.pause_count = d->pause_count;
    in.total_pauses_duration = d->total_pauses_duration;
    in.qp_sum = d->qp_sum;
  }
  // The same counters the constructor registered with the tap; without a tap nothing in this code
  // connects them to one.
  if (auto p = playout_counters_->figures()) {
    in.jitter_buffer_delay = p->jitter_buffer_delay;
    in.jitter_buffer_emitted_count = p->emitted_samples;
    in.concealed_samples = p->concealed_samples;
    in.concealment_events = p->concealment_events;
    in.synthesized_samples_duration = p->concealed_duration;
    in.interruption_count = p->interruption_count;
    in.interruption_duration = p->interruption_duration;
  }
  return in;
}

// Cuts the decoder's output into chunks and gives each to the level counters, the track's source
// and the tap. One call may complete no chunk or several, as the chunker carries what is left over
// to the next call.
void RtpReceiverImpl::deliver_audio(const std::int16_t* samples, std::size_t frames) {
  ScopedRefPtr<PloxaAudioSource> source;
  bool playing = false;
  {
    // The source and the enabled state are read together once, so all chunks of this call go to
    // the same track's source; the lock is not held while they are delivered.
    common_utils::sync::MutexLock lock(track_mutex_);
    source = audio_source_;
    playing = track_->enabled();
  }
  chunker_.push(samples, frames, [&](const std::int16_t* chunk, std::size_t chunk_frames) {
    AudioChunk c;
    c.samples = chunk;
    c.sample_rate = out_rate_;
    c.channels = static_cast<std::size_t>(out_channels_);
    c.frames = chunk_frames;
    audio_counters_.on_chunk(c.samples, c.frames, c.channels, c.sample_rate);
    source->PushAudio(c);
    // A disabled track is kept from the tap only: its chunks are still counted and still pushed to
    // its source.
    if (received_audio_ && playing) received_audio_->deliver(this, c);
  });
}

}  // namespace ploxa::webrtc
