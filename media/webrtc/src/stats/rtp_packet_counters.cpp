// Per-SSRC counts of what rtpbin sends and receives; see rtp_packet_counters.h.
#include "stats/rtp_packet_counters.h"

#include <gst/rtp/gstrtpbuffer.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "tsan_hand_over.h"

namespace ploxa::webrtc::stats {
namespace {

using Holder = std::shared_ptr<RtpPacketCounters>;

// Counts RTP packets per SSRC as they cross rtpbin's pads, and pairs media SSRCs with their
// retransmission SSRCs from a session description. watch_rtpbin listens for new pads, each
// matching pad gets a probe, and the probe passes its packets through count() into on_packet(),
// which adds them up under the mutex. The signal handler and each probe own a separate heap-held
// shared pointer, so the counters live until the last of them is gone. Buffers that do not map as
// RTP are not counted.
void count(RtpPacketCounters& counters, GstBuffer* buffer) {
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return;
  const guint header = gst_rtp_buffer_get_header_len(&rtp);
  const guint payload = gst_rtp_buffer_get_payload_len(&rtp);
  // What is neither header nor payload is padding.
  const guint padding = gst_rtp_buffer_get_packet_len(&rtp) - header - payload;
  // Padding goes with the header bytes: a packet of 1212 bytes with a 20-byte header and 1180 of
  // payload has 12 of padding and counts as 32 and 1180.
  counters.on_packet(gst_rtp_buffer_get_ssrc(&rtp), header + padding, payload);
  gst_rtp_buffer_unmap(&rtp);
}

GstPadProbeReturn on_packets(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer holder) {
  tsan::taken_back(holder);
  const tsan::HandOverOnReturn hand_over(holder);  // to the probe's removal, which frees it
  RtpPacketCounters& counters = **static_cast<Holder*>(holder);
  // A pad may push packets singly or as a list in one go; each packet of a list counts by itself.
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      count(counters, gst_buffer_list_get(list, i));
  } else {
    count(counters, GST_PAD_PROBE_INFO_BUFFER(info));
  }
  return GST_PAD_PROBE_OK;
}

// The new holder belongs to the probe and is deleted by its destroy callback when the probe goes.
void add_probe(GstPad* pad, const Holder& counters) {
  auto* holder = new Holder(counters);
  // The probe runs on a streaming thread, which GStreamer starts under its own locks.
  tsan::handed_over(holder);
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      &on_packets, holder, [](gpointer data) {
        // Pairs with the hand-over made when the probe was added or last returned, and must come
        // before the delete.
        tsan::taken_back(data);
        delete static_cast<Holder*>(data);
      });
}

}  // namespace

void RtpPacketCounters::on_packet(std::uint32_t ssrc, std::size_t header_bytes,
                                std::size_t payload_bytes) {
  common_utils::sync::MutexLock lock(mutex_);
  // The first packet of an SSRC creates its entry, with all counts at zero.
  Stream& s = streams_[ssrc];
  s.packets += 1;
  s.header_bytes += static_cast<double>(header_bytes);
  s.payload_bytes += static_cast<double>(payload_bytes);
}

// Returns a copy, so the caller can walk it without the lock while packets go on being counted.
std::map<std::uint32_t, RtpPacketCounters::Stream> RtpPacketCounters::streams() const {
  common_utils::sync::MutexLock lock(mutex_);
  return streams_;
}

// Must be called before rtpbin has the pads in question: the signal tells only of pads added
// afterwards.
void RtpPacketCounters::watch_rtpbin(GstElement* rtpbin, Side side,
                                     const std::shared_ptr<RtpPacketCounters>& counters) {
  // Sent packets once rtpbin is done with them; received ones decrypted, before rtpbin's
  // session, where every packet of the SSRC counts (repeats and ones too late to play too).
  auto on_sent_pad = +[](GstElement* /*rtpbin*/, GstPad* pad, gpointer holder) {
    gchar* name = gst_pad_get_name(pad);
    // The prefix leaves out rtpbin's other pads, such as its RTCP pads and the sink side of
    // sending.
    if (g_str_has_prefix(name, "send_rtp_src_")) add_probe(pad, *static_cast<Holder*>(holder));
    g_free(name);
  };
  auto on_received_pad = +[](GstElement* /*rtpbin*/, GstPad* pad, gpointer holder) {
    gchar* name = gst_pad_get_name(pad);
    if (g_str_has_prefix(name, "recv_rtp_sink_")) add_probe(pad, *static_cast<Holder*>(holder));
    g_free(name);
  };
  g_signal_connect_data(
      rtpbin, "pad-added", side == Side::kSent ? G_CALLBACK(on_sent_pad) : G_CALLBACK(on_received_pad),
      new Holder(counters), [](gpointer data, GClosure*) { delete static_cast<Holder*>(data); },
      GConnectFlags(0));
}

// The line "a=ssrc-group:FID 1111 2222" gives 1111 -> 2222. Should a media SSRC come twice, the
// later line wins.
std::map<std::uint32_t, std::uint32_t> retransmission_ssrcs(std::string_view sdp) {
  std::map<std::uint32_t, std::uint32_t> out;
  static constexpr std::string_view kGroup = "a=ssrc-group:FID ";
  for (auto at = sdp.find(kGroup); at != std::string_view::npos; at = sdp.find(kGroup, at + 1)) {
    const auto begin = at + kGroup.size();
    const auto eol = sdp.find_first_of("\r\n", begin);
    const std::string line(sdp.substr(begin, eol == std::string_view::npos ? eol : eol - begin));
    char* end = nullptr;
    const unsigned long media = std::strtoul(line.c_str(), &end, 10);
    // Reads on from where the first number ended. A missing or unreadable number gives 0, and the
    // pair is then left out.
    const unsigned long rtx = std::strtoul(end, nullptr, 10);
    if (media != 0 && rtx != 0)
      out[static_cast<std::uint32_t>(media)] = static_cast<std::uint32_t>(rtx);
  }
  return out;
}

}  // namespace ploxa::webrtc::stats
