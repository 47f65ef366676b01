#include "gst_util.h"

#include <openssl/crypto.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <nss.h>
#include <prinit.h>

#include <nlohmann/json.hpp>

#include "openh264_encoder.h"
#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc::gst {
namespace {

// What the process's end waits for bounded holds: a plugin's load takes well under a second.
// Longer, the load cannot go on (the exiting thread holds a lock it waits for, GStreamer's
// plugin lock among them), and the end goes on without it.
constexpr std::chrono::seconds kExitWaitLimit{2};

// Held work of the process; never destroyed: the engine's threads reach it after the
// process's static destructors have run.
struct ExitGate {
  common_utils::sync::Mutex mutex;
  std::condition_variable_any released;  // waits on mutex
  int bounded PLOXA_GUARDED_BY(mutex) = 0;
  int to_its_end PLOXA_GUARDED_BY(mutex) = 0;
  bool closed PLOXA_GUARDED_BY(mutex) = false;
};

ExitGate& exit_gate() {
  static ExitGate* const gate = new ExitGate();
  return *gate;
}

void close_exit_gate() {
  ExitGate& gate = exit_gate();
  common_utils::sync::MutexLock lock(gate.mutex);
  gate.closed = true;
  const auto deadline = std::chrono::steady_clock::now() + kExitWaitLimit;
  while (gate.to_its_end > 0 || gate.bounded > 0) {
    if (gate.to_its_end > 0) {
      gate.released.wait(gate.mutex);
    } else if (gate.released.wait_until(gate.mutex, deadline) == std::cv_status::timeout) {
      return;
    }
  }
}

}  // namespace

void ensure_initialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    // NSPR starts itself on first use, and that start is not safe from two threads at once:
    // the preload's NSS context on the worker and libsrtp's (a call's first SRTP element, on
    // webrtcbin's thread) found its once-lock not yet made and crashed in PR_CallOnce.
    PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 0);
    // NSS's start seeds its random generator from the whole environment: here, on the thread
    // that makes the context, where the environment is read, not on the worker while the host
    // may set a variable.
    keep_srtp_crypto_open();
    gst_init(nullptr, nullptr);
    openh264::register_element();
    // Exit handlers run in reverse order of registration: OpenSSL registers its clean-up on
    // its first initialisation, which must therefore come before ours (with no option at all
    // it returns before initialising anything, hence a cheap one).
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    exit_gate();
    std::atexit(&close_exit_gate);
  });
}

ExitHold::ExitHold(Wait wait) : wait_(wait) {
  ExitGate& gate = exit_gate();
  common_utils::sync::MutexLock lock(gate.mutex);
  if (gate.closed) return;
  ++(wait_ == Wait::kBounded ? gate.bounded : gate.to_its_end);
  held_ = true;
}

ExitHold::~ExitHold() {
  if (!held_) return;
  ExitGate& gate = exit_gate();
  common_utils::sync::MutexLock lock(gate.mutex);
  --(wait_ == Wait::kBounded ? gate.bounded : gate.to_its_end);
  gate.released.notify_all();
}

GstElementFactory* load_factory(const char* name) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) return nullptr;
  GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory));
  gst_object_unref(factory);
  return loaded != nullptr ? GST_ELEMENT_FACTORY(loaded) : nullptr;
}

GstElement* make(const char* factory, const char* name) {
  return gst_element_factory_make(factory, name);
}

bool has_element(const char* factory) {
  ensure_initialized();
  GstElementFactory* f = gst_element_factory_find(factory);
  if (f == nullptr) return false;
  gst_object_unref(f);
  return true;
}

bool made_by(GstElement* element, std::string_view factory) {
  GstElementFactory* f = gst_element_get_factory(element);
  return f != nullptr && gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(f)) == factory;
}

void keep_srtp_crypto_open() {
  // The flags are libsrtp's own, so its contexts join this one.
  static NSSInitContext* const held =
      NSS_InitContext("", "", "", "", nullptr,
                      NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB |
                          NSS_INIT_FORCEOPEN | NSS_INIT_OPTIMIZESPACE);
  (void)held;
}

bool preload_call_element(std::size_t step) {
  // The first two are loaded only: an instance of either would start a connection's machinery
  // (the DTLS decoder's default certificate is made elsewhere). The others are made once and
  // dropped: their plugins load and their classes are set up.
  static constexpr std::array<const char*, 18> kElements = {
      "webrtcbin", "dtlssrtpdec", "nicesrc",      "nicesink",      "srtpenc",    "srtpdec",
      "rtpbin",    "rtpfunnel",   "opusenc",      "opusdec",       "rtpopuspay", "rtpopusdepay",
      "appsrc",    "appsink",     "audioconvert", "audioresample", "queue",      "capsfilter"};
  constexpr std::size_t kLoadedOnly = 2;
  ensure_initialized();
  const ExitHold hold;
  if (!hold || step >= kElements.size()) return false;
  const char* name = kElements[step];
  if (step < kLoadedOnly) {
    if (GstElementFactory* factory = load_factory(name)) gst_object_unref(factory);
  } else if (GstElement* element = gst_element_factory_make(name, nullptr)) {
    gst_object_unref(gst_object_ref_sink(element));
  }
  return true;
}

void preload_element(const char* factory) {
  ensure_initialized();
  const ExitHold hold;
  if (!hold) return;
  if (GstElement* element = gst_element_factory_make(factory, nullptr))
    gst_object_unref(gst_object_ref_sink(element));
}

GstWebRTCSessionDescription* parse_description(GstWebRTCSDPType type, const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK) return nullptr;
  // The parser accepts almost anything; a description needs at least a version and origin.
  if (gst_sdp_message_get_version(message) == nullptr ||
      gst_sdp_message_get_origin(message) == nullptr ||
      gst_sdp_message_get_origin(message)->sess_id == nullptr) {
    gst_sdp_message_free(message);
    return nullptr;
  }
  return gst_webrtc_session_description_new(type, message);
}

std::string description_text(const GstWebRTCSessionDescription* description) {
  if (description == nullptr) return {};
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

namespace {

nlohmann::json enum_json(const GValue* value, OtherValues others) {
  GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(G_VALUE_TYPE(value)));
  const GEnumValue* v = g_enum_get_value(klass, g_value_get_enum(value));
  nlohmann::json out = v != nullptr ? nlohmann::json(v->value_nick)
                       : others == OtherValues::kSerialized
                           ? nlohmann::json(g_value_get_enum(value))
                           : nlohmann::json(nullptr);
  g_type_class_unref(klass);
  return out;
}

nlohmann::json other_json(const GValue* value, OtherValues others) {
  if (others == OtherValues::kNull) return nullptr;
  gchar* text = gst_value_serialize(value);
  nlohmann::json out = text != nullptr ? nlohmann::json(text) : nlohmann::json(nullptr);
  g_free(text);
  return out;
}

nlohmann::json value_json(const GValue* value, OtherValues others) {
  const GType type = G_VALUE_TYPE(value);
  if (type == G_TYPE_STRING) {
    const char* s = g_value_get_string(value);
    return s != nullptr ? nlohmann::json(s) : nlohmann::json(nullptr);
  }
  if (type == G_TYPE_BOOLEAN) return g_value_get_boolean(value) != FALSE;
  if (type == G_TYPE_INT) return g_value_get_int(value);
  if (type == G_TYPE_UINT) return g_value_get_uint(value);
  if (type == G_TYPE_INT64) return g_value_get_int64(value);
  if (type == G_TYPE_UINT64) return g_value_get_uint64(value);
  if (type == G_TYPE_DOUBLE) return g_value_get_double(value);
  if (type == G_TYPE_FLOAT) return g_value_get_float(value);
  if (type == GST_TYPE_STRUCTURE) return structure_json(gst_value_get_structure(value), others);
  // Stats types and states read as their standard names ("outbound-rtp", "succeeded").
  if (G_TYPE_IS_ENUM(type)) return enum_json(value, others);
  return other_json(value, others);
}

}  // namespace

nlohmann::json structure_json(const GstStructure* s, OtherValues others) {
  nlohmann::json out = nlohmann::json::object();
  const int n = gst_structure_n_fields(s);
  for (int i = 0; i < n; ++i) {
    const char* name = gst_structure_nth_field_name(s, static_cast<guint>(i));
    out[name] = value_json(gst_structure_get_value(s, name), others);
  }
  return out;
}

std::optional<std::string> promise_error(GstPromise* promise) {
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
    return "the operation was interrupted";
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply == nullptr) return std::nullopt;
  if (gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
  }
  return std::nullopt;
}

}  // namespace ploxa::webrtc::gst
