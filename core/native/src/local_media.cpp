// The input settings' devices are asked of the host's user-media callback, with the
// missing-device fallback.
#include "local_media.h"

#include <variant>

#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/common_utils/log/log.h"
#include "ploxa/constraints/media_track_constraints.h"
#include "ploxa/native/devices.h"
#include "ploxa/native/execution_context.h"

namespace ploxa::native {

namespace errors = common_utils::errors;

namespace {

// The device settings of an enabled input that is not a custom track.
template <class S>
const S* device_settings(const api_settings::MediaInputSettings<S>& input) {
  // A null answer covers two cases alike: the input is switched off, or its variant holds
  // something other than `S`. The pointer reaches into `input`, so it is good only while that
  // object lives and is unchanged.
  if (!input.is_enabled) return nullptr;
  return std::get_if<S>(&input.settings.value);
}

// Camera and microphone are judged separately, so with the camera off and a microphone device set,
// only `audio` is filled in. With neither, both stay at their defaults and the request is still
// made.
errors::Result<webrtc::MediaStream, errors::InputsError> open_local_media(
    const api_settings::PloxaInputSettings& settings) {
  webrtc::MediaStreamConstraints constraints;
  if (const auto* camera = device_settings(settings.camera)) {
    constraints.video = api_settings::to_constraints(*camera);
  }
  if (const auto* microphone = device_settings(settings.microphone)) {
    constraints.audio = api_settings::to_constraints(*microphone);
  }
  PLOXA_INFO(kLogTarget, "Calculated constraints: MediaStreamConstraints {}",
             webrtc::to_text(constraints));
  auto stream = lenient_get_user_media(constraints);
  if (!stream) {
    return errors::fail(
        errors::InputsError(errors::InputsError::Stream{errors::StreamError(errors::LocalStream{
            errors::BoxedError(MediaStreamErrorValue{std::move(stream).error()})})}));
  }
  return std::move(stream).value();
}

class NativeHostMedia final : public call_manager::HostMedia {
 public:
  std::optional<errors::Result<webrtc::MediaStream, errors::InputsError>> open_user_media(
      const api_settings::PloxaInputSettings& settings) override {
    // Two outcomes stay apart here: an empty optional means there was no host to ask, while a
    // failed result inside it means the host was asked and the stream did not open.
    if (execution_context() == nullptr) return std::nullopt;
    return open_local_media(settings);
  }

  // The host supplies no display media.
  std::optional<webrtc::MediaStream> open_display_media() override { return std::nullopt; }

  std::optional<errors::Result<std::string, errors::DeviceError>> audio_device() override {
    auto* context = execution_context();
    if (context == nullptr) return std::nullopt;
    return context->webrtc().audio_device();
  }

  void set_audio_device(const std::optional<std::string>& device_id) override {
    if (auto* context = execution_context()) context->webrtc().set_audio_device(device_id);
  }

  std::optional<errors::Result<std::vector<call_manager::MediaDeviceInfo>, errors::DeviceError>>
  enumerated_devices() override {
    if (execution_context() == nullptr) return std::nullopt;
    // The `native::` qualifier is needed: the bare name would find this member function first and
    // call itself without end.
    auto devices = native::enumerated_devices();
    // A host without a device list (no callback, or one answering NULL) has none to give,
    // which is no failure.
    if (!devices) {
      // Just the null pointer error turns into an empty answer; other FFI errors and other device
      // errors fall through and reach the caller as a failed result.
      const auto* ffi = devices.error().get_if<errors::DeviceError::Ffi>();
      if (ffi != nullptr && ffi->error.holds<errors::FfiError::UnexpectedNullPointer>()) {
        return std::nullopt;
      }
    }
    return devices;
  }
};

class ContextTrackRepository final : public call_manager::TrackRepository {
 public:
  void change(const Change& change) override {
    // The lambda borrows `change`, which the caller owns, so it must not be kept beyond this call.
    with_track_repository_mut(
        [&](webrtc::MediaStreamTrackRepository& repository) { change(repository); });
  }
};

}  // namespace

std::shared_ptr<call_manager::HostMedia> make_host_media() {
  return std::make_shared<NativeHostMedia>();
}

std::shared_ptr<call_manager::TrackRepository> make_track_repository() {
  return std::make_shared<ContextTrackRepository>();
}

}  // namespace ploxa::native
