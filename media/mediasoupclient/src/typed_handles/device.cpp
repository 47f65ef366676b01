// The shim-facing device, the library guard and the log level.
#include <utility>

#include "ploxa/mediasoupclient/typed_handles/typed_handles.h"
#include "texts.h"
#include "transport_core.h"

namespace ploxa::mediasoupclient::native {

using common_utils::errors::fail;
using Kind = InternalMediaSoupClientError::Kind;

// The returned guard owns the library's global state: the library is started before the guard
// exists, and the guard's destructor undoes it. Library calls belong inside the guard's lifetime.
MediaSoupClient MediaSoupClient::initialize() {
  flat::mediasoupclient_initialize();
  return MediaSoupClient();
}

MediaSoupClient::~MediaSoupClient() {
  // Cleanup runs only while active_ is set, so a guard whose flag has been cleared leaves the
  // global state alone.
  if (active_) flat::mediasoupclient_cleanup();
}

void set_log_level(std::uint8_t level) {
  flat::mediasoupclient_set_log_level(level);
}

Device::Device() : handle_(flat::mediasoupclient_device_new()) {
  // Throwing here means ~Device never runs, so the free call is not reached with a null handle.
  if (handle_ == nullptr) throw std::bad_alloc();
}

Device::~Device() {
  flat::mediasoupclient_device_free(handle_);
}

// The lock covers only the copy of the pointer and is released before the caller passes it to the
// library.
flat::State* Device::handle() const {
  std::lock_guard lock(mutex_);
  return handle_;
}

bool Device::loaded() const {
  return flat::mediasoupclient_device_is_loaded(handle());
}

namespace {

// The load's failure text read as JSON whose only accepted value is null.
NativeResult<void> read_load_answer(const OwnedText& answer) {
  auto text = utf8_text(answer);
  if (!text) return fail(std::move(text).error());
  auto parsed = wire_json::parse_json(*text);
  // Text that is not JSON at all ends here with the parser's error, so a plain sentence from the
  // library is reported as a JSON failure.
  if (!parsed)
    return fail(InternalMediaSoupClientError(Kind::JsonConversionFailed, parsed.error()));
  if (parsed->is_null()) return {};
  // Valid JSON other than null is a failure too: an object gives "invalid type: object, expected
  // unit".
  return fail(InternalMediaSoupClientError(
      Kind::JsonConversionFailed,
      wire_json::Error::data("invalid type: " + std::string(parsed->type_name()) +
                             ", expected unit")));
}

}  // namespace

NativeResult<void> Device::load(const sys::RtpCapabilities& capabilities,
                                const webrtc::PeerConnectionFactory* factory) {
  auto text = c_string(wire_json::to_text(capabilities));
  if (!text) return fail(std::move(text).error());
  flat::Factory* raw = factory != nullptr ? factory->get() : nullptr;
  OwnedText answer(flat::mediasoupclient_device_load(handle(), text->c_str(), raw));
  // A null answer is the normal success; any text goes on to read_load_answer, where the text
  // `null` also counts as success.
  if (!answer) return {};
  return read_load_answer(answer);
}

NativeResult<sys::RtpCapabilities> Device::rtp_capabilities() const {
  if (!loaded()) return fail(InternalMediaSoupClientError(Kind::DeviceNotLoaded));
  OwnedText answer(flat::mediasoupclient_device_get_rtp_capabilities(handle()));
  if (!answer) return fail(InternalMediaSoupClientError(Kind::NoRtpCapabilitiesForDevice));
  auto text = utf8_text(answer);
  if (!text) return fail(std::move(text).error());
  auto capabilities = wire_json::from_text<sys::RtpCapabilities>(*text);
  if (!capabilities) {
    return fail(InternalMediaSoupClientError(Kind::JsonConversionFailed, capabilities.error()));
  }
  return std::move(capabilities).value();
}

NativeResult<Transport> Device::create_send_transport(TransportOptions options) {
  return create_transport(std::move(options), true);
}

NativeResult<Transport> Device::create_recv_transport(TransportOptions options) {
  return create_transport(std::move(options), false);
}

NativeResult<Transport> Device::create_transport(TransportOptions options, bool send) {
  auto id = c_string(options.id);
  if (!id) return fail(std::move(id).error());
  auto render = [](const nlohmann::json& value) {
    return c_string(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  // The order is the contract with the create call below, which passes these by index 0 to 4.
  // Unset app data is sent as "{}", not as a null pointer.
  NativeResult<std::string> texts[] = {
      render(options.ice_parameters), render(options.ice_candidates),
      render(options.dtls_parameters), render(options.ice_servers),
      options.app_data ? render(*options.app_data) : NativeResult<std::string>("{}")};
  // The first bad text returns before a listener object or a transport has been created.
  for (auto& text : texts) {
    if (!text) return fail(std::move(text).error());
  }
  auto record = ffi::EngineTransportWrapper::create();
  void* transport = nullptr;
  {
    // The lock is held through the whole create call. handle_ is read directly because handle()
    // would take mutex_ again.
    std::lock_guard lock(mutex_);
    auto* create = send ? flat::mediasoupclient_device_create_send_transport
                        : flat::mediasoupclient_device_create_recv_transport;
    const char* policy =
        options.ice_transport_policy ? options.ice_transport_policy->c_str() : nullptr;
    transport =
        create(handle_, record->listener_object(), id->c_str(), texts[0]->c_str(),
               texts[1]->c_str(), texts[2]->c_str(), texts[3]->c_str(), texts[4]->c_str(), policy);
  }
  // On this return the record is destroyed, which detaches and destroys its listener object.
  if (transport == nullptr) {
    return fail(InternalMediaSoupClientError(Kind::TransportCreationFailed));
  }
  return Transport(std::make_shared<TransportCore>(transport, std::move(record)));
}

}  // namespace ploxa::mediasoupclient::native
