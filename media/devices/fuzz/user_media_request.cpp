// The user-media request reader: any text reads without an exception, and a request written
// back as constraints reads back the same.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "ploxa/devices/user_media.h"
#include "ploxa/fuzz/fuzz.h"

namespace {

std::string write_back(const ploxa::devices::UserMediaRequest& request) {
  nlohmann::json root = nlohmann::json::object();
  if (request.camera) root["video"]["deviceId"]["exact"] = *request.camera;
  if (request.audio) {
    auto& audio = root["audio"];
    audio["deviceId"]["exact"] = request.audio->microphone;
    audio["autoGainControl"]["exact"] = request.audio->options.auto_gain_control;
    audio["echoCancellation"]["ideal"] = request.audio->options.echo_cancellation;
    audio["noiseSuppression"]["exact"] = request.audio->options.noise_suppression;
  }
  return root.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto request = ploxa::devices::read_user_media_request(ploxa::fuzz::as_text(data, size));
  PLOXA_FUZZ_CHECK(!request.audio || !request.audio->options.highpass_filter);
  // The parser takes only valid UTF-8, so every name read is written back unchanged.
  PLOXA_FUZZ_CHECK(ploxa::devices::read_user_media_request(write_back(request)) == request);
  return 0;
}
