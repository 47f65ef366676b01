/*
 * Reads and writes track constraints through the wire-JSON kit. Most records are fully described
 * by their field tables, so the public functions here just forward to the kit. Two shapes need
 * readers of their own: a string that may also be a list, and the video processor, whose tag
 * decides which record the rest is read as. Failures travel back as status values.
 */
#include "ploxa/constraints/media_track_constraints.h"

#include <array>
#include <string_view>
#include <utility>

namespace ploxa::webrtc {

namespace wj = wire_json;

// Replaces the whole list with this one string and leaves ideal alone. Returning the object lets
// calls be chained.
ConstrainDomStringParameters& ConstrainDomStringParameters::set_exact(std::string text) {
  exact = StringOrStrings{{std::move(text)}};
  return *this;
}

ConstrainDomStringParameters& ConstrainDomStringParameters::set_ideal(std::string text) {
  ideal = StringOrStrings{{std::move(text)}};
  return *this;
}

// A bare string becomes a one-element list, so "cam" and ["cam"] read as equal values. An empty
// array is accepted and gives an empty list. On a non-string item the error points at that item,
// and out may already hold the items before it.
wj::Status wire_read(wj::Tag<StringOrStrings>, wj::Cursor c, StringOrStrings& out) {
  const wj::Node& n = c.node();
  if (n.is_string()) {
    out.values = {n.as_string()};
    return {};
  }
  if (!n.is_array()) return c.invalid_type("a string or array of strings");
  out.values.clear();
  for (const wj::Node& item : n.items()) {
    if (!item.is_string()) return c.child(item).invalid_type("a string");
    out.values.push_back(item.as_string());
  }
  return {};
}

namespace {

// The order is a contract with read_processor_body: index 0 is the image, index 1 the blur.
constexpr std::array<std::string_view, 2> kProcessorNames{"backgroundImage", "backgroundBlur"};

// Reads into a local record first, so out changes only when the body was read successfully.
wj::Status read_processor_body(wj::Cursor c, std::size_t index,
                               PloxaVideoProcessorConstraint& out) {
  if (index == 0) {
    BackgroundImageConstraint image;
    wj::Status s = wj::Codec<BackgroundImageConstraint>::read(c, image);
    if (!s) return s;
    out.value = std::move(image);
  } else {
    BackgroundBlurConstraint blur;
    wj::Status s = wj::Codec<BackgroundBlurConstraint>::read(c, blur);
    if (!s) return s;
    out.value = blur;
  }
  return {};
}

}  // namespace

wj::Status wire_read(wj::Tag<PloxaVideoProcessorConstraint>, wj::Cursor c,
                     PloxaVideoProcessorConstraint& out) {
  const wj::Node& n = c.node();
  if (n.is_array()) {
    // [tag, member]: the tag first, then the alternative's one member.
    if (n.size() == 0) {
      return c.invalid_length(0, "internally tagged enum PloxaVideoProcessorConstraint");
    }
    wj::Result<std::size_t> index =
        wj::read_variant(c.child(n.items()[0]), kProcessorNames.data(), kProcessorNames.size());
    if (!index) return std::move(index).error();
    // Drops the tag and reads what is left as the record's array form: ["backgroundImage","a.png"]
    // leaves ["a.png"], which fills path.
    std::vector<wj::Node> rest(n.items().begin() + 1, n.items().end());
    wj::Node body = wj::Node::array(std::move(rest));
    return read_processor_body(c.child(body), *index, out);
  }
  wj::Result<std::size_t> index = wj::read_tag(c, "PloxaVideoProcessorConstraint", "processor",
                                               kProcessorNames.data(), kProcessorNames.size());
  if (!index) return std::move(index).error();
  return read_processor_body(c.buffered(), *index, out);
}

wj::Result<MediaTrackConstraints> MediaTrackConstraints::try_from(const nlohmann::json& value) {
  return wj::from_value<MediaTrackConstraints>(value);
}

nlohmann::json as_user_facing(const MediaTrackConstraints& constraints) {
  return wj::to_value(constraints);
}

std::string to_text(const MediaTrackConstraints& constraints) {
  return wj::to_text(constraints);
}

std::string debug_string(const MediaTrackConstraints& constraints) {
  return "MediaTrackConstraints(" + wj::to_text(constraints) + ")";
}

std::string to_text(const MediaStreamConstraints& constraints) {
  return wj::to_text(constraints);
}

}  // namespace ploxa::webrtc
