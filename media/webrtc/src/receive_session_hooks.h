// What our receive-side RTCP writers (REMB, transport-wide feedback) attach to each of rtpbin's
// receiving sessions: a probe on the packets arriving, a handler of the compound packets the
// session sends.
#pragma once

#include <gst/gst.h>
#include <gst/rtp/rtp.h>

#include <cstdlib>
#include <memory>

#include "tsan_hand_over.h"

namespace ploxa::webrtc {

// rtpbin's session behind its receiving pad named `name` ("recv_rtp_sink_N"): a reference of
// the caller's, or null.
inline GObject* receive_session(GstElement* rtpbin, const gchar* name) {
  GObject* internal = nullptr;
  g_signal_emit_by_name(rtpbin, "get-internal-session",
                        static_cast<guint>(std::strtoul(name + 14, nullptr, 10)), &internal);
  return internal;
}

// On rtpbin's receiving pad `pad` and its session `internal` (null for none): `on_rtp` sees
// every packet arriving there and `on_sending_rtcp` every compound packet the session sends,
// each with a holder of its own of `shared` (a `std::shared_ptr<T>*`), freed with the probe and
// the handler.
template <class T>
void hook_receive_session(GstPad* pad, GObject* internal, const std::shared_ptr<T>& shared,
                          GstPadProbeCallback on_rtp, GCallback on_sending_rtcp) {
  using Holder = std::shared_ptr<T>;
  auto* probe_holder = new Holder(shared);
  tsan::handed_over(probe_holder);
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      on_rtp, probe_holder, [](gpointer p) {
        tsan::taken_back(p);
        delete static_cast<Holder*>(p);
      });
  if (internal == nullptr) return;
  // Made on this streaming thread, read on the session's RTCP thread: GLib's signal lock
  // orders the two.
  auto* rtcp_holder = new Holder(shared);
  tsan::handed_over(rtcp_holder);
  g_signal_connect_data(
      internal, "on-sending-rtcp", on_sending_rtcp, rtcp_holder,
      [](gpointer p, GClosure*) {
        tsan::taken_back(p);
        delete static_cast<Holder*>(p);
      },
      GConnectFlags(0));
}

// Asks the session of rtpbin's receiving pad `pad` ("recv_rtp_sink_N") to send RTCP within
// `within` nanoseconds.
inline void ask_session_for_rtcp(GstPad* pad, guint64 within) {
  GstElement* rtpbin = gst_pad_get_parent_element(pad);
  if (rtpbin == nullptr) return;
  gchar* name = gst_pad_get_name(pad);
  GObject* internal = receive_session(rtpbin, name);
  g_free(name);
  if (internal != nullptr) {
    g_signal_emit_by_name(internal, "send-rtcp", within);
    g_object_unref(internal);
  }
  gst_object_unref(rtpbin);
}

// The SSRC a compound packet speaks for: that of its first report.
inline guint32 compound_sender_ssrc(GstRTCPBuffer& rtcp) {
  GstRTCPPacket first;
  guint32 sender = 0;
  if (gst_rtcp_buffer_get_first_packet(&rtcp, &first)) {
    if (gst_rtcp_packet_get_type(&first) == GST_RTCP_TYPE_SR)
      gst_rtcp_packet_sr_get_sender_info(&first, &sender, nullptr, nullptr, nullptr, nullptr);
    else if (gst_rtcp_packet_get_type(&first) == GST_RTCP_TYPE_RR)
      sender = gst_rtcp_packet_rr_get_ssrc(&first);
  }
  return sender;
}

}  // namespace ploxa::webrtc
