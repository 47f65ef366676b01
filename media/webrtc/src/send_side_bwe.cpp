#include "send_side_bwe.h"

#include <gst/rtp/rtp.h>

#include <algorithm>
#include <cstdlib>

#include "signaling_call.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc {
namespace {

constexpr std::int64_t kReferenceUnitUs = 64'000;
constexpr std::int64_t kDeltaUnitUs = 250;
// What a packet carries beside its RTP bytes on the wire: the SRTP tag, UDP and IPv4 headers
// and the sequence number's extension.
constexpr std::size_t kWireOverhead = 10 + 8 + 20 + 4;
// The padding's payload type: the receiver drops the SSRC whatever it carries.
constexpr std::uint8_t kPaddingPayloadType = 127;

std::uint16_t read16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

// The status symbols of the packet chunks: 0 not received, 1 small delta, 2 large delta.
std::optional<std::size_t> read_symbols(std::span<const std::uint8_t> fci, std::size_t count,
                                        std::vector<std::uint8_t>& symbols) {
  std::size_t at = 8;
  while (symbols.size() < count) {
    if (at + 2 > fci.size()) return std::nullopt;
    const std::uint16_t chunk = read16(fci, at);
    at += 2;
    const std::size_t left = count - symbols.size();
    if ((chunk & 0x8000) == 0) {
      // Run length: one symbol repeated.
      const std::size_t run = std::min<std::size_t>(chunk & 0x1fff, left);
      symbols.insert(symbols.end(), run, static_cast<std::uint8_t>((chunk >> 13) & 3));
    } else if ((chunk & 0x4000) == 0) {
      for (int i = 0; i < 14 && symbols.size() < count; ++i)
        symbols.push_back(static_cast<std::uint8_t>((chunk >> (13 - i)) & 1));
    } else {
      for (int i = 0; i < 7 && symbols.size() < count; ++i)
        symbols.push_back(static_cast<std::uint8_t>((chunk >> (2 * (6 - i))) & 3));
    }
  }
  return at;
}

std::int64_t monotonic_us() {
  return g_get_monotonic_time();
}

// The probe cluster of the padding being sent on this thread, while it passes the probe again.
thread_local int padding_cluster = -1;

// Numbers the packet; false for a retransmission beyond its share, which is dropped.
bool number_packet(SendSideBwe& bwe, GstBuffer* buffer, int id) {
  tsan::packet_taken_back(buffer);  // from the writers before the queue
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp)) return true;
  const std::size_t size = gst_buffer_get_size(buffer) + kWireOverhead;
  const auto sequence = bwe.on_send(monotonic_us(), gst_rtp_buffer_get_payload_type(&rtp), size,
                                    padding_cluster, gst_rtp_buffer_get_ssrc(&rtp));
  if (sequence) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(*sequence >> 8),
                                   static_cast<std::uint8_t>(*sequence & 0xff)};
    gst_rtp_buffer_add_extension_onebyte_header(&rtp, static_cast<guint8>(id), bytes, 2);
  }
  gst_rtp_buffer_unmap(&rtp);
  return sequence.has_value();
}

GstBuffer* padding_packet(SendSideBwe& bwe, std::size_t padding, GstClockTime pts) {
  GstBuffer* buffer = gst_rtp_buffer_new_allocate(0, static_cast<guint8>(padding), 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(buffer, GST_MAP_WRITE, &rtp)) {
    gst_buffer_unref(buffer);
    return nullptr;
  }
  gst_rtp_buffer_set_payload_type(&rtp, kPaddingPayloadType);
  gst_rtp_buffer_set_ssrc(&rtp, bwe.padding_ssrc());
  gst_rtp_buffer_set_seq(&rtp, bwe.next_padding_sequence());
  gst_rtp_buffer_set_timestamp(&rtp, 0);
  gst_rtp_buffer_unmap(&rtp);
  GST_BUFFER_PTS(buffer) = pts;
  return buffer;
}

// Sends the probe's padding due now ahead of the packet passing: it is pushed out of the same
// pad, on this thread, and passes this probe again to be numbered.
void send_padding(SendSideBwe& bwe, GstPad* pad, GstClockTime pts) {
  const PaddingDue due = bwe.padding_due(monotonic_us());
  padding_cluster = due.cluster;
  for (const std::size_t size : due.sizes) {
    GstBuffer* buffer = padding_packet(bwe, size, pts);
    if (buffer == nullptr || gst_pad_push(pad, buffer) != GST_FLOW_OK) break;
  }
  padding_cluster = -1;
}

// rtpsession's "on-sending-rtcp" of a sending session: the compound packet about to leave
// carries the answer to the last reference time.
gboolean on_sending_rtcp(GObject* /*session*/, GstBuffer* buffer, gboolean /*early*/,
                         gpointer bwe_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(bwe_ptr);
  const tsan::HandOverOnReturn hand_over(bwe_ptr);  // to the session's finalize, which frees it
  const SendSideBwe& bwe = **static_cast<std::shared_ptr<SendSideBwe>*>(bwe_ptr);
  const std::vector<std::uint8_t> xr = bwe.reference_time_reply(monotonic_us());
  if (xr.empty() || !gst_buffer_is_writable(buffer)) return FALSE;
  // The wrapped memory frees its copy only through the notify it is given.
  gpointer copy = g_memdup2(xr.data(), xr.size());
  gst_buffer_append_memory(buffer, gst_memory_new_wrapped(GstMemoryFlags(0), copy, xr.size(), 0,
                                                          xr.size(), copy, g_free));
  return FALSE;
}

// The sending session behind rtpbin's send source `pad` ("send_rtp_src_N") adds the answer to
// the remote end's reference times to each compound packet it sends. Called from the pad's
// first packet: rtpbin adds the pad under the lock that looking the session up takes.
void answer_reference_times(GstPad* pad, const std::shared_ptr<SendSideBwe>& bwe) {
  GstElement* rtpbin = gst_pad_get_parent_element(pad);
  if (rtpbin == nullptr) return;
  gchar* name = gst_pad_get_name(pad);
  GObject* internal = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session",
                        static_cast<guint>(std::strtoul(name + 13, nullptr, 10)), &internal);
  g_free(name);
  gst_object_unref(rtpbin);
  if (internal == nullptr) return;
  auto* holder = new std::shared_ptr<SendSideBwe>(bwe);
  // Made on this streaming thread, read on the session's RTCP thread: GLib's signal lock
  // orders the two.
  tsan::handed_over(holder);
  g_signal_connect_data(
      internal, "on-sending-rtcp", G_CALLBACK(&on_sending_rtcp), holder,
      [](gpointer p, GClosure*) {
        tsan::taken_back(p);
        delete static_cast<std::shared_ptr<SendSideBwe>*>(p);
      },
      GConnectFlags(0));
  g_object_unref(internal);
}

// The first packet of a send source hooks its session, then the probe goes.
GstPadProbeReturn on_first_rtp_sent(GstPad* pad, GstPadProbeInfo* /*info*/, gpointer bwe_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(bwe_ptr);
  const tsan::HandOverOnReturn hand_over(bwe_ptr);  // to the probe's removal, which frees it
  answer_reference_times(pad, *static_cast<std::shared_ptr<SendSideBwe>*>(bwe_ptr));
  return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn on_rtp_sent(GstPad* pad, GstPadProbeInfo* info, gpointer bwe_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(bwe_ptr);
  const tsan::HandOverOnReturn hand_over(bwe_ptr);  // to the probe's removal, which frees it
  SendSideBwe& bwe = **static_cast<std::shared_ptr<SendSideBwe>*>(bwe_ptr);
  const int id = bwe.extension_id();
  // One-byte headers carry ids 1..14.
  if (id <= 0 || id > 14) return GST_PAD_PROBE_OK;
  // The padding a media packet brings leaves ahead of it, so it is numbered first: the SFU's
  // feedback skips a number below the highest it has seen, and took each such packet for lost.
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
    GST_PAD_PROBE_INFO_DATA(info) = list;
    if (padding_cluster < 0 && gst_buffer_list_length(list) > 0)
      send_padding(bwe, pad, GST_BUFFER_PTS(gst_buffer_list_get(list, 0)));
    for (guint i = 0; i < gst_buffer_list_length(list);) {
      if (number_packet(bwe, gst_buffer_list_get_writable(list, i), id))
        ++i;
      else
        gst_buffer_list_remove(list, i, 1);
    }
    return gst_buffer_list_length(list) == 0 ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  if (padding_cluster < 0) send_padding(bwe, pad, GST_BUFFER_PTS(buffer));
  return number_packet(bwe, buffer, id) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

void read_rtcp(SendSideBwe& bwe, GstBuffer* buffer) {
  GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
  if (!gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp)) return;
  GstRTCPPacket packet;
  for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
       more = gst_rtcp_packet_move_to_next(&packet)) {
    if (gst_rtcp_packet_get_type(&packet) == GST_RTCP_TYPE_XR) {
      for (gboolean block = gst_rtcp_packet_xr_first_rb(&packet); block;
           block = gst_rtcp_packet_xr_next_rb(&packet)) {
        guint64 ntp = 0;
        if (gst_rtcp_packet_xr_get_block_type(&packet) == GST_RTCP_XR_TYPE_RRT &&
            gst_rtcp_packet_xr_get_rrt(&packet, &ntp))
          bwe.on_reference_time(monotonic_us(), ntp);
      }
      continue;
    }
    if (gst_rtcp_packet_get_type(&packet) != GST_RTCP_TYPE_RTPFB ||
        gst_rtcp_packet_fb_get_type(&packet) != GST_RTCP_RTPFB_TYPE_TWCC)
      continue;
    const guint8* fci = gst_rtcp_packet_fb_get_fci(&packet);
    const std::size_t length = gst_rtcp_packet_fb_get_fci_length(&packet) * 4u;
    if (fci != nullptr) bwe.on_feedback(monotonic_us(), {fci, length});
  }
  gst_rtcp_buffer_unmap(&rtcp);
}

GstPadProbeReturn on_rtcp_received(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer bwe_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(bwe_ptr);
  const tsan::HandOverOnReturn hand_over(bwe_ptr);  // to the probe's removal, which frees it
  SendSideBwe& bwe = **static_cast<std::shared_ptr<SendSideBwe>*>(bwe_ptr);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
    for (guint i = 0; i < gst_buffer_list_length(list); ++i)
      read_rtcp(bwe, gst_buffer_list_get(list, i));
  } else {
    read_rtcp(bwe, GST_PAD_PROBE_INFO_BUFFER(info));
  }
  return GST_PAD_PROBE_OK;
}

// Holds the branch's thread until the packets' turn. A list (a frame, from a payloader that
// pushes them so) waits as a whole: the next one waits for all of its bytes.
GstPadProbeReturn on_branch_packet(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer bwe_ptr) {
  const GstCallbackScope in_callback;
  tsan::taken_back(bwe_ptr);
  const tsan::HandOverOnReturn hand_over(bwe_ptr);  // to the probe's removal, which frees it
  SendSideBwe& bwe = **static_cast<std::shared_ptr<SendSideBwe>*>(bwe_ptr);
  std::size_t size = 0;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
    size = gst_buffer_list_calculate_size(GST_PAD_PROBE_INFO_BUFFER_LIST(info)) +
           kWireOverhead * gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
  } else {
    size = gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)) + kWireOverhead;
  }
  const std::int64_t now = monotonic_us();
  const std::int64_t at = bwe.departure_us(now, size);
  if (at > now) g_usleep(static_cast<gulong>(at - now));
  return GST_PAD_PROBE_OK;
}

void attach(GstPad* pad, const std::shared_ptr<SendSideBwe>& bwe, GstPadProbeCallback probe) {
  auto* holder = new std::shared_ptr<SendSideBwe>(bwe);
  // The probe runs on a streaming thread, which GStreamer starts under its own locks.
  tsan::handed_over(holder);
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      probe, holder, [](gpointer data) {
        tsan::taken_back(data);
        delete static_cast<std::shared_ptr<SendSideBwe>*>(data);
      });
}

}  // namespace

std::optional<TwccReport> parse_twcc_feedback(std::span<const std::uint8_t> fci) {
  if (fci.size() < 8) return std::nullopt;
  TwccReport report;
  report.base_sequence = read16(fci, 0);
  const std::size_t count = read16(fci, 2);
  // 24-bit signed, in 64 ms.
  std::int32_t reference = (fci[4] << 16) | (fci[5] << 8) | fci[6];
  if ((reference & 0x800000) != 0) reference -= 0x1000000;
  report.feedback_count = fci[7];
  std::vector<std::uint8_t> symbols;
  symbols.reserve(count);
  auto at = read_symbols(fci, count, symbols);
  if (!at) return std::nullopt;
  std::int64_t arrival = static_cast<std::int64_t>(reference) * kReferenceUnitUs;
  report.arrivals_us.reserve(count);
  for (const std::uint8_t symbol : symbols) {
    if (symbol == 0) {
      report.arrivals_us.emplace_back();
      continue;
    }
    if (symbol == 3) return std::nullopt;
    const std::size_t width = symbol == 1 ? 1 : 2;
    if (*at + width > fci.size()) return std::nullopt;
    const std::int64_t delta = symbol == 1 ? fci[*at] : static_cast<std::int16_t>(read16(fci, *at));
    *at += width;
    arrival += delta * kDeltaUnitUs;
    report.arrivals_us.emplace_back(arrival);
  }
  return report;
}

void SendSideBwe::set_retransmission_payload_types(std::vector<int> types) {
  common_utils::sync::MutexLock lock(mutex_);
  retransmission_types_ = std::move(types);
}

void ReferenceTimeReply::on_reference_time(std::int64_t now_us, std::uint64_t ntp) {
  last_.emplace(static_cast<std::uint32_t>(ntp >> 16), now_us);
}

void ReferenceTimeReply::on_media_ssrc(std::uint32_t ssrc) {
  if (std::ranges::find(ssrcs_, ssrc) != ssrcs_.end()) return;
  if (ssrcs_.size() == kMaxStreams) ssrcs_.erase(ssrcs_.begin());
  ssrcs_.push_back(ssrc);
}

std::vector<std::uint8_t> ReferenceTimeReply::packet(std::int64_t now_us) const {
  if (!last_ || ssrcs_.empty()) return {};
  // A delay of 0 reads as "no reference received"; a reply within 15 µs says 1.
  const std::int64_t delay = std::max<std::int64_t>(
      1, (std::max<std::int64_t>(0, now_us - last_->second) << 16) / 1'000'000);
  std::vector<std::uint8_t> out;
  out.reserve(24 * ssrcs_.size());
  const auto put32 = [&out](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // One packet a stream, each a block of one sub-block: the SFU reads only every other
  // sub-block of a longer block.
  for (const std::uint32_t ssrc : ssrcs_) {
    out.insert(out.end(), {0x80, GST_RTCP_TYPE_XR, 0, 5});  // 6 words, less one
    put32(ssrc);
    out.insert(out.end(), {GST_RTCP_XR_TYPE_DLRR, 0, 0, 3});  // 3 words follow
    put32(ssrc);
    put32(last_->first);
    put32(static_cast<std::uint32_t>(delay));
  }
  return out;
}

void SendSideBwe::on_reference_time(std::int64_t now_us, std::uint64_t ntp) {
  common_utils::sync::MutexLock lock(mutex_);
  reference_reply_.on_reference_time(now_us, ntp);
}

std::vector<std::uint8_t> SendSideBwe::reference_time_reply(std::int64_t now_us) const {
  common_utils::sync::MutexLock lock(mutex_);
  return reference_reply_.packet(now_us);
}

std::optional<std::uint16_t> SendSideBwe::on_send(std::int64_t now_us, int payload_type,
                                                  std::size_t size, int probe_cluster,
                                                  std::uint32_t ssrc) {
  common_utils::sync::MutexLock lock(mutex_);
  const bool retransmission =
      std::ranges::find(retransmission_types_, payload_type) != retransmission_types_.end();
  if (probe_cluster < 0 && ssrc != 0 && ssrc != padding_ssrc_ && !retransmission &&
      payload_type != kPaddingPayloadType)
    reference_reply_.on_media_ssrc(ssrc);
  if (probe_cluster < 0 && retransmission) {
    if (!retransmissions_.admit(now_us, size, estimator_.estimate_bps())) return std::nullopt;
    // It leaves at once, on the session's one sending thread, which audio shares; the paced
    // video waits its bytes out instead.
    pacer_.departure_us(now_us, size, estimator_.estimate_bps());
  }
  if (probe_cluster >= 0) prober_.on_padding_sent(now_us, size);
  const std::uint16_t sequence = next_sequence_++;
  sent_[sequence % kHistory] = Sent{now_us, sequence, size, probe_cluster};
  return sequence;
}

double SendSideBwe::retransmission_bps(std::int64_t now_us) {
  common_utils::sync::MutexLock lock(mutex_);
  return retransmissions_.rate_bps(now_us);
}

double SendSideBwe::retransmission_share(std::int64_t now_us) {
  common_utils::sync::MutexLock lock(mutex_);
  return retransmissions_.share(now_us);
}

double SendSideBwe::padding_bps(std::int64_t now_us) {
  common_utils::sync::MutexLock lock(mutex_);
  return prober_.padding_bps(now_us);
}

void SendSideBwe::set_demand_bps(double bps, bool layer_paused) {
  common_utils::sync::MutexLock lock(mutex_);
  demand_bps_ = bps;
  layer_paused_ = layer_paused;
}

PaddingDue SendSideBwe::padding_due(std::int64_t now_us) {
  common_utils::sync::MutexLock lock(mutex_);
  prober_.set_demand(demand_bps_, layer_paused_);
  PaddingDue due = prober_.on_packet(now_us, estimator_);
  if (due.started)
    estimator_.on_probe_sent(due.started->id, due.started->target_bps, due.started->packets);
  return due;
}

std::uint16_t SendSideBwe::next_padding_sequence() {
  common_utils::sync::MutexLock lock(mutex_);
  return padding_sequence_++;
}

void SendSideBwe::on_feedback(std::int64_t now_us, std::span<const std::uint8_t> fci) {
  const auto report = parse_twcc_feedback(fci);
  if (!report) return;
  std::vector<PacketFeedback> packets;
  packets.reserve(report->arrivals_us.size());
  common_utils::sync::MutexLock lock(mutex_);
  std::uint16_t sequence = report->base_sequence;
  for (const auto& arrival : report->arrivals_us) {
    Sent& sent = sent_[sequence % kHistory];
    // Each packet counts once; one that fell out of the history is not ours to judge.
    if (sent.sequence == sequence && sent.send_time_us >= 0) {
      packets.push_back({sent.send_time_us, arrival, sent.size, sent.probe_cluster});
      sent.send_time_us = -1;
    }
    ++sequence;
  }
  if (packets.empty()) return;
  estimator_.on_feedback(now_us, packets);
  retransmissions_.on_feedback(now_us, packets, estimator_.usage() == BandwidthUsage::kOverusing);
}

std::optional<double> SendSideBwe::estimate_bps() const {
  common_utils::sync::MutexLock lock(mutex_);
  return estimator_.estimate_bps();
}

std::int64_t SendSideBwe::departure_us(std::int64_t now_us, std::size_t size) {
  common_utils::sync::MutexLock lock(mutex_);
  return pacer_.departure_us(now_us, size, estimator_.estimate_bps());
}

void SendSideBwe::pace_branch(GstPad* branch_src, const std::shared_ptr<SendSideBwe>& bwe) {
  attach(branch_src, bwe, &on_branch_packet);
}

void SendSideBwe::watch_rtpbin(GstElement* rtpbin, const std::shared_ptr<SendSideBwe>& bwe) {
  auto on_pad_added = +[](GstElement* /*rtpbin*/, GstPad* pad, gpointer bwe_ptr) {
    const auto& shared = *static_cast<std::shared_ptr<SendSideBwe>*>(bwe_ptr);
    gchar* name = gst_pad_get_name(pad);
    if (g_str_has_prefix(name, "send_rtp_src_")) {
      attach(pad, shared, &on_first_rtp_sent);
      attach(pad, shared, &on_rtp_sent);
    }
    if (g_str_has_prefix(name, "recv_rtcp_sink_")) attach(pad, shared, &on_rtcp_received);
    g_free(name);
  };
  g_signal_connect_data(
      rtpbin, "pad-added", G_CALLBACK(on_pad_added), new std::shared_ptr<SendSideBwe>(bwe),
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SendSideBwe>*>(data); },
      GConnectFlags(0));
}

}  // namespace ploxa::webrtc
