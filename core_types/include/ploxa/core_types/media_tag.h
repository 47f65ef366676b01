// Labels of published tracks: `MediaTag` (null, or the track's name: "cam-audio",
// "cam-video", "screen-audio", "screen-video" or a custom track's name) and `TrackTag`
// (a participant's track as the signalling server lists it: a `PeerId` with an optional
// `MediaTag`). Plain values, hashed by value; used as keys of the engine's producer and
// subscription maps. JSON readers and writers are in media_tag_json.h.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ploxa/core_types/id.h"

namespace ploxa::core_types {

class MediaTag {
 public:
  // `Null`: a track without a tag.
  MediaTag() = default;
  static MediaTag null() { return MediaTag(); }
  static MediaTag tag(std::string text) { return MediaTag(std::move(text)); }
  static MediaTag camera_audio() { return tag("cam-audio"); }
  static MediaTag camera_video() { return tag("cam-video"); }
  static MediaTag screen_audio() { return tag("screen-audio"); }
  static MediaTag screen_video() { return tag("screen-video"); }

  bool is_null() const { return !text_.has_value(); }
  // The tag's text; only for `Tag`.
  const std::string& text() const { return *text_; }
  // Display form: "null" for `Null` (a custom track named "null" displays alike).
  std::string to_string() const { return text_ ? *text_ : "null"; }
  // "Null", or Tag("<escaped text>").
  std::string debug_string() const;

  friend bool operator==(const MediaTag&, const MediaTag&) = default;
  friend auto operator<=>(const MediaTag&, const MediaTag&) = default;

 private:
  explicit MediaTag(std::string text) : text_(std::move(text)) {}
  std::optional<std::string> text_;
};

struct TrackTag {
  PeerId peer_id;
  std::optional<MediaTag> tag;  // none when the server sent null

  std::optional<MediaTag> media_tag() const { return tag; }
  std::string debug_string() const;
  friend bool operator==(const TrackTag&, const TrackTag&) = default;
};

}  // namespace ploxa::core_types

template <>
struct std::hash<ploxa::core_types::MediaTag> {
  std::size_t operator()(const ploxa::core_types::MediaTag& tag) const noexcept {
    return tag.is_null() ? 0x9e3779b9u : std::hash<std::string>{}(tag.text());
  }
};
