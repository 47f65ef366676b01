// Transport facts for the statistics; see transport_probe.h.
#include "stats/transport_probe.h"

#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <string>
#include <string_view>

#include "tsan_hand_over.h"

namespace ploxa::webrtc::stats {
namespace {

// One direction's counters, with a share of their owner.
struct Side {
  // Holds the shared Counts, so the two counter pointers below stay valid even when a probe
  // outlives the TransportProbe that installed it.
  std::shared_ptr<void> keep;
  // Points into the Counts held by `keep`; the streaming thread adds here while `read` loads from
  // other threads, hence the atomics.
  std::atomic<double>* bytes;
  std::atomic<double>* packets;
  // Null for the receiving direction, which makes the probe skip both the clock and the packet
  // matching.
  std::shared_ptr<PacketSendDelay> delay;  // the sending side's
};

// Microseconds on the monotonic clock: good for differences between two readings, not for a time
// of day.
std::int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Shows the packet's bytes to the delay matcher together with the time the socket took it. A
// buffer that cannot be mapped is left unmatched, but its size has already been counted by the
// caller.
void match_sent(PacketSendDelay& delay, GstBuffer* buffer, std::int64_t now) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
  delay.on_socket(map.data, map.size, now);
  gst_buffer_unmap(buffer, &map);
}

// Adds by compare-and-swap, since atomic doubles gain fetch_add only with C++20. A failed exchange
// reloads `cur`: if two threads add 100 and 50 to 1000 and the 100 lands first, the other sees
// 1100 and stores 1150, so no addition is lost.
void add(std::atomic<double>& a, double v) {
  double cur = a.load();
  while (!a.compare_exchange_weak(cur, cur + v)) {
  }
}

// The switch has no default, so a compiler that checks enum switches can point out a missing
// state; a value outside the enum falls through to "new".
const char* dtls_state_name(GstWebRTCDTLSTransportState state) {
  switch (state) {
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW:
      return "new";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CLOSED:
      return "closed";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_FAILED:
      return "failed";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTING:
      return "connecting";
    case GST_WEBRTC_DTLS_TRANSPORT_STATE_CONNECTED:
      return "connected";
  }
  return "new";
}

const char* ice_state_name(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return "new";
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return "checking";
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return "connected";
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return "completed";
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return "failed";
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return "disconnected";
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return "closed";
  }
  return "new";
}

// Looks the property up first, because g_object_get on a name the class lacks logs a warning. An
// absent property and a null value both give an empty text. The string g_object_get returns is our
// copy and is freed here.
std::string string_property(GObject* object, const char* name) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), name) == nullptr) return {};
  gchar* value = nullptr;
  g_object_get(object, name, &value, nullptr);
  std::string out = value != nullptr ? value : "";
  g_free(value);
  return out;
}

// One probe per socket element; the element's pad of the given direction.
void probe(GstElement* element, const char* pad_name, Side* side) {
  // Takes ownership of `side`: it is deleted here when there is no element or no such pad, and
  // otherwise by the destroy callback when the probe goes away.
  GstPad* pad = element != nullptr ? gst_element_get_static_pad(element, pad_name) : nullptr;
  if (pad == nullptr) {
    delete side;
    return;
  }
  // The socket's streaming thread already runs: the probe reaches it under the pad's lock.
  tsan::handed_over(side);
  // Both probe types are needed: packets pushed as a buffer list do not trigger a probe that asks
  // for single buffers only.
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        tsan::taken_back(data);
        // The probe's removal frees `data` after this call, under the pad's lock.
        const tsan::HandOverOnReturn hand_over(data);
        auto* s = static_cast<Side*>(data);
        // Read once per call, so that all packets of one list carry the same socket time.
        const std::int64_t now = s->delay ? steady_us() : 0;
        // Each buffer of a list counts as one packet: a list of three 1200-byte buffers adds 3600
        // bytes and 3 packets.
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
          GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
          add(*s->bytes, static_cast<double>(gst_buffer_list_calculate_size(list)));
          add(*s->packets, static_cast<double>(gst_buffer_list_length(list)));
          for (guint i = 0; s->delay && i < gst_buffer_list_length(list); ++i)
            match_sent(*s->delay, gst_buffer_list_get(list, i), now);
        } else {
          add(*s->bytes, static_cast<double>(gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info))));
          add(*s->packets, 1);
          if (s->delay) match_sent(*s->delay, GST_PAD_PROBE_INFO_BUFFER(info), now);
        }
        // Lets the data pass and keeps the probe installed for the next buffer.
        return GST_PAD_PROBE_OK;
      },
      side,
      [](gpointer data) {
        tsan::taken_back(data);
        delete static_cast<Side*>(data);
      });
  // Drops only the reference taken by gst_element_get_static_pad; the pad lives on with its
  // element and keeps the probe.
  gst_object_unref(pad);
}

// The SRTP protection profile the DTLS handshake chose, by its registered name; nothing before
// the handshake. dtlsdec tells the profile's cipher and authentication, not the TLS cipher suite.
std::optional<std::string> srtp_profile(GstElement* webrtcbin) {
  std::optional<std::string> out;
  // Walks nested bins too, as dtlsdec sits inside the transport bins and not directly in
  // webrtcbin.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtcbin));
  GValue item = G_VALUE_INIT;
  while (!out && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr &&
        std::string_view(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) == "dtlsdec") {
      // Zero matches neither pair below, so a decoder without a known profile leaves `out` empty
      // and the walk goes on to the next element.
      guint cipher = 0;
      guint auth = 0;
      g_object_get(element, "srtp-cipher", &cipher, "srtp-auth", &auth, nullptr);
      // 1: AES-128 in counter mode; authentication 1: HMAC-SHA1 of 32 bits, 2: of 80 bits.
      if (cipher == 1 && auth == 1) out = "SRTP_AES128_CM_HMAC_SHA1_32";
      if (cipher == 1 && auth == 2) out = "SRTP_AES128_CM_HMAC_SHA1_80";
    }
    // Releases the reference to this element but keeps the value's type, ready for the next step
    // of the iterator.
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return out;
}

}  // namespace

// Returns the first transport found on any transceiver's sender; with everything bundled on one
// transport, the first one serves for all.
GObject* find_dtls_transport(GstElement* webrtcbin) {
  GArray* list = nullptr;
  g_signal_emit_by_name(webrtcbin, "get-transceivers", &list);
  if (list == nullptr) return nullptr;
  GObject* dtls = nullptr;
  for (guint i = 0; i < list->len && dtls == nullptr; ++i) {
    auto* t = g_array_index(list, GstWebRTCRTPTransceiver*, i);
    GObject* sender = nullptr;
    g_object_get(t, "sender", &sender, nullptr);
    if (sender == nullptr) continue;
    // Gives us a reference of our own, so `dtls` outlasts the sender and the list released below.
    // It stays null when the sender has no transport yet, and the loop tries the next transceiver.
    g_object_get(sender, "transport", &dtls, nullptr);
    g_object_unref(sender);
  }
  g_array_unref(list);
  return dtls;
}

TransportProbe::TransportProbe() : counts_(std::make_shared<Counts>()) {}
TransportProbe::~TransportProbe() = default;

void TransportProbe::attach(GstElement* webrtcbin) {
  // The early returns here and below leave the flag unset when no transport exists yet, so the
  // caller can simply try again later.
  if (attached_.load()) return;
  GObject* dtls = find_dtls_transport(webrtcbin);
  if (dtls == nullptr) return;
  GstWebRTCICETransport* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  g_object_unref(dtls);
  if (ice == nullptr) return;
  // The exchange lets one caller through even if two passed the first check together; a second set
  // of probes would count every packet twice.
  if (!attached_.exchange(true)) {
    // Everything leaving or reaching the socket: STUN, DTLS, SRTP and SRTCP.
    probe(ice->sink, "sink",
          new Side{counts_, &counts_->bytes_sent, &counts_->packets_sent, send_delay_});
    probe(ice->src, "src",
          new Side{counts_, &counts_->bytes_received, &counts_->packets_received, nullptr});
  }
  gst_object_unref(ice);
}

// Fields keep their TransportInput defaults for whatever cannot be learnt yet. The counters are
// loaded one after another, so bytes and packets may differ by a packet that passes in between.
TransportInput TransportProbe::read(GstElement* webrtcbin) const {
  TransportInput in;
  if (attached_.load()) {
    in.bytes_sent = counts_->bytes_sent.load();
    in.bytes_received = counts_->bytes_received.load();
    in.packets_sent = counts_->packets_sent.load();
    in.packets_received = counts_->packets_received.load();
  }
  GObject* dtls = find_dtls_transport(webrtcbin);
  if (dtls == nullptr) return in;
  GstWebRTCDTLSTransportState state = GST_WEBRTC_DTLS_TRANSPORT_STATE_NEW;
  g_object_get(dtls, "state", &state, nullptr);
  in.dtls_state = dtls_state_name(state);
  in.local_certificate_pem = string_property(dtls, "certificate");
  in.remote_certificate_pem = string_property(dtls, "remote-certificate");
  if (in.dtls_state == "connected") in.srtp_cipher = srtp_profile(webrtcbin);
  GstWebRTCICETransport* ice = nullptr;
  g_object_get(dtls, "transport", &ice, nullptr);
  if (ice != nullptr) {
    GstWebRTCICEConnectionState ice_state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(ice, "state", &ice_state, nullptr);
    in.ice_state = ice_state_name(ice_state);
    in.ice_controlling = ice->role == GST_WEBRTC_ICE_ROLE_CONTROLLING;
    gst_object_unref(ice);
  }
  g_object_unref(dtls);
  return in;
}

}  // namespace ploxa::webrtc::stats
