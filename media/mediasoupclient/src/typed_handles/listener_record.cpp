#include "ploxa/mediasoupclient/typed_handles/listener_record.h"

#include <cstring>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/mediasoupclient/error.h"

namespace ploxa::mediasoupclient::native::ffi {
namespace {

ConnectCallback default_connect() {
  return [](void*, std::string_view) {};
}
ConnectionStateCallback default_state() {
  return [](void*, std::string_view) {};
}
ProduceCallback default_produce() {
  return [](void*, std::string_view, std::string_view, std::string_view) {
    return std::optional<std::string>();
  };
}

// The library hands over only UTF-8 (its own JSON and state texts); anything else is a
// broken invariant.
std::string_view utf8_view(const char* text) {
  std::string_view view(text);
  if (auto error = check_utf8(view)) {
    common_utils::fatal("Listener callback text is not UTF-8: " + mediasoupclient::text(*error));
  }
  return view;
}

}  // namespace

EngineTransportWrapper::EngineTransportWrapper()
    : connect_(default_connect()), state_(default_state()), produce_(default_produce()) {}

std::unique_ptr<EngineTransportWrapper> EngineTransportWrapper::create() {
  std::unique_ptr<EngineTransportWrapper> record(new EngineTransportWrapper());
  record->object_ = flat::transport_wrapper_new();
  if (record->object_ == nullptr) {
    common_utils::fatal("Failed to create the transport listener object");
  }
  flat::transport_wrapper_set_engine_listener(record->object_, record.get());
  return record;
}

EngineTransportWrapper::~EngineTransportWrapper() {
  // Late calls on the object are dropped from here on; destroying it waits for produce
  // threads, which may still be using this record.
  flat::transport_wrapper_set_engine_listener(object_, nullptr);
  flat::transport_wrapper_destroy(object_);
}

void EngineTransportWrapper::reset_callbacks() {
  connect_.replace(default_connect());
  state_.replace(default_state());
  produce_.replace(default_produce());
}

}  // namespace ploxa::mediasoupclient::native::ffi

namespace ploxa::mediasoupclient::flat {

using native::ffi::utf8_view;
using Record = native::ffi::EngineTransportWrapper;

extern "C" {

// A failure escaping a callback cannot be reported back to the library: these stop the
// process instead (noexcept).
void mediasoupclient_sys_on_connect(void* listener, void* transport,
                                    const char* dtls_parameters) noexcept {
  if (listener == nullptr || dtls_parameters == nullptr) return;
  static_cast<Record*>(listener)->on_connect(transport, utf8_view(dtls_parameters));
}

void mediasoupclient_sys_on_connection_state_change(void* listener, void* transport,
                                                    const char* state) noexcept {
  if (listener == nullptr || state == nullptr) return;
  static_cast<Record*>(listener)->on_connection_state_change(transport, utf8_view(state));
}

char* mediasoupclient_sys_on_produce(void* listener, void* transport, const char* kind,
                                     const char* rtp_parameters, const char* app_data) noexcept {
  if (listener == nullptr) return nullptr;
  const std::string_view kind_text = utf8_view(kind);
  const std::string_view rtp_text = utf8_view(rtp_parameters);
  const std::string_view app_text = utf8_view(app_data);
  std::optional<std::string> id =
      static_cast<Record*>(listener)->on_produce(transport, kind_text, rtp_text, app_text);
  // An id holding a NUL cannot cross as text: answered as no id.
  if (!id || id->find('\0') != std::string::npos) return nullptr;
  return ::strdup(id->c_str());
}

}  // extern "C"

}  // namespace ploxa::mediasoupclient::flat
