// Media track constraints: how a local track is to be opened or reconfigured.
//
// What it is: the constraint records (exact and ideal values, ranges with minimum and
// maximum) in their own JSON form, plus `MediaStreamConstraints`, the pair handed to the
// host's user-media callback as JSON text. Every member is optional and kept as read; this
// layer gives none of them a meaning.
// What it owns: plain values with deep copies; nothing is shared.
// Thread: none of its own; values move between threads whole.
// Callers: the settings model (reads the host's "customConstraints", merges, compares and
// renders them, and builds per-track constraints from resolved inputs) and the media engine
// (writes stream constraints as text). It calls only the wire-JSON kit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::webrtc {

// One or more strings; written as a plain string when it holds exactly one.
struct StringOrStrings {
  std::vector<std::string> values;
  friend bool operator==(const StringOrStrings&, const StringOrStrings&) = default;
};

struct ConstrainDomStringParameters {
  std::optional<StringOrStrings> exact;
  std::optional<StringOrStrings> ideal;

  // Replace the part with the one given text.
  ConstrainDomStringParameters& set_exact(std::string text);
  ConstrainDomStringParameters& set_ideal(std::string text);
  friend bool operator==(const ConstrainDomStringParameters&,
                         const ConstrainDomStringParameters&) = default;
};

struct ConstrainBooleanParameters {
  std::optional<bool> exact;
  std::optional<bool> ideal;
  friend bool operator==(const ConstrainBooleanParameters&,
                         const ConstrainBooleanParameters&) = default;
};

struct ConstrainLongRange {
  std::optional<std::uint64_t> max;
  std::optional<std::uint64_t> min;
  std::optional<std::uint64_t> exact;
  std::optional<std::uint64_t> ideal;
  friend bool operator==(const ConstrainLongRange&, const ConstrainLongRange&) = default;
};

// Floats compare numerically: NaN equals nothing, 0.0 equals -0.0.
struct ConstrainDoubleRange {
  std::optional<double> max;
  std::optional<double> min;
  std::optional<double> exact;
  std::optional<double> ideal;
  friend bool operator==(const ConstrainDoubleRange&, const ConstrainDoubleRange&) = default;
};

struct BackgroundImageConstraint {
  std::string path;
  friend bool operator==(const BackgroundImageConstraint&,
                         const BackgroundImageConstraint&) = default;
};
struct BackgroundBlurConstraint {
  double strength = 0.0;
  friend bool operator==(const BackgroundBlurConstraint&,
                         const BackgroundBlurConstraint&) = default;
};
// Tagged by "processor": "backgroundImage" or "backgroundBlur".
struct PloxaVideoProcessorConstraint {
  std::variant<BackgroundImageConstraint, BackgroundBlurConstraint> value;
  friend bool operator==(const PloxaVideoProcessorConstraint&,
                         const PloxaVideoProcessorConstraint&) = default;
};

class MediaTrackConstraints {
 public:
  std::optional<ConstrainDomStringParameters> device_id;
  std::optional<ConstrainDomStringParameters> group_id;
  std::optional<ConstrainBooleanParameters> auto_gain_control;
  std::optional<ConstrainLongRange> channel_count;
  std::optional<ConstrainBooleanParameters> echo_cancellation;
  std::optional<ConstrainDoubleRange> latency;
  std::optional<ConstrainBooleanParameters> noise_suppression;
  std::optional<ConstrainLongRange> sample_rate;
  std::optional<ConstrainLongRange> sample_size;
  std::optional<ConstrainDoubleRange> volume;
  std::optional<ConstrainDoubleRange> aspect_ratio;
  std::optional<ConstrainDomStringParameters> facing_mode;
  std::optional<ConstrainDoubleRange> frame_rate;
  std::optional<ConstrainLongRange> height;
  std::optional<ConstrainLongRange> width;
  std::optional<ConstrainDomStringParameters> resize_mode;
  std::optional<ConstrainBooleanParameters> torch;
  std::optional<ConstrainDoubleRange> zoom_ratio;
  std::optional<PloxaVideoProcessorConstraint> ploxa_video_processor;
  std::optional<std::string> ploxa_video_processor_data;

  // Reads an object of the twenty keys (null: absent, other keys ignored) or an array of
  // exactly twenty values; fails with the JSON reader's error.
  [[nodiscard]] static wire_json::Result<MediaTrackConstraints> try_from(
      const nlohmann::json& value);

  // Stored constraints are replaced whole by an update, never member by member.
  MediaTrackConstraints merge_with(const MediaTrackConstraints& update) const { return update; }

  void set_device_id(const ConstrainDomStringParameters& p) { device_id = p; }
  void set_facing_mode(const ConstrainDomStringParameters& p) { facing_mode = p; }
  std::optional<ConstrainDomStringParameters> get_facing_mode() const { return facing_mode; }

  bool empty() const { return *this == MediaTrackConstraints{}; }
  friend bool operator==(const MediaTrackConstraints&, const MediaTrackConstraints&) = default;
};

// The host-facing form: present members only, keys in byte order.
nlohmann::json as_user_facing(const MediaTrackConstraints& constraints);
// Compact text with members in declaration order (what the user-media callback reads).
std::string to_text(const MediaTrackConstraints& constraints);
// "MediaTrackConstraints(MediaTrackConstraints { device_id: ..., ... })" for logs.
std::string debug_string(const MediaTrackConstraints& constraints);

struct MediaStreamConstraints {
  std::optional<MediaTrackConstraints> video;
  std::optional<MediaTrackConstraints> audio;
  friend bool operator==(const MediaStreamConstraints&, const MediaStreamConstraints&) = default;
};
// {"video": ..., "audio": ...}, absent ones left out, no white space.
std::string to_text(const MediaStreamConstraints& constraints);

// Wire descriptions (used by the readers and writers above).
wire_json::Status wire_read(wire_json::Tag<StringOrStrings>, wire_json::Cursor c,
                            StringOrStrings& out);
template <class J>
void wire_write(wire_json::Tag<StringOrStrings>, const StringOrStrings& v, J& out) {
  if (v.values.size() == 1) {
    out = v.values.front();
  } else {
    out = J::array();
    for (const auto& s : v.values) out.push_back(s);
  }
}
wire_json::Status wire_read(wire_json::Tag<PloxaVideoProcessorConstraint>, wire_json::Cursor c,
                            PloxaVideoProcessorConstraint& out);
template <class J>
void wire_write(wire_json::Tag<PloxaVideoProcessorConstraint>,
                const PloxaVideoProcessorConstraint& v, J& out) {
  out = J::object();
  if (const auto* blur = std::get_if<BackgroundBlurConstraint>(&v.value)) {
    out["processor"] = "backgroundBlur";
    wire_json::Codec<double>::write(blur->strength, out["strength"]);
  } else {
    out["processor"] = "backgroundImage";
    out["path"] = std::get<BackgroundImageConstraint>(v.value).path;
  }
}

constexpr auto wire_record(wire_json::Tag<ConstrainDomStringParameters>) {
  using namespace wire_json;
  using T = ConstrainDomStringParameters;
  return record<T>("ConstrainDomStringParameters", field<&T::exact>("exact", kSkipIfNone),
                   field<&T::ideal>("ideal", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<ConstrainBooleanParameters>) {
  using namespace wire_json;
  using T = ConstrainBooleanParameters;
  return record<T>("ConstrainBooleanParameters", field<&T::exact>("exact", kSkipIfNone),
                   field<&T::ideal>("ideal", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<ConstrainLongRange>) {
  using namespace wire_json;
  using T = ConstrainLongRange;
  return record<T>("ConstrainLongRange", field<&T::max>("max", kSkipIfNone),
                   field<&T::min>("min", kSkipIfNone), field<&T::exact>("exact", kSkipIfNone),
                   field<&T::ideal>("ideal", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<ConstrainDoubleRange>) {
  using namespace wire_json;
  using T = ConstrainDoubleRange;
  return record<T>("ConstrainDoubleRange", field<&T::max>("max", kSkipIfNone),
                   field<&T::min>("min", kSkipIfNone), field<&T::exact>("exact", kSkipIfNone),
                   field<&T::ideal>("ideal", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<BackgroundImageConstraint>) {
  using namespace wire_json;
  return record<BackgroundImageConstraint>("variant PloxaVideoProcessorConstraint::BackgroundImage",
                                           field<&BackgroundImageConstraint::path>("path"));
}
constexpr auto wire_record(wire_json::Tag<BackgroundBlurConstraint>) {
  using namespace wire_json;
  return record<BackgroundBlurConstraint>("variant PloxaVideoProcessorConstraint::BackgroundBlur",
                                          field<&BackgroundBlurConstraint::strength>("strength"));
}
constexpr auto wire_record(wire_json::Tag<MediaTrackConstraints>) {
  using namespace wire_json;
  using T = MediaTrackConstraints;
  constexpr std::uint8_t k = kSkipIfNone;
  return record<T>(
      "MediaTrackConstraints", field<&T::device_id>("deviceId", k),
      field<&T::group_id>("groupId", k), field<&T::auto_gain_control>("autoGainControl", k),
      field<&T::channel_count>("channelCount", k),
      field<&T::echo_cancellation>("echoCancellation", k), field<&T::latency>("latency", k),
      field<&T::noise_suppression>("noiseSuppression", k), field<&T::sample_rate>("sampleRate", k),
      field<&T::sample_size>("sampleSize", k), field<&T::volume>("volume", k),
      field<&T::aspect_ratio>("aspectRatio", k), field<&T::facing_mode>("facingMode", k),
      field<&T::frame_rate>("frameRate", k), field<&T::height>("height", k),
      field<&T::width>("width", k), field<&T::resize_mode>("resizeMode", k),
      field<&T::torch>("torch", k), field<&T::zoom_ratio>("zoomRatio", k),
      field<&T::ploxa_video_processor>("ploxaVideoProcessor", k),
      field<&T::ploxa_video_processor_data>("ploxaVideoProcessorData", k));
}
constexpr auto wire_record(wire_json::Tag<MediaStreamConstraints>) {
  using namespace wire_json;
  using T = MediaStreamConstraints;
  return record<T>("MediaStreamConstraints", field<&T::video>("video", kSkipIfNone),
                   field<&T::audio>("audio", kSkipIfNone));
}

}  // namespace ploxa::webrtc
