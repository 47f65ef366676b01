/*
 * Converts facing modes, device ids and video processors between JSON and their types. The read
 * functions for single values go through read_with, which makes a wire_json node and runs a codec
 * on it, so a lone value follows the codec's rules. For a video processor, wire_read first finds
 * the kind from the tag, then reads the rest into a small private record and moves that into the
 * public variant.
 */
#include "ploxa/api_settings/property.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "ploxa/api_settings/helpers/fields.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::api_settings {

namespace wj = wire_json;
using helpers::api_error;

std::string_view facing_mode_str(FacingMode mode) {
  return wj::variant_name(mode);
}

nlohmann::json as_user_facing(FacingMode mode) {
  return std::string(facing_mode_str(mode));
}

nlohmann::json as_user_facing(const VideoProcessor& processor) {
  nlohmann::json out = nlohmann::json::object();
  if (const auto* image = std::get_if<VideoProcessorBackgroundImage>(&processor.value)) {
    out["processor"] = "background-image";
    out["path"] = image->path;
  } else if (const auto* blur = std::get_if<VideoProcessorBackgroundBlur>(&processor.value)) {
    out["processor"] = "background-blur";
    out["strength"] = blur->strength;
  } else {
    out["processor"] = "none";
  }
  return out;
}

namespace {

// Adapter needs a static read taking a cursor and a T&, and T must be default constructible. A
// failure to convert the JSON and a failure to read it both end as a JsonApiError.
template <class Adapter, class T>
ApiResult<T> read_with(const nlohmann::json& value) {
  wj::Result<wj::Node> node = wj::from_json(value);
  if (!node) return helpers::fail(helpers::JsonApiError::from(node.error()));
  T out{};
  wj::Status s = Adapter::read(wj::Cursor(*node, wj::ReadMode::Value), out);
  if (!s) return helpers::fail(helpers::JsonApiError::from(s.error()));
  return out;
}

}  // namespace

ApiResult<DeviceId> read_device_id(const nlohmann::json& value) {
  return read_with<fields::DeviceId, DeviceId>(value);
}

wj::Status fields::FacingModeName::read(wj::Cursor c, FacingMode& out) {
  if (!c.node().is_string()) return c.custom("`facingMode` is not a string");
  const auto& table = wj::enum_table<FacingMode>();
  // names and values run in parallel, so the index of the matching name picks the value. The match
  // is exact, and out stays unchanged when nothing matches.
  for (std::size_t i = 0; i < table.names.size(); ++i) {
    if (c.node().as_string() == table.names[i]) {
      out = table.values[i];
      return {};
    }
  }
  return c.custom("Invalid value for `facingMode`: VariantNotFound");
}

ApiResult<FacingMode> read_facing_mode(const nlohmann::json& value) {
  return read_with<fields::FacingModeName, FacingMode>(value);
}

namespace {

// Image, Blur and None hold the body of one kind each, without the tag, so that wire_json can read
// them as ordinary records.
struct Image {
  std::string path;
};
struct Blur {
  double strength = 0.0;
};
// "none" carries an optional unit member: null or an empty object.
struct Unit {};
struct None {
  std::optional<Unit> dummy_field;
};
// {} and null pass; an object with a member, such as {"a": 1}, is refused.
wj::Status wire_read(wj::Tag<Unit>, wj::Cursor c, Unit&) {
  const wj::Node& n = c.node();
  if (n.is_null() || (n.is_object() && n.size() == 0)) return {};
  return c.invalid_type("unit");
}
template <class J>
void wire_write(wj::Tag<Unit>, const Unit&, J& out) {
  out = nullptr;
}
constexpr auto wire_record(wj::Tag<Image>) {
  return wj::record<Image>("variant VideoProcessor::BackgroundImage",
                           wj::field<&Image::path>("path"));
}
constexpr auto wire_record(wj::Tag<Blur>) {
  return wj::record<Blur>("variant VideoProcessor::BackgroundBlur",
                          wj::field<&Blur::strength>("strength"));
}
constexpr auto wire_record(wj::Tag<None>) {
  return wj::record<None>("variant VideoProcessor::None",
                          wj::field<&None::dummy_field>("dummy_field"));
}

// The two arrays run in parallel: kMembers[i] is the member that kind kKinds[i] may carry.
// wire_read also branches on these positions, 0 for none, 1 for the image and otherwise blur, so a
// new or moved kind needs all three places changed.
constexpr std::array<std::string_view, 3> kKinds{"none", "background-image", "background-blur"};
constexpr std::array<std::string_view, 3> kMembers{"dummy_field", "path", "strength"};

template <class R>
wj::Status read_body(wj::Cursor c, R& out) {
  return wj::Codec<R>::read(c, out);
}

}  // namespace

wj::Status wire_read(wj::Tag<VideoProcessor>, wj::Cursor c, VideoProcessor& out) {
  const wj::Node& n = c.node();
  std::size_t index = 0;
  // Declared outside the branch because body refers to it and is not read until the branch has
  // ended.
  wj::Node rest_node;
  wj::Cursor body = c;
  // In the array form the first item is the kind and the rest are its members in order:
  // ["background-blur", 0.5] gives index 2 and leaves [0.5] as the body. An empty array is refused
  // before its first item is touched.
  if (n.is_array()) {
    if (n.size() == 0) return c.invalid_length(0, "internally tagged enum VideoProcessor");
    wj::Result<std::size_t> tag = wj::read_variant(c.child(n.items()[0]), kKinds.data(), 3);
    if (!tag) return std::move(tag).error();
    index = *tag;
    rest_node = wj::Node::array({n.items().begin() + 1, n.items().end()});
    body = c.child(rest_node);
  } else {
    wj::Result<std::size_t> tag =
        wj::read_tag(c, "VideoProcessor", "processor", kKinds.data(), kKinds.size());
    if (!tag) return std::move(tag).error();
    index = *tag;
    // A kind allows its own member only: a misspelt "strenght" must not pass unseen.
    const std::vector<std::string_view> allowed = {"processor", kMembers[index]};
    // For {"processor": "none", "path": "a"} the index is 0, the allowed keys are processor and
    // dummy_field, and path is rejected although another kind has it.
    std::vector<std::string> rejected;
    for (const auto& key : n.keys()) {
      if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) rejected.push_back(key);
    }
    if (!rejected.empty()) {
      // Sorting puts the keys in byte order, as check_strict does, so the message does not depend
      // on how the object was written.
      std::sort(rejected.begin(), rejected.end());
      return helpers::unknown_keys_error(c, rejected, allowed);
    }
    body = c.buffered();
  }
  // Each branch assigns out.value after its body has been read without error, so a failed read
  // leaves the caller's processor as it was.
  if (index == 0) {
    None none;
    // ["none"] may leave its unit member out.
    bool bare = n.is_array() && n.size() == 1;
    wj::Status s = bare ? wj::Status{} : read_body(body, none);
    if (!s) return s;
    // The unit member was read just to check its form; nothing of it is kept.
    out.value = VideoProcessorNone{};
  } else if (index == 1) {
    Image image;
    wj::Status s = read_body(body, image);
    if (!s) return s;
    out.value = VideoProcessorBackgroundImage{std::move(image.path)};
  } else {
    Blur blur;
    wj::Status s = read_body(body, blur);
    if (!s) return s;
    out.value = VideoProcessorBackgroundBlur{blur.strength};
  }
  return {};
}

ApiResult<VideoProcessor> read_video_processor(const nlohmann::json& value) {
  return read_with<wj::Codec<VideoProcessor>, VideoProcessor>(value);
}

}  // namespace ploxa::api_settings
