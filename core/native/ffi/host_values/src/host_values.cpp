/*
 * Two kinds of check share one answer: an empty optional for acceptance, or the text of the first
 * refusal met, after which nothing more is looked at. The plain-number checks compare their
 * arguments directly. The JSON checks walk down with member(), carry the dotted path along as a
 * prefix, and end in check_number(), which compares one value with a Range and words the refusal.
 * Absent keys and values of another type count as accepted at every level, so partial settings
 * pass.
 */
#include "ploxa/host_values/host_values.h"

#include <cfloat>
#include <cmath>

#include <fmt/format.h>

namespace ploxa::host_values {
namespace {

using nlohmann::json;
using Refusal = std::optional<std::string>;

// Both ends are inclusive unless low_open is set; the high end has no open form. `integer` is
// about the JSON type, not the value.
struct Range {
  double low;
  double high;
  bool low_open = false;  // the low end itself is outside
  bool integer = false;
};

constexpr Range kVideoSide{1, 65535, false, true};
constexpr Range kCameraFrameRate{1, 255, false, true};
// Zoom 0 is refused while 0.5 and 100 pass.
constexpr Range kZoom{0, 100, true};
constexpr Range kScaleDown{1, FLT_MAX};
constexpr Range kMaxFramerate{0, FLT_MAX};
constexpr Range kMaxBitrate{0, 4294967295.0, false, true};
// What the Opus encoder runs at, in bits per second.
constexpr Range kAudioBitrate{6000, 510000, false, true};

// A high end equal to FLT_MAX is worded as "at least", sparing the reader a 39-digit limit. kZoom
// gives "a finite number from 0 to 100 (above 0)".
std::string describe(const Range& r) {
  const char* kind = r.integer ? "an integer" : "a finite number";
  if (r.high == FLT_MAX) {
    return fmt::format("{} of at least {} that a 32-bit float holds", kind, r.low);
  }
  return fmt::format("{} from {} to {}{}", kind, r.low, r.high,
                     r.low_open ? fmt::format(" (above {})", r.low) : "");
}

// Checks `object[key]` when it is a number; absent, null, "fromDefaults" or another type pass.
Refusal check_number(const json& object, const char* key, const Range& range,
                     const std::string& path) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return {};
  const double value = it->get<double>();
  // The comparison is made in double, before any narrowing to float, so 1e39 is still seen as
  // above FLT_MAX.
  bool ok = std::isfinite(value) && value <= range.high &&
            (range.low_open ? value > range.low : value >= range.low);
  // 640.0 is no size in pixels: refused here with the range rather than as "not a number".
  if (range.integer && !it->is_number_integer() && !it->is_number_unsigned()) ok = false;
  if (ok) return {};
  return fmt::format("{}{} must be {}, got {}", path, key, describe(range), it->dump());
}

// The pointer borrows from `object` and must not outlive it. A key holding JSON null gives a
// non-null pointer, which the next member() call turns into nullptr because it is no object.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Refusal check_encodings(const json& send_settings, const std::string& path) {
  const json* encodings = member(send_settings, "encodings");
  if (encodings == nullptr || !encodings->is_object()) return {};
  for (const auto& [quality, encoding] : encodings->items()) {
    const std::string at = fmt::format("{}sendSettings.encodings.{}.", path, quality);
    // std::pair deduces const char* from the literals, so keys of different lengths still form one
    // list type.
    for (const auto& [key, range] :
         {std::pair{"scaleResolutionDownBy", kScaleDown}, std::pair{"maxFramerate", kMaxFramerate},
          std::pair{"maxBitrate", kMaxBitrate}}) {
      if (auto refused = check_number(encoding, key, range, at)) return refused;
    }
  }
  return {};
}

// A null `track` is a setting not given, which lets callers pass member()'s result straight in.
Refusal check_video_publishing(const json* track, const std::string& path) {
  if (track == nullptr) return {};
  const json* send = member(*track, "sendSettings");
  return send == nullptr ? Refusal() : check_encodings(*send, path);
}

// Audio has its bitrate directly in sendSettings, with no encodings level: 5999 gives
// "microphone.sendSettings.bitrate must be an integer from 6000 to 510000, got 5999".
Refusal check_audio_publishing(const json* track, const std::string& path) {
  if (track == nullptr) return {};
  const json* send = member(*track, "sendSettings");
  return send == nullptr ? Refusal()
                         : check_number(*send, "bitrate", kAudioBitrate, path + "sendSettings.");
}

// The custom tracks' map: name -> track settings.
template <class Check>
Refusal check_each(const json* tracks, const char* kind, Check&& check) {
  if (tracks == nullptr || !tracks->is_object()) return {};
  for (const auto& [name, track] : tracks->items()) {
    // A track named "cam" under customVideo gets the prefix "customVideo.cam.".
    if (auto refused = check(&track, fmt::format("{}.{}.", kind, name))) return refused;
  }
  return {};
}

}  // namespace

Refusal check_worker_threads(std::uint64_t count) {
  // The engine's runtime needs a worker, and stops the process when it cannot start them all.
  if (count >= 1 && count <= kMaxWorkerThreads) return {};
  return fmt::format("must be from 1 to {}, got {}", kMaxWorkerThreads, count);
}

Refusal check_sample_rate(std::uint64_t rate) {
  // 44100 passes; 22050 is within the limits but leaves 50 and is refused.
  if (rate >= 8000 && rate <= 192000 && rate % 100 == 0) return {};
  return fmt::format("invalid sample rate {}: a multiple of 100 Hz from 8000 to 192000 is needed",
                     rate);
}

Refusal check_video_size(std::uint64_t width, std::uint64_t height) {
  for (const auto& [name, side] : {std::pair{"width", width}, std::pair{"height", height}}) {
    // Width comes first, so 0 by 0 is reported as a width error.
    if (side < 1 || side > kMaxVideoSide) {
      return fmt::format("{} must be from 1 to {}, got {}", name, kMaxVideoSide, side);
    }
  }
  return {};
}

Refusal check_input_values(const json& inputs) {
  const json* camera = member(inputs, "camera");
  const json* settings = camera == nullptr ? nullptr : member(*camera, "settings");
  if (settings == nullptr) return {};
  const std::string at = "camera.settings.";
  for (const auto& [key, range] :
       {std::pair{"width", kVideoSide}, std::pair{"height", kVideoSide},
        std::pair{"frameRate", kCameraFrameRate}, std::pair{"zoom", kZoom}}) {
    if (auto refused = check_number(*settings, key, range, at)) return refused;
  }
  return {};
}

Refusal check_publishing_values(const json& publishing) {
  if (auto r = check_video_publishing(member(publishing, "camera"), "camera.")) return r;
  if (auto r = check_video_publishing(member(publishing, "screenVideo"), "screenVideo.")) return r;
  if (auto r = check_audio_publishing(member(publishing, "microphone"), "microphone.")) return r;
  if (auto r =
          check_each(member(publishing, "customVideo"), "customVideo", &check_video_publishing)) {
    return r;
  }
  return check_each(member(publishing, "customAudio"), "customAudio", &check_audio_publishing);
}

}  // namespace ploxa::host_values
