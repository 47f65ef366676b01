// The device exports: the blocking device-list getter and the devices-changed trigger.
#include "ploxa/native/devices.h"
#include "getter.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/execution_context.h"
#include "request.h"

namespace ploxa::native::ffi {
namespace {

namespace errors = common_utils::errors;
using DevicesAnswer = errors::Result<AvailableDevices, errors::CallError>;

// Carries the host thread's promise into the request loop. Success and failure both set it; if the
// request is destroyed unperformed, the promise breaks and wait_for_answer turns that into no
// answer.
class AvailableDevicesRequest final : public CallClientRequest {
 public:
  AvailableDevicesRequest(std::promise<DevicesAnswer> answer, std::optional<DeviceOptions> options)
      : answer_(std::move(answer)), options_(std::move(options)) {}
  boost::asio::awaitable<void> perform_request(CallClient&) override {
    // Runs inline with no co_await, so the listing finishes before this request ends.
    auto devices = available_devices(options_);
    if (devices.ok()) {
      answer_.set_value(DevicesAnswer(std::move(devices).value()));
    } else {
      answer_.set_value(DevicesAnswer(errors::fail(errors::CallError(std::move(devices).error()))));
    }
    // The body's only coroutine keyword; without it this would be an ordinary function that has to
    // return an awaitable itself.
    co_return;
  }

 private:
  std::promise<DevicesAnswer> answer_;
  std::optional<DeviceOptions> options_;
};

// Lists the devices again without options and sends the result as an event. No host thread waits
// on this request, so a failed listing is reported through emit_error instead.
class TriggerDevicesChangedRequest final : public CallClientRequest {
 public:
  boost::asio::awaitable<void> perform_request(CallClient& client) override {
    PLOXA_DEBUG(kLogTarget, "CallClient ploxa-core _on_devices_changed invoked!");
    auto devices = available_devices(std::nullopt);
    if (!devices.ok()) {
      emit_error(client.event_sender(), "Failed to retrieve the new available devices!");
      co_return;
    }
    if (client.event_sender().send(
            to_emittable(AvailableDevicesUpdatedEvent{std::move(devices).value()}))) {
      fatal("Failed to emit available-devices-updated event");
    }
  }
};

char* get_available_devices(PloxaCallClient* client, const char* options_text) {
  common_utils::log::SpanGuard guard(client->span);
  // Comes before any work: blocking a runtime thread could stall the very loop that has to produce
  // the answer.
  if (refuse_blocking_on_runtime("ploxa_core_call_client_available_devices")) return nullptr;
  std::optional<DeviceOptions> options;
  // Null text leaves the options unset, which is allowed. Text that does not parse ends the call
  // here, before anything is queued.
  if (auto text = read_text(options_text)) {
    auto parsed = read_device_options(*text);
    if (!parsed) {
      PLOXA_WARN(kLogTarget, "Failed to get available devices: {}", parsed.error().debug_string());
      return nullptr;
    }
    options = std::move(parsed).value();
  }
  std::promise<DevicesAnswer> sender;
  // The future must be taken before the promise moves into the request. If the wait times out, the
  // request can still set its promise later, as the shared state outlives this future.
  auto receiver = sender.get_future();
  send_request(*client,
               std::make_unique<AvailableDevicesRequest>(std::move(sender), std::move(options)));
  auto answer = wait_for_answer(receiver, "ploxa_core_call_client_available_devices");
  // No answer has been logged by the wait if it timed out; an answer holding an error is logged
  // below. The host sees null for both.
  if (!answer) return nullptr;
  if (!answer->ok()) {
    PLOXA_WARN(kLogTarget, "Failed to get available devices: {}", answer->error().diagnostic());
    return nullptr;
  }
  return to_host_text(as_user_facing(answer->value()).dump());
}

}  // namespace
}  // namespace ploxa::native::ffi

using namespace ploxa::native::ffi;

extern "C" {

char* ploxa_core_call_client_available_devices(PloxaCallClient* client, const char* options) {
  if (client == nullptr) return nullptr;
  return guarded("ploxa_core_call_client_available_devices", static_cast<char*>(nullptr),
                 [&] { return get_available_devices(client, options); });
}

void ploxa_core_call_client_trigger_devices_changed(PloxaCallClient* client) {
  if (client == nullptr) return;
  guarded_void("ploxa_core_call_client_trigger_devices_changed", [&] {
    ploxa::common_utils::log::SpanGuard guard(client->span);
    send_request(*client, std::make_unique<TriggerDevicesChangedRequest>());
  });
}

}  // extern "C"
