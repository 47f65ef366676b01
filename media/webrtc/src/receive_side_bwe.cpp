/*
 * Turns the absolute send times of received RTP packets into a bandwidth estimate and writes it as
 * a REMB message into outgoing RTCP. A pad probe feeds each packet to the shared estimate; when a
 * report falls due, the probe asks the session for early RTCP, and the session's sending handler
 * then collects the report and appends it. Both callbacks, for every session of the rtpbin, work
 * on one object under its lock, so whichever session sends first carries the report. Packets count
 * only once their SSRC has an extension id configured.
 */
#include "receive_side_bwe.h"

#include <gst/rtp/rtp.h>

#include <cmath>

#include "receive_session_hooks.h"
#include "signaling_call.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

constexpr std::int64_t kRembIntervalUs = 1'000'000;
constexpr double kRembDecrease = 0.97;
constexpr std::uint32_t kAbsSendTimeWrap = 1U << 24;
constexpr std::uint8_t kRembIdentifier[4] = {'R', 'E', 'M', 'B'};
// How long rtpsession may wait with an early report.
constexpr guint64 kEarlyReportDelay = 5 * GST_MSECOND;

// Network byte order, highest byte first, whatever the host's own order.
void remb_put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t remb_get32(std::span<const std::uint8_t> d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

}  // namespace

std::vector<std::uint8_t> remb_fci(double bitrate_bps, std::span<const std::uint32_t> ssrcs) {
  const std::size_t count = std::min<std::size_t>(ssrcs.size(), 255);
  // A negative estimate becomes 0 here, since converting it to an unsigned integer would be
  // undefined.
  auto mantissa = static_cast<std::uint64_t>(std::max(0.0, std::floor(bitrate_bps)));
  std::uint32_t exponent = 0;
  // Halves until the value fits 18 bits, dropping the low bits. 1,000,000 halves twice to 250,000,
  // below 262,144, so the exponent is 2.
  while (mantissa >= (1U << 18) && exponent < 63) {
    mantissa >>= 1;
    ++exponent;
  }
  std::vector<std::uint8_t> out(std::begin(kRembIdentifier), std::end(kRembIdentifier));
  out.push_back(static_cast<std::uint8_t>(count));
  // The exponent shares its byte with the mantissa's top two bits: exponent 2 and mantissa 250,000
  // (0x3D090) give 0x0B, 0xD0, 0x90.
  out.push_back(static_cast<std::uint8_t>((exponent << 2) | ((mantissa >> 16) & 0x3)));
  out.push_back(static_cast<std::uint8_t>((mantissa >> 8) & 0xff));
  out.push_back(static_cast<std::uint8_t>(mantissa & 0xff));
  for (std::size_t i = 0; i < count; ++i) remb_put32(out, ssrcs[i]);
  return out;
}

std::optional<Remb> parse_remb_fci(std::span<const std::uint8_t> fci) {
  if (fci.size() < 8 ||
      !std::equal(std::begin(kRembIdentifier), std::end(kRembIdentifier), fci.begin()))
    return std::nullopt;
  const std::size_t count = fci[4];
  // The count comes from the message itself, so it is checked against the real length before any
  // SSRC is read: two SSRCs need 16 bytes. Bytes beyond them are ignored.
  if (fci.size() < 8 + 4 * count) return std::nullopt;
  const unsigned exponent = fci[5] >> 2;
  const std::uint64_t mantissa =
      (std::uint64_t{fci[5] & 0x3u} << 16) | (std::uint64_t{fci[6]} << 8) | fci[7];
  Remb out;
  out.bitrate_bps = mantissa << exponent;
  for (std::size_t i = 0; i < count; ++i) out.ssrcs.push_back(remb_get32(fci, 8 + 4 * i));
  return out;
}

void RembEstimate::on_packet(std::int64_t arrival_us, std::uint32_t abs_send_time,
                             std::size_t size) {
  abs_send_time &= kAbsSendTimeWrap - 1;
  if (last_abs_send_time_) {
    // The send time wraps every 64 s; a step back (reordering) is a negative step.
    std::int64_t step =
        static_cast<std::int64_t>((abs_send_time - *last_abs_send_time_) & (kAbsSendTimeWrap - 1));
    // The masked difference lies in 0 to 2^24 - 1, and its upper half stands for steps back. From
    // 0xFFFFFF to 3 is 4, a step forward over the wrap; from 100 to 90 is 16,777,206, which
    // becomes -10.
    if (step >= kAbsSendTimeWrap / 2) step -= kAbsSendTimeWrap;
    // 2^18 units make a second, so a step of 4 adds 15 us.
    send_time_us_ += step * 1'000'000 / (1 << 18);
  }
  // Set after a step back too: the next step is measured from this packet, so the unwrapped time
  // returns to its place by itself.
  last_abs_send_time_ = abs_send_time;
  const PacketFeedback packet{
      .send_time_us = send_time_us_, .arrival_time_us = arrival_us, .size = size};
  estimator_.on_feedback(arrival_us, {&packet, 1});
}

// False until a first report has gone out. After a report of 1,000,000 bps it turns true at
// 970,000.
bool RembEstimate::decreased() const {
  const auto estimate = estimator_.estimate_bps();
  return estimate && reported_bps_ && *estimate <= kRembDecrease * *reported_bps_;
}

// Changes nothing, so it can be asked at every packet; only `report_due` restarts the interval and
// the level that `decreased` compares with.
bool RembEstimate::due(std::int64_t now_us) const {
  if (!estimator_.estimate_bps()) return false;
  return !reported_at_us_ || now_us - *reported_at_us_ >= kRembIntervalUs || decreased();
}

std::optional<double> RembEstimate::report_due(std::int64_t now_us) {
  if (!due(now_us)) return std::nullopt;
  reported_bps_ = estimator_.estimate_bps();
  reported_at_us_ = now_us;
  return reported_bps_;
}

// Replaces both settings under one lock, so a reader sees them together. The estimate and its
// report times are kept across a new configuration.
void ReceiveSideBwe::configure(std::map<std::uint32_t, int> extension_ids,
                               std::vector<std::uint32_t> ssrcs) {
  common_utils::sync::MutexLock lock(mutex_);
  extension_ids_ = std::move(extension_ids);
  ssrcs_ = std::move(ssrcs);
  active_.store(!extension_ids_.empty());
}

bool ReceiveSideBwe::on_packet(std::int64_t now_us, GstBuffer* buffer) {
  // Most calls negotiate transport-wide feedback: nothing to read, and no lock taken for it.
  if (!active_.load(std::memory_order_relaxed)) return false;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) return false;
  const std::uint32_t ssrc = gst_rtp_buffer_get_ssrc(&rtp);
  const std::size_t size = gst_rtp_buffer_get_packet_len(&rtp);
  // Copied out as a value because the extension's data points into the mapped buffer, which is
  // unmapped before the estimate is fed.
  std::optional<std::uint32_t> send_time;
  {
    common_utils::sync::MutexLock lock(mutex_);
    const auto it = extension_ids_.find(ssrc);
    gpointer data = nullptr;
    guint length = 0;
    if (it != extension_ids_.end() &&
        gst_rtp_buffer_get_extension_onebyte_header(&rtp, static_cast<guint8>(it->second), 0, &data,
                                                    &length) &&
        length >= 3) {
      const auto* b = static_cast<const std::uint8_t*>(data);
      send_time = (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
    }
  }
  gst_rtp_buffer_unmap(&rtp);
  if (!send_time) return false;
  common_utils::sync::MutexLock lock(mutex_);
  estimate_.on_packet(now_us, *send_time, size);
  // A receiving session's own reports may be seconds apart: each report due asks for one.
  if (!estimate_.due(now_us) || early_requested_) return false;
  // Stays set until `report_due` hands out a report, so the packets arriving in between do not
  // each ask for RTCP again.
  early_requested_ = true;
  return true;
}

std::optional<std::vector<std::uint8_t>> ReceiveSideBwe::report_due(std::int64_t now_us) {
  common_utils::sync::MutexLock lock(mutex_);
  // Checked before the estimate is asked, as asking would count a report as sent though it names
  // no stream.
  if (ssrcs_.empty()) return std::nullopt;
  const auto bps = estimate_.report_due(now_us);
  if (!bps) return std::nullopt;
  early_requested_ = false;
  return remb_fci(*bps, ssrcs_);
}

std::optional<double> ReceiveSideBwe::estimate_bps() const {
  common_utils::sync::MutexLock lock(mutex_);
  return estimate_.estimate_bps();
}

namespace {

using RembHolder = std::shared_ptr<ReceiveSideBwe>;

GstPadProbeReturn on_rtp_received(GstPad* pad, GstPadProbeInfo* info, gpointer holder) {
  const GstCallbackScope in_callback;
  tsan::taken_back(holder);
  const tsan::HandOverOnReturn hand_over(holder);  // to the probe's removal, which frees it
  ReceiveSideBwe& bwe = **static_cast<RembHolder*>(holder);
  // One arrival time serves a whole buffer list, since its packets reach the probe together.
  const std::int64_t now = g_get_monotonic_time();
  bool early = false;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    // The call stands left of `||` so that every packet is read: the other way round, the packets
    // after the first true answer would be skipped.
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      early = bwe.on_packet(now, gst_buffer_list_get(list, i)) || early;
  } else {
    early = bwe.on_packet(now, GST_PAD_PROBE_INFO_BUFFER(info));
  }
  // An early RTCP packet carries the report.
  if (early) ask_session_for_rtcp(pad, kEarlyReportDelay);
  return GST_PAD_PROBE_OK;
}

// rtpsession's "on-sending-rtcp": the compound packet about to leave, ours to add to.
gboolean on_sending_rtcp(GObject* /*session*/, GstBuffer* buffer, gboolean /*early*/,
                         gpointer holder) {
  const GstCallbackScope in_callback;
  tsan::taken_back(holder);
  const tsan::HandOverOnReturn hand_over(holder);  // to the session's finalize, which frees it
  ReceiveSideBwe& bwe = **static_cast<RembHolder*>(holder);
  const auto fci = bwe.report_due(g_get_monotonic_time());
  // FALSE leaves the compound packet as the session made it, the usual case between two reports.
  if (!fci) return FALSE;
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp)) return FALSE;
  // The REMB goes out under the SSRC of the compound's first report, or 0 when that packet is
  // neither a sender nor a receiver report.
  const guint32 sender = compound_sender_ssrc(rtcp);
  GstRTCPPacket packet;
  bool added = false;
  if (gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet)) {
    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_AFB);
    gst_rtcp_packet_fb_set_sender_ssrc(&packet, sender);
    gst_rtcp_packet_fb_set_media_ssrc(&packet, 0);
    // The length is in 32-bit words. `remb_fci` gives 8 bytes plus 4 for each SSRC, so the
    // division is exact: two SSRCs make 16 bytes, 4 words. It must be set before the copy, as it
    // reserves the room.
    if (gst_rtcp_packet_fb_set_fci_length(&packet, static_cast<guint16>(fci->size() / 4))) {
      std::copy(fci->begin(), fci->end(), gst_rtcp_packet_fb_get_fci(&packet));
      added = true;
    } else {
      // Without room for the content, the header just added is taken out again, so no empty
      // feedback message is sent.
      gst_rtcp_packet_remove(&packet);
    }
  }
  gst_rtcp_buffer_unmap(&rtcp);
  // An early packet that carries the report is not to be suppressed.
  return added ? TRUE : FALSE;
}

}  // namespace

// Only pads added after this call are hooked, so it has to come before rtpbin's receiving pads are
// requested. The signal handler owns a reference to `bwe` and frees it when disconnected.
void ReceiveSideBwe::watch_rtpbin(GstElement* rtpbin, const std::shared_ptr<ReceiveSideBwe>& bwe) {
  auto on_pad_added = +[](GstElement* bin, GstPad* pad, gpointer holder) {
    const auto& shared = *static_cast<RembHolder*>(holder);
    gchar* name = gst_pad_get_name(pad);
    // `receive_session` reads the session number right after these 14 characters, so other pads
    // must not reach it.
    if (g_str_has_prefix(name, "recv_rtp_sink_")) {
      GObject* internal = receive_session(bin, name);
      hook_receive_session(pad, internal, shared, &on_rtp_received, G_CALLBACK(on_sending_rtcp));
      if (internal != nullptr) g_object_unref(internal);
    }
    g_free(name);
  };
  g_signal_connect_data(
      rtpbin, "pad-added", G_CALLBACK(on_pad_added), new RembHolder(bwe),
      [](gpointer data, GClosure*) { delete static_cast<RembHolder*>(data); }, GConnectFlags(0));
}

}  // namespace ploxa::webrtc
