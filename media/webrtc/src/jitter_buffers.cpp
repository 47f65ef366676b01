// The received streams' jitter buffers, each set up for its own kind as its first packet
// shows it: video asks for retransmissions and waits for them, audio does not; both wait as
// long as the delay variation of their packets needs (playout_delay.h).
#include <gst/rtp/gstrtpbuffer.h>

#include <chrono>
#include <optional>
#include <string_view>

#include "playout_delay.h"
#include "rtp_receiver.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

// A retransmission needs a round trip and the sender's turn to come back, and when it is lost
// too, another; a stream whose jitter buffer gives a packet up sooner asks for a key frame
// instead and freezes. Each request waits about two round trips (60 ms through the SFU here),
// so 200 ms left two tries: at 20 % loss one packet in 25 was given up.
constexpr std::chrono::milliseconds kRetransmittedLatency{300};

// What a video stream waits beyond a retransmission that came late: about two more tries
// through the SFU, which asks the publisher again every 100 ms. One more was not enough: the
// target rose only once a third try had come, and packets lost in the first second of a heavy
// loss were still given up.
constexpr std::chrono::milliseconds kRetryMargin{300};

// The least time between two requests for one lost packet. The jitter buffer's own least is
// the stream's packet spacing, which a low frame rate (a camera in low light, an encoder
// skipping pictures under its cap, a stream's first second) makes 100 to 300 ms: a lost packet
// was asked for once or twice within the wait and then given up for a key frame. Past this
// floor the requests follow the retransmissions' measured round trip.
constexpr gint kRetryFloorMs = 20;

// The longest a jitter buffer waits however late packets come: audio stays conversational,
// video within reach of its audio.
constexpr std::chrono::milliseconds kAudioCeiling{300};
constexpr std::chrono::milliseconds kVideoCeiling{500};

// The RTCP bandwidth a session may spend on its feedback, in bytes a second. After one early
// feedback packet the next may follow only one regular interval later, which the session
// reckons from this share of the bandwidth it sees: a few hundred kbit/s of video left about
// 0.7 s, so a second loss within it went unasked for until the jitter buffer gave it up.
// Regular reports keep their own minimum interval; only feedback that is due goes sooner.
constexpr gint kFeedbackBandwidth = 50000;

// One jitter buffer's setup, owned by the probe on its sink pad and used on the one
// streaming thread its packets arrive on.
struct JitterBufferStream {
  GstElement* jitterbuffer = nullptr;  // owns the pad the probe sits on, so outlives it
  guint session = 0;
  int clock_rate = 0;
  std::optional<PlayoutDelay> playout;  // once the stream's kind is known
};

guint latency_ms(std::chrono::milliseconds ms) {
  return static_cast<guint>(ms.count());
}

// A jitter buffer holds its stream's first packet for its whole latency, in case an earlier
// one is still on its way; for video that held a joining receiver's first picture 300 ms. The
// SFU starts a stream at a key frame, so a few packets in sequence show where it begins.
constexpr guint kFastStartPackets = 3;

// A video jitter buffer waits for retransmissions, and its session may send feedback soon.
void repair_video(GstElement* rtpbin, GstElement* jitterbuffer, guint session) {
  g_object_set(jitterbuffer, "do-retransmission", TRUE, "latency",
               latency_ms(kRetransmittedLatency), "faststart-min-packets", kFastStartPackets,
               "rtx-min-retry-timeout", kRetryFloorMs, nullptr);
  GstElement* rtpsession = nullptr;
  g_signal_emit_by_name(rtpbin, "get-session", session, &rtpsession);
  if (rtpsession == nullptr) return;
  // A new source is on probation until two packets in sequence came, and its first packets
  // wait until then: the retransmission stream's first packet, the answer to the stream's
  // first loss, waited for the next loss's answer and came too late. SRTP has vouched for
  // every packet here already.
  g_object_set(rtpsession, "rtcp-rr-bandwidth", kFeedbackBandwidth, "rtcp-rs-bandwidth",
               kFeedbackBandwidth, "probation", 0U, nullptr);
  gst_object_unref(rtpsession);
}

// The probe's packet: a buffer, or a list's first.
GstBuffer* probed_packet(GstPadProbeInfo* info) {
  if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    return list != nullptr && gst_buffer_list_length(list) > 0 ? gst_buffer_list_get(list, 0)
                                                               : nullptr;
  }
  return GST_PAD_PROBE_INFO_BUFFER(info);
}

// Sets the jitter buffer up for its stream's kind, told by the payload type as the session's
// descriptions map it. False while no description names the payload type yet.
bool set_up_for_kind(GstElement* jitterbuffer, JitterBufferStream& stream, int payload_type) {
  auto* rtpbin = GST_ELEMENT(gst_element_get_parent(jitterbuffer));
  if (rtpbin == nullptr) return false;
  GstCaps* caps = nullptr;
  g_signal_emit_by_name(rtpbin, "request-pt-map", stream.session, static_cast<guint>(payload_type),
                        &caps);
  const GstStructure* s =
      caps != nullptr && gst_caps_is_empty(caps) == 0 ? gst_caps_get_structure(caps, 0) : nullptr;
  if (s != nullptr) {
    const char* media = gst_structure_get_string(s, "media");
    gst_structure_get_int(s, "clock-rate", &stream.clock_rate);
    if (media != nullptr && std::string_view(media) == "video") {
      repair_video(rtpbin, jitterbuffer, stream.session);
      stream.playout.emplace(kRetransmittedLatency, kVideoCeiling, kRetryMargin);
    } else {
      // Audio plays out in time or not at all; a retransmission would come too late.
      guint latency = 0;
      g_object_get(jitterbuffer, "latency", &latency, nullptr);
      g_object_set(jitterbuffer, "do-retransmission", FALSE, nullptr);
      stream.playout.emplace(std::chrono::milliseconds(latency), kAudioCeiling);
    }
  }
  if (caps != nullptr) gst_caps_unref(caps);
  gst_object_unref(rtpbin);
  return stream.playout.has_value();
}

GstPadProbeReturn on_jitter_buffer_packet(GstPad* /*pad*/, GstPadProbeInfo* info,
                                          gpointer stream_ptr) {
  auto& stream = *static_cast<JitterBufferStream*>(stream_ptr);
  const tsan::HandOverOnReturn hand_over(&stream);
  GstBuffer* buffer = probed_packet(info);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (buffer == nullptr || !gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return GST_PAD_PROBE_OK;
  const int payload_type = gst_rtp_buffer_get_payload_type(&rtp);
  const std::uint32_t timestamp = gst_rtp_buffer_get_timestamp(&rtp);
  gst_rtp_buffer_unmap(&rtp);
  if (stream.playout || set_up_for_kind(stream.jitterbuffer, stream, payload_type)) {
    if (const auto target =
            stream.playout->on_packet(PlayoutDelay::Clock::now(), timestamp, stream.clock_rate)) {
      g_object_set(stream.jitterbuffer, "latency", latency_ms(*target), nullptr);
    }
  }
  return GST_PAD_PROBE_OK;
}

void on_new_jitterbuffer(GstElement* /*rtpbin*/, GstElement* jitterbuffer, guint session,
                         guint /*ssrc*/, gpointer /*unused*/) {
  // webrtcbin's own handler ran first, but sets every jitter buffer of a bundle from each of
  // the bundle's transceivers in turn, so the last m-line's choice (audio's: none) held for
  // video too. Each stream is set up from its own packets instead.
  GstPad* sink = gst_element_get_static_pad(jitterbuffer, "sink");
  if (sink == nullptr) return;
  auto* stream = new JitterBufferStream{jitterbuffer, session, 0, std::nullopt};
  tsan::handed_over(stream);
  gst_pad_add_probe(
      sink,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      &on_jitter_buffer_packet, stream, [](gpointer p) {
        tsan::taken_back(p);
        delete static_cast<JitterBufferStream*>(p);
      });
  gst_object_unref(sink);
}

}  // namespace

void keep_video_for_retransmissions(GstElement* webrtc) {
  GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(webrtc), "rtpbin");
  if (rtpbin == nullptr) return;
  g_signal_connect(rtpbin, "new-jitterbuffer", G_CALLBACK(&on_new_jitterbuffer), nullptr);
  gst_object_unref(rtpbin);
}

}  // namespace ploxa::webrtc
