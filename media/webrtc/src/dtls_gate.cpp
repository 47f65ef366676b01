#include "dtls_gate.h"

#include <atomic>
#include <map>
#include <optional>
#include <string>

#include "gst_util.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"
#include "tsan_hand_over.h"

namespace ploxa::webrtc::gst {
namespace {

struct Gate {
  GWeakRef encoder;
  Gate() { g_weak_ref_init(&encoder, nullptr); }
  ~Gate() { g_weak_ref_clear(&encoder); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
};

// The nick of the encoder's "connection-state" (the DTLS plugin's enumeration).
std::string connection_state(GstElement* encoder) {
  GValue value = G_VALUE_INIT;
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), "connection-state");
  if (spec == nullptr || !G_IS_PARAM_SPEC_ENUM(spec)) return "";
  g_value_init(&value, spec->value_type);
  g_object_get_property(G_OBJECT(encoder), "connection-state", &value);
  GEnumValue* found =
      g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, g_value_get_enum(&value));
  std::string nick = found != nullptr ? found->value_nick : "";
  g_value_unset(&value);
  return nick;
}

// A client's connection is "connecting" as it starts, before its hello goes out, so no answer
// comes before; a server's stays "new" until the peer's hello, and has started once its
// encoder is past READY. An encoder without its connection yet reads "closed".
bool encoder_started(GstElement* encoder) {
  const std::string state = connection_state(encoder);
  if (state == "connecting" || state == "connected") return true;
  GST_OBJECT_LOCK(encoder);
  const bool up = GST_STATE(encoder) >= GST_STATE_PAUSED;
  GST_OBJECT_UNLOCK(encoder);
  return up;
}

// RFC 7983's range for DTLS; STUN and SRTP pass as before.
bool is_dtls_record(GstBuffer* buffer) {
  guint8 first = 0;
  return gst_buffer_extract(buffer, 0, &first, 1) == 1 && first >= 20 && first <= 63;
}

GstPadProbeReturn drop_early_dtls(GstPad* /*pad*/, GstPadProbeInfo* info, gpointer data) {
  auto* gate = static_cast<Gate*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (buffer == nullptr || !is_dtls_record(buffer)) return GST_PAD_PROBE_OK;
  auto* encoder = static_cast<GstElement*>(g_weak_ref_get(&gate->encoder));
  const bool up = encoder != nullptr && encoder_started(encoder);
  if (encoder != nullptr) gst_object_unref(encoder);
  if (up) return GST_PAD_PROBE_REMOVE;
  PLOXA_DEBUG(kLogTarget, "a DTLS record came before the connection started: dropped");
  return GST_PAD_PROBE_DROP;
}

std::string connection_id(GstElement* element) {
  gchar* id = nullptr;
  g_object_get(element, "connection-id", &id, nullptr);
  std::string out = id != nullptr ? id : "";
  g_free(id);
  return out;
}

// Our toggle reference on a DTLS element: once every other reference is gone, a wait due at once
// on the system clock drops it on that clock's thread. `scheduled` keeps it to one wait should
// the count go up and down again.
struct ClockThreadRelease {
  GObject* element;
  std::atomic<bool> scheduled{false};
  // From the wait to the disposal: the connection it may free must not meet OpenSSL's clean-up
  // at exit.
  std::optional<ExitHold> exit_hold;
};

void on_toggle(gpointer data, GObject* element, gboolean is_last_ref);

gboolean drop_on_clock_thread(GstClock* /*clock*/, GstClockTime /*time*/, GstClockID /*id*/,
                              gpointer data) {
  auto* release = static_cast<ClockThreadRelease*>(data);
  tsan::taken_back(release);
  g_object_remove_toggle_ref(release->element, &on_toggle, release);
  delete release;
  return TRUE;
}

void on_toggle(gpointer data, GObject* /*element*/, gboolean is_last_ref) {
  auto* release = static_cast<ClockThreadRelease*>(data);
  // Made where the element was added, dropped on the clock's thread: GLib's locks order both.
  tsan::taken_back(release);
  if (!is_last_ref || release->scheduled.exchange(true)) return;
  release->exit_hold.emplace();
  tsan::handed_over(release);
  GstClock* clock = gst_system_clock_obtain();
  GstClockID id = gst_clock_new_single_shot_id(clock, gst_clock_get_time(clock));
  const GstClockReturn queued =
      gst_clock_id_wait_async(id, &drop_on_clock_thread, release, nullptr);
  gst_clock_id_unref(id);
  gst_object_unref(clock);
  if (queued != GST_CLOCK_OK) drop_on_clock_thread(nullptr, 0, nullptr, release);
}

// A transport's decoder and encoder sit in its receive and send bins, which webrtcbin adds one
// after the other; whichever comes first waits here for the other, by connection id.
struct Pairing {
  common_utils::sync::Mutex mutex;
  std::map<std::string, GstPad*> decoders PLOXA_GUARDED_BY(mutex);      // sink pads, a ref each
  std::map<std::string, GstElement*> encoders PLOXA_GUARDED_BY(mutex);  // a reference each
  ~Pairing() {
    common_utils::sync::MutexLock lock(mutex);
    for (auto& [id, pad] : decoders) gst_object_unref(pad);
    for (auto& [id, encoder] : encoders) gst_object_unref(encoder);
  }
};

void pair_one(Pairing& pairing, GstElement* element) {
  const bool decoder = made_by(element, "dtlssrtpdec");
  if (!decoder && !made_by(element, "dtlsenc")) return;
  const std::string id = connection_id(element);
  if (id.empty()) return;
  GstPad* sink = nullptr;
  GstElement* encoder = nullptr;
  {
    common_utils::sync::MutexLock lock(pairing.mutex);
    if (decoder) {
      auto other = pairing.encoders.find(id);
      if (other == pairing.encoders.end()) {
        pairing.decoders[id] = gst_element_get_static_pad(element, "sink");
        return;
      }
      encoder = other->second;
      pairing.encoders.erase(other);
      sink = gst_element_get_static_pad(element, "sink");
    } else {
      auto other = pairing.decoders.find(id);
      if (other == pairing.decoders.end()) {
        pairing.encoders[id] = GST_ELEMENT(gst_object_ref(element));
        return;
      }
      sink = other->second;
      pairing.decoders.erase(other);
      encoder = GST_ELEMENT(gst_object_ref(element));
    }
  }
  if (sink != nullptr) hold_dtls_until_started(sink, encoder);
  if (sink != nullptr) gst_object_unref(sink);
  gst_object_unref(encoder);
}

void pair_dtls_elements(GstBin* /*webrtcbin*/, GstElement* element, gpointer data) {
  auto& pairing = *static_cast<Pairing*>(data);
  if (!GST_IS_BIN(element)) return;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(element));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* child = GST_ELEMENT(g_value_get_object(&item));
    pair_one(pairing, child);
    if (made_by(child, "dtlsdec") || made_by(child, "dtlsenc")) dispose_on_clock_thread(child);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

}  // namespace

void hold_dtls_until_started(GstPad* decoder_sink, GstElement* encoder) {
  auto* gate = new Gate;
  g_weak_ref_set(&gate->encoder, encoder);
  gst_pad_add_probe(decoder_sink, GST_PAD_PROBE_TYPE_BUFFER, &drop_early_dtls, gate,
                    [](gpointer data) { delete static_cast<Gate*>(data); });
}

void dispose_on_clock_thread(GstElement* element) {
  // A second toggle reference would silence both: one per element.
  if (!g_object_replace_qdata(G_OBJECT(element), g_quark_from_static_string("ploxa-clock-release"),
                              nullptr, GINT_TO_POINTER(1), nullptr, nullptr)) {
    return;
  }
  auto* release = new ClockThreadRelease{G_OBJECT(element)};
  tsan::handed_over(release);
  g_object_add_toggle_ref(G_OBJECT(element), &on_toggle, release);
}

void hold_dtls_records(GstElement* webrtcbin) {
  auto* pairing = new Pairing;
  g_signal_connect_data(
      webrtcbin, "element-added", G_CALLBACK(&pair_dtls_elements), pairing,
      [](gpointer data, GClosure*) { delete static_cast<Pairing*>(data); }, GConnectFlags{});
}

}  // namespace ploxa::webrtc::gst
