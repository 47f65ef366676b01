// Setting values the engine would take and then drop, cut or refuse only later (a zero frame
// rate, a scale-down below 1, a bitrate the audio encoder cannot run at, a number too large for
// the engine's 32-bit floats), refused with a ValueError where the program gives them. Values of
// the wrong type are left to the engine's own readers, whose error reaches the completion.
#include <cfloat>
#include <cmath>

#include <nlohmann/json.hpp>

#include "module.h"

namespace ploxa::python {
namespace {

using nlohmann::json;

struct Range {
  double low;
  double high;
  bool low_open = false;  // the low end itself is outside
  bool integer = false;
};

constexpr Range kVideoSide{1, 65535, false, true};
constexpr Range kCameraFrameRate{1, 255, false, true};
constexpr Range kZoom{0, 100, true};
constexpr Range kScaleDown{1, FLT_MAX};
constexpr Range kMaxFramerate{0, FLT_MAX};
constexpr Range kMaxBitrate{0, 4294967295.0, false, true};
// What the Opus encoder runs at, in bits per second.
constexpr Range kAudioBitrate{6000, 510000, false, true};

std::string describe(const Range& r) {
  const char* kind = r.integer ? "an integer" : "a finite number";
  if (r.high == FLT_MAX) {
    return fmt::format("{} of at least {} that a 32-bit float holds", kind, r.low);
  }
  return fmt::format("{} from {} to {}{}", kind, r.low, r.high,
                     r.low_open ? fmt::format(" (above {})", r.low) : "");
}

// Checks `object[key]` when it is a number; absent, null, "fromDefaults" or another type pass.
bool check_number(const json& object, const char* key, const Range& range, const char* argument,
                  const std::string& path) {
  if (!object.is_object()) return true;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return true;
  const double value = it->get<double>();
  bool ok = std::isfinite(value) && value <= range.high &&
            (range.low_open ? value > range.low : value >= range.low);
  if (range.integer && !it->is_number_integer() && !it->is_number_unsigned()) ok = true;
  if (ok) return true;
  raise(PyExc_ValueError, fmt::format("argument '{}': {}{} must be {}, got {}", argument, path, key,
                                      describe(range), it->dump()));
  return false;
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool check_encodings(const json& send_settings, const char* argument, const std::string& path) {
  const json* encodings = member(send_settings, "encodings");
  if (encodings == nullptr || !encodings->is_object()) return true;
  for (const auto& [quality, encoding] : encodings->items()) {
    const std::string at = fmt::format("{}sendSettings.encodings.{}.", path, quality);
    if (!check_number(encoding, "scaleResolutionDownBy", kScaleDown, argument, at) ||
        !check_number(encoding, "maxFramerate", kMaxFramerate, argument, at) ||
        !check_number(encoding, "maxBitrate", kMaxBitrate, argument, at)) {
      return false;
    }
  }
  return true;
}

bool check_video_publishing(const json* track, const char* argument, const std::string& path) {
  if (track == nullptr) return true;
  const json* send = member(*track, "sendSettings");
  return send == nullptr || check_encodings(*send, argument, path);
}

bool check_audio_publishing(const json* track, const char* argument, const std::string& path) {
  if (track == nullptr) return true;
  const json* send = member(*track, "sendSettings");
  return send == nullptr ||
         check_number(*send, "bitrate", kAudioBitrate, argument, path + "sendSettings.");
}

// The custom tracks' map: name -> track settings.
template <class Check>
bool check_each(const json* tracks, const char* kind, Check&& check) {
  if (tracks == nullptr || !tracks->is_object()) return true;
  for (const auto& [name, track] : tracks->items()) {
    if (!check(&track, fmt::format("{}.{}.", kind, name))) return false;
  }
  return true;
}

}  // namespace

bool check_input_values(const json& inputs, const char* argument) {
  const json* camera = member(inputs, "camera");
  const json* settings = camera == nullptr ? nullptr : member(*camera, "settings");
  if (settings == nullptr) return true;
  const std::string at = "camera.settings.";
  return check_number(*settings, "width", kVideoSide, argument, at) &&
         check_number(*settings, "height", kVideoSide, argument, at) &&
         check_number(*settings, "frameRate", kCameraFrameRate, argument, at) &&
         check_number(*settings, "zoom", kZoom, argument, at);
}

bool check_publishing_values(const json& publishing, const char* argument) {
  auto video = [&](const json* track, const std::string& path) {
    return check_video_publishing(track, argument, path);
  };
  auto audio = [&](const json* track, const std::string& path) {
    return check_audio_publishing(track, argument, path);
  };
  return video(member(publishing, "camera"), "camera.") &&
         video(member(publishing, "screenVideo"), "screenVideo.") &&
         audio(member(publishing, "microphone"), "microphone.") &&
         check_each(member(publishing, "customVideo"), "customVideo", video) &&
         check_each(member(publishing, "customAudio"), "customAudio", audio);
}

}  // namespace ploxa::python
