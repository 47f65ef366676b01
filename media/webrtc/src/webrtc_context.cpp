#include "ploxa/webrtc/webrtc_context.h"

#include <cstdio>
#include <string>

#include <glib.h>

#include "ploxa/wire_json/wire_json.h"

#include "gst_util.h"

namespace ploxa::webrtc {

const char* to_string(NativeContextError error) {
  switch (error) {
    case NativeContextError::WebRTCThreadStart:
      return "WebRTCThreadStart";
    case NativeContextError::PeerConnectionCreation:
      return "PeerConnectionCreation";
    case NativeContextError::NetworkIgnoreListInvalid:
      return "NetworkIgnoreListInvalid";
    case NativeContextError::CustomAudioDeviceModuleCreationFailed:
      return "CustomAudioDeviceModuleCreationFailed";
  }
  return "Unknown";
}

Result<std::vector<std::string>> parse_network_ignore_list(const std::string& json_text) {
  if (!g_utf8_validate(json_text.data(), static_cast<gssize>(json_text.size()), nullptr)) {
    return RtcError{ErrorKind::kInvalidArgument, "Network ignore list JSON is invalid UTF-8"};
  }
  auto list = wire_json::from_text<std::vector<std::string>>(json_text);
  if (!list) return RtcError{ErrorKind::kInvalidArgument, "Network ignore list JSON is invalid"};
  for (const auto& text : *list) {
    if (text.find('\0') != std::string::npos) {
      return RtcError{ErrorKind::kInvalidArgument, "Got null char in network ignore list entry"};
    }
  }
  return std::move(*list);
}

std::variant<std::unique_ptr<WebRtcContext>, WebRtcContext::CreateError> WebRtcContext::create(
    const WebRtcContextParams& params) {
  auto network = std::unique_ptr<Thread>(rtc_thread_create_with_socket_server());
  auto signaling = std::unique_ptr<Thread>(rtc_thread_create());
  auto worker = std::unique_ptr<Thread>(rtc_thread_create());
  network->SetName("ploxa_network_thread");
  signaling->SetName("ploxa_signaling_thread");
  worker->SetName("ploxa_worker_thread");
  if (!network->Start() || !signaling->Start() || !worker->Start()) {
    return CreateError{NativeContextError::WebRTCThreadStart, "a WebRTC thread did not start"};
  }
  std::vector<std::string> ignore;
  if (params.network_ignore_list) {
    if (auto text = params.network_ignore_list()) {
      auto list = parse_network_ignore_list(*text);
      if (!list)
        return CreateError{NativeContextError::NetworkIgnoreListInvalid, list.error().message};
      ignore = std::move(list).value();
    }
  }
  gst::ensure_initialized();
  if (!gst::has_element("webrtcbin")) {
    return CreateError{NativeContextError::PeerConnectionCreation,
                       "GStreamer's webrtcbin is not installed"};
  }
  auto factory = make_ref_counted<PeerConnectionFactoryInterface>(
      std::move(network), std::move(worker), std::move(signaling), std::move(ignore));
  ScopedRefPtr<RefCountInterface> module;
  if (params.audio_device_module) {
    RefCountInterface* made = nullptr;
    factory->worker_thread()->BlockingCall(
        [&] { made = params.audio_device_module(factory.get()); });
    if (made == nullptr) {
      return CreateError{NativeContextError::CustomAudioDeviceModuleCreationFailed,
                         "the host's audio device module callback answered null"};
    }
    module = ScopedRefPtr<RefCountInterface>::from_retained(made);
  }
  return std::unique_ptr<WebRtcContext>(
      new WebRtcContext(std::move(factory), params, std::move(module)));
}

WebRtcContext::~WebRtcContext() {
  std::unique_lock lock(tracks_mutex_);
  tracks_.clear();
}

namespace {

// GStreamer's own lines name ICE servers as "turn://user:password@host": the user and the
// password of every URL in the text are hidden before the line is printed.
std::string without_url_credentials(std::string text) {
  for (auto scheme = text.find("://"); scheme != std::string::npos;
       scheme = text.find("://", scheme + 3)) {
    const auto start = scheme + 3;
    const auto end = text.find_first_of("/ \t\r\n\"'<>,;()[]", start);
    const auto at = text.rfind('@', end == std::string::npos ? text.size() : end);
    if (at == std::string::npos || at < start) continue;
    text.replace(start, at - start, "<redacted>");
  }
  return text;
}

void print_gst_log(GstDebugCategory* /*category*/, GstDebugLevel /*level*/, const gchar* /*file*/,
                   const gchar* /*function*/, gint /*line*/, GObject* /*object*/,
                   GstDebugMessage* message, gpointer /*data*/) {
  const gchar* text = gst_debug_message_get(message);
  std::printf("libwebrtc::%s\n", without_url_credentials(text ? text : "").c_str());
  std::fflush(stdout);
}

}  // namespace

void set_log_level(int level) {
  gst::ensure_initialized();
  const int severity = 4 - std::clamp(level, 0, 4);
  if (severity != 4) {
    std::printf("Setting libwebrtc log level to %d\n", severity);
    std::fflush(stdout);
  }
  static const GstDebugLevel kLevels[] = {GST_LEVEL_DEBUG, GST_LEVEL_INFO, GST_LEVEL_WARNING,
                                          GST_LEVEL_ERROR, GST_LEVEL_NONE};
  // The functions, not GStreamer's macros of the same name: those compare a function
  // pointer with a void pointer, which clang refuses under -Wpedantic (a null function
  // stands for the default printer).
  (gst_debug_remove_log_function)(nullptr);
  (gst_debug_remove_log_function)(&print_gst_log);
  gst_debug_set_default_threshold(kLevels[severity]);
  if (severity != 4) (gst_debug_add_log_function)(&print_gst_log, nullptr, nullptr);
}

}  // namespace ploxa::webrtc
