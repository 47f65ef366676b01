// The settings readers the host's JSON reaches: inputs, publishing, subscriptions, profiles,
// streaming and the call commands. The first byte picks the reader, the rest is JSON; every
// reader answers with a value or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/api_settings/streaming/layout.h"
#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/api_settings/subscription/media.h"
#include "ploxa/api_settings/subscription/settings.h"
#include "ploxa/fuzz/fuzz.h"
#include "ploxa/wire_json/wire_json.h"

namespace {

namespace as = ploxa::api_settings;
namespace wj = ploxa::wire_json;
using nlohmann::json;

template <class T>
void fromValue(const json& v) {
  auto read = wj::from_value<T>(v);
  if (!read) return;
  const json written = wj::to_value(*read);
  auto again = wj::from_value<T>(written);
  PLOXA_FUZZ_CHECK(again.ok());
  PLOXA_FUZZ_CHECK(wj::to_value(*again) == written);
}

// What the host is shown of settings read from it reads back to the same settings.
template <auto Reader>
void shown(const json& v) {
  auto read = Reader(v);
  if (!read) return;
  const json once = as_user_facing(*read);
  auto again = Reader(once);
  PLOXA_FUZZ_CHECK(again.ok());
  PLOXA_FUZZ_CHECK(as_user_facing(*again) == once);
}

const std::function<void(const json&)> kReaders[] = {
    [](const json& v) { (void)as::read_input_settings_update(v); },
    shown<&as::read_publishing_settings>,
    shown<&as::read_subscription_settings>,
    [](const json& v) { (void)as::read_subscription_settings_by_id(v); },
    shown<&as::read_subscription_media_settings>,
    [](const json& v) { (void)as::read_subscription_state(v); },
    [](const json& v) { (void)as::read_profile_name(v); },
    [](const json& v) { (void)as::read_camera_publishing(v); },
    [](const json& v) { (void)as::read_custom_input(v); },
    [](const json& v) { (void)as::PloxaStartTranscriptionProperties::try_from(v); },
    [](const json& v) { (void)as::PloxaStartDialoutProperties::try_from(v); },
    [](const json& v) { (void)as::PloxaDialoutSendDtmfProperties::try_from(v); },
    [](const json& v) { (void)as::PloxaSipCallTransferProperties::try_from(v); },
    fromValue<as::PloxaStreamingSettings>,
    fromValue<as::PloxaStreamingUpdateSettings>,
    fromValue<as::PloxaStreamingLayout>,
    fromValue<as::PloxaLiveStreamEndpoints>,
    fromValue<as::PloxaStartRecordingProperties>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto& reader = kReaders[data[0] % std::size(kReaders)];
  auto value = wj::parse_json(ploxa::fuzz::as_text(data + 1, size - 1));
  if (value) reader(*value);
  return 0;
}
