// The default-device task of a new call client: the first microphone and the first camera the
// platform lists go into the local presence, so the other participants see them from the join.
#include "call_flows.h"
#include "ploxa/call_manager/presence/set_device.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/native/devices.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

namespace {

core_types::presence::MediaDeviceKind presence_kind(webrtc::MediaDeviceKind kind) {
  switch (kind) {
    case webrtc::MediaDeviceKind::AudioInput:
      return core_types::presence::MediaDeviceKind::AudioInput;
    case webrtc::MediaDeviceKind::AudioOutput:
      return core_types::presence::MediaDeviceKind::AudioOutput;
    case webrtc::MediaDeviceKind::VideoInput:
      break;
  }
  return core_types::presence::MediaDeviceKind::VideoInput;
}

}  // namespace

boost::asio::awaitable<void> set_local_presence_devices(
    std::weak_ptr<call_manager::CallManager> call_manager) {
  // A context destroyed before the task ran leaves nothing to ask.
  if (execution_context() == nullptr) co_return;
  auto devices = enumerated_devices();
  if (!devices) {
    // Nothing recorded; the client goes on without presence devices.
    PLOXA_WARN(kLogTarget, "Failed to enumerate devices: {}", devices.error().text());
    co_return;
  }
  auto manager = call_manager.lock();
  if (!manager) co_return;
  for (auto kind : {webrtc::MediaDeviceKind::AudioInput, webrtc::MediaDeviceKind::VideoInput}) {
    if (auto device = get_default_device(devices.value(), kind, std::nullopt)) {
      manager->post(call_manager::events::CallManagerEventPresenceSetDevice{std::move(*device),
                                                                            presence_kind(kind)});
    }
  }
}

}  // namespace ploxa::native
