// Streaming settings of a cloud recording or live stream (size, frame rate, bitrates,
// background colour, longest duration, layout), the update settings of a running one, the
// flattened shape the meeting token's recording options and the SFU requests use, the
// defaults a start request fills in, and `StreamId`. Lenient record mappings read through
// the wire-JSON kit: unknown members ignored, null is absent. Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ploxa/api_settings/property.h"
#include "ploxa/api_settings/streaming/layout.h"

namespace ploxa::api_settings {

struct PloxaStreamingVideoSettings {
  std::optional<VideoWidth> width;
  std::optional<VideoHeight> height;
  std::optional<FrameRate> fps;
  std::optional<Color> background_color;
  std::optional<Bitrate> bitrate;
  friend bool operator==(const PloxaStreamingVideoSettings&,
                         const PloxaStreamingVideoSettings&) = default;
};

struct PloxaStreamingAudioSettings {
  std::optional<Bitrate> bitrate;
  friend bool operator==(const PloxaStreamingAudioSettings&,
                         const PloxaStreamingAudioSettings&) = default;
};

struct PloxaStreamingSettings {
  std::optional<PloxaStreamingVideoSettings> video;
  std::optional<PloxaStreamingAudioSettings> audio;
  std::optional<MaxDuration> max_duration;
  std::optional<PloxaStreamingLayout> layout;
  friend bool operator==(const PloxaStreamingSettings&, const PloxaStreamingSettings&) = default;
};

struct PloxaStreamingUpdateSettings {
  std::optional<PloxaStreamingLayout> layout;
  // The layout an update sends: the given one or the default with 20 camera streams.
  PloxaStreamingLayout effective_layout() const {
    return layout.value_or(PloxaStreamingLayout::default_layout());
  }
};

struct FlattenedPloxaStreamingSettings {
  std::optional<VideoWidth> width;
  std::optional<VideoHeight> height;
  std::optional<FrameRate> fps;
  std::optional<Bitrate> video_bitrate;
  std::optional<Color> background_color;
  std::optional<Bitrate> audio_bitrate;
  std::optional<MaxDuration> max_duration;
  std::optional<PloxaStreamingLayout> layout;

  PloxaStreamingSettings to_streaming_settings() const;
  friend bool operator==(const FlattenedPloxaStreamingSettings&,
                         const FlattenedPloxaStreamingSettings&) = default;
};

// Every value a start request sends, defaults filled in. An audio-only recording sends no
// video values (`audio_only_recording`).
FlattenedPloxaStreamingSettings effective_streaming_settings(
    const std::optional<PloxaStreamingSettings>& settings, bool audio_only_recording = false);

class StreamId {
 public:
  StreamId() = default;
  explicit StreamId(core_types::Uuid uuid) : uuid_(uuid) {}
  static StreamId new_random() { return StreamId(core_types::Uuid::new_v4()); }
  static result::Result<StreamId, core_types::UuidParseError> from_str(std::string_view text);
  std::string to_string() const { return uuid_.to_string(); }
  std::string debug_string() const { return "StreamId(" + to_string() + ")"; }
  friend bool operator==(const StreamId&, const StreamId&) = default;

 private:
  core_types::Uuid uuid_;
};
nlohmann::json as_user_facing(const StreamId& id);
wire_json::Status wire_read(wire_json::Tag<StreamId>, wire_json::Cursor c, StreamId& out);
template <class J>
void wire_write(wire_json::Tag<StreamId>, const StreamId& v, J& out) {
  out = v.to_string();
}

constexpr auto wire_record(wire_json::Tag<PloxaStreamingVideoSettings>) {
  using namespace wire_json;
  using T = PloxaStreamingVideoSettings;
  return record<T>("PloxaStreamingVideoSettings", field<&T::width>("width", kSkipIfNone),
                   field<&T::height>("height", kSkipIfNone), field<&T::fps>("fps", kSkipIfNone),
                   field<&T::background_color>("backgroundColor", kSkipIfNone),
                   field<&T::bitrate>("bitrate", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<PloxaStreamingAudioSettings>) {
  using namespace wire_json;
  using T = PloxaStreamingAudioSettings;
  return record<T>("PloxaStreamingAudioSettings", field<&T::bitrate>("bitrate", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<PloxaStreamingSettings>) {
  using namespace wire_json;
  using T = PloxaStreamingSettings;
  return record<T>("PloxaStreamingSettings", field<&T::video>("video", kSkipIfNone),
                   field<&T::audio>("audio", kSkipIfNone),
                   field<&T::max_duration>("maxDuration", kSkipIfNone),
                   field<&T::layout>("layout", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<PloxaStreamingUpdateSettings>) {
  using namespace wire_json;
  using T = PloxaStreamingUpdateSettings;
  return record<T>("PloxaStreamingUpdateSettings", field<&T::layout>("layout", kSkipIfNone));
}
// Written with every member, absent ones as null: the SFU requests' shape.
constexpr auto wire_record(wire_json::Tag<FlattenedPloxaStreamingSettings>) {
  using namespace wire_json;
  using T = FlattenedPloxaStreamingSettings;
  return record<T>(
      "FlattenedPloxaStreamingSettings", field<&T::width>("width"), field<&T::height>("height"),
      field<&T::fps>("fps"), field<&T::video_bitrate>("videoBitrate"),
      field<&T::background_color>("backgroundColor"), field<&T::audio_bitrate>("audioBitrate"),
      field<&T::max_duration>("maxDuration"), field<&T::layout>("layout"));
}

}  // namespace ploxa::api_settings
