/*
 * Converts streaming layouts and colors between JSON and their C++ types. A layout is read from an
 * object or from an array; either way the preset is read first, the matching variant alternative
 * is put in place, and the members are then filled in through read_member. One writer,
 * layout_form, serves both the server's snake_case form and the user's camelCase form. The preset
 * number ties the parts together: it indexes the name tables, the member lists and the variant.
 */
#include "ploxa/api_settings/streaming/layout.h"

#include <array>

#include <fmt/format.h>

#include "ploxa/core_types/id_json.h"

namespace ploxa::api_settings {

namespace wj = wire_json;
using nlohmann::json;

namespace {

// The order must match the alternatives of the layout variant, because layout_form looks up the
// name by the variant's index and the readers switch on the position found here.
constexpr std::array<std::string_view, 6> kLayoutPresets{
    "default", "audio-only", "single-participant", "active-participant", "portrait", "custom"};
// Type names in the same order as the presets, used in the message about a wrong array length.
constexpr std::array<std::string_view, 6> kLayoutAlternatives{
    "Default", "AudioOnly", "SingleParticipant", "ActiveParticipant", "Portrait", "Custom"};

// One member of an alternative: its snake_case key, its camelCase alias (empty: none).
struct Member {
  std::string_view key;
  std::string_view alias;
};

// The order of the members is part of the format: it gives their positions in the array form and
// the index `i` that read_member switches on. Presets 1 and 3 have no members and get an empty
// list.
std::vector<Member> members_of(std::size_t preset) {
  switch (preset) {
    case 0:
      return {{"max_cam_streams", "maxCamStreams"}};
    case 2:
      return {{"session_id", "sessionId"}};
    case 4:
      return {{"variant", ""}, {"max_cam_streams", "maxCamStreams"}};
    case 5:
      return {{"composition_id", "compositionId"},
              {"composition_params", "compositionParams"},
              {"session_assets", "sessionAssets"}};
    default:
      return {};
  }
}

// Reads member `i` of the alternative; `node` null means absent.
wj::Status read_member(wj::Cursor c, const wj::Node* node, std::size_t preset, std::size_t i,
                       PloxaStreamingLayout& out) {
  // An absent optional member leaves the field as emplace_alternative made it.
  auto read_opt = [&](auto& field) -> wj::Status {
    if (node == nullptr) return {};
    return wj::Codec<std::remove_cvref_t<decltype(field)>>::read(c.child(*node), field);
  };
  // The error names the snake_case key, even where the input would have used the alias.
  auto read_req = [&](auto& field, std::string_view key) -> wj::Status {
    if (node == nullptr) return c.custom(fmt::format("missing field `{}`", key));
    return wj::Codec<std::remove_cvref_t<decltype(field)>>::read(c.child(*node), field);
  };
  // std::get throws if the variant holds another alternative, so emplace_alternative has to run
  // with the same preset before this point.
  switch (preset) {
    case 0:
      return read_opt(std::get<LayoutDefault>(out.value).max_cam_streams);
    case 2:
      return read_req(std::get<LayoutSingleParticipant>(out.value).session_id, "session_id");
    case 4: {
      auto& p = std::get<LayoutPortrait>(out.value);
      return i == 0 ? read_opt(p.variant) : read_opt(p.max_cam_streams);
    }
    case 5: {
      auto& custom = std::get<LayoutCustom>(out.value);
      if (i == 0) return read_req(custom.composition_id, "composition_id");
      return i == 1 ? read_opt(custom.composition_params) : read_opt(custom.session_assets);
    }
    default:
      return {};
  }
}

// Replaces whatever `out` held with a fresh alternative, so no member of an earlier layout
// lingers.
void emplace_alternative(std::size_t preset, PloxaStreamingLayout& out) {
  switch (preset) {
    case 0:
      out.value = LayoutDefault{};
      break;
    case 1:
      out.value = LayoutAudioOnly{};
      break;
    case 2:
      out.value = LayoutSingleParticipant{};
      break;
    case 3:
      out.value = LayoutActiveParticipant{};
      break;
    case 4:
      out.value = LayoutPortrait{};
      break;
    default:
      out.value = LayoutCustom{};
      break;
  }
}

// Reads the positional form, with the preset first and its members after it. For example,
// ["portrait", null, 5] has two members as preset 4 requires; the null leaves the variant unset
// and max_cam_streams becomes 5.
wj::Status read_array(wj::Cursor c, PloxaStreamingLayout& out) {
  const wj::Node& n = c.node();
  // Must come first, since the next step takes item 0.
  if (n.size() == 0) return c.custom("missing field `preset`");
  wj::Result<std::size_t> preset =
      wj::read_variant(c.child(n.items()[0]), kLayoutPresets.data(), kLayoutPresets.size());
  if (!preset) return std::move(preset).error();
  emplace_alternative(*preset, out);
  std::vector<Member> members = members_of(*preset);
  std::size_t given = n.size() - 1;
  // The count must match exactly, so an optional member is skipped by writing null in its place,
  // not by leaving it off the end.
  if (given != members.size()) {
    return c.invalid_length(given, fmt::format("struct variant PloxaStreamingLayout::{} with {} "
                                               "element{}",
                                               kLayoutAlternatives[*preset], members.size(),
                                               members.size() == 1 ? "" : "s"));
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    const wj::Node& item = n.items()[i + 1];
    // A null counts as absent here, so a required member given as null reports a missing field.
    wj::Status s = read_member(c, item.is_null() ? nullptr : &item, *preset, i, out);
    if (!s) return s;
  }
  return {};
}

}  // namespace

wj::Status wire_read(wj::Tag<PloxaStreamingLayout>, wj::Cursor c, PloxaStreamingLayout& out) {
  const wj::Node& n = c.node();
  if (n.is_array()) return read_array(c, out);
  // Server pushes may name the preset by its index.
  wj::Result<std::size_t> preset =
      wj::read_tag(c, "PloxaStreamingLayout", "preset", kLayoutPresets.data(),
                   kLayoutPresets.size(), c.mode() == wj::ReadMode::Buffered);
  if (!preset) return std::move(preset).error();
  emplace_alternative(*preset, out);
  std::vector<Member> members = members_of(*preset);
  // One slot per member, pointing into the input node; a slot still null after the scan means that
  // the key was not given.
  std::vector<const wj::Node*> found(members.size(), nullptr);
  for (std::size_t k = 0; k < n.size(); ++k) {
    const std::string& key = n.keys()[k];
    for (std::size_t i = 0; i < members.size(); ++i) {
      // Matches either spelling; the empty alias is tested first so that an empty key cannot match
      // a member without one. Keys that match no member are passed over.
      if (key != members[i].key && (members[i].alias.empty() || key != members[i].alias)) continue;
      // Both spellings fill the same slot, so max_cam_streams together with maxCamStreams is a
      // duplicate.
      if (found[i] != nullptr) {
        return c.custom(fmt::format("duplicate field `{}`", members[i].key));
      }
      found[i] = &n.items()[k];
    }
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    // For optional members null means the same as leaving the key out.
    const wj::Node* node = found[i] && !found[i]->is_null() ? found[i] : nullptr;
    // A required member given as null is refused by its own reader, as null is no text.
    if (found[i] && found[i]->is_null() && (*preset == 2 || (*preset == 5 && i == 0))) {
      node = found[i];
    }
    wj::Status s = read_member(c.buffered(), node, *preset, i, out);
    if (!s) return s;
  }
  return {};
}

// Only the default and portrait layouts carry a stream count; other layouts, and these two without
// a count, are valid. A count equal to kMaxCamStreams still passes.
bool PloxaStreamingLayout::is_valid() const {
  std::optional<std::uint32_t> streams;
  if (const auto* d = std::get_if<LayoutDefault>(&value)) streams = d->max_cam_streams;
  if (const auto* p = std::get_if<LayoutPortrait>(&value)) streams = p->max_cam_streams;
  return !streams || *streams <= kMaxCamStreams;
}

namespace {

json optional_json(const auto& v) {
  if (!v) return nullptr;
  return json(*v);
}

// Writes both forms. For a default layout with no stream count the host form is just the preset,
// while the server form also has max_cam_streams as null.
json layout_form(const PloxaStreamingLayout& layout, bool host) {
  json out = json::object();
  out["preset"] = std::string(kLayoutPresets[layout.value.index()]);
  auto put = [&](std::string_view snake, std::string_view camel, json value, bool present) {
    // An absent member is dropped for the host but written as null for the server.
    if (host && !present) return;
    out[std::string(host ? camel : snake)] = std::move(value);
  };
  std::visit(
      [&](const auto& alt) {
        using T = std::remove_cvref_t<decltype(alt)>;
        if constexpr (std::is_same_v<T, LayoutDefault>) {
          put("max_cam_streams", "maxCamStreams", optional_json(alt.max_cam_streams),
              alt.max_cam_streams.has_value());
        } else if constexpr (std::is_same_v<T, LayoutSingleParticipant>) {
          put("session_id", "sessionId", alt.session_id.to_string(), true);
        } else if constexpr (std::is_same_v<T, LayoutPortrait>) {
          json variant = nullptr;
          if (alt.variant) variant = std::string(wj::variant_name(*alt.variant));
          put("variant", "variant", variant, alt.variant.has_value());
          put("max_cam_streams", "maxCamStreams", optional_json(alt.max_cam_streams),
              alt.max_cam_streams.has_value());
        } else if constexpr (std::is_same_v<T, LayoutCustom>) {
          put("composition_id", "compositionId", alt.composition_id, true);
          put("composition_params", "compositionParams", optional_json(alt.composition_params),
              alt.composition_params.has_value());
          put("session_assets", "sessionAssets", optional_json(alt.session_assets),
              alt.session_assets.has_value());
        }
      },
      layout.value);
  return out;
}

}  // namespace

json server_form(const PloxaStreamingLayout& layout) {
  return layout_form(layout, false);
}

json as_user_facing(const PloxaStreamingLayout& layout) {
  return layout_form(layout, true);
}

// Takes '#' followed by six digits (RGB) or eight (ARGB), in either case. "#80ff0000" gives alpha
// 128, red 255, and green and blue 0; without the alpha pair, alpha stays unset instead of
// becoming 255.
std::optional<Color> Color::from_str(std::string_view text) {
  if (!text.starts_with('#')) return std::nullopt;
  text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  auto digit = [](char ch) -> int {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
  };
  std::array<std::uint8_t, 4> parts{};
  std::size_t count = text.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    char hi = text[2 * i];
    int lo = digit(text[2 * i + 1]);
    // A '+' may stand as the first character of a pair and counts as zero, so "+a" reads as 10,
    // just like "0a".
    int high = hi == '+' ? 0 : digit(hi);
    if (lo < 0 || high < 0) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(high * 16 + lo);
  }
  if (count == 3) return Color{std::nullopt, parts[0], parts[1], parts[2]};
  return Color{parts[0], parts[1], parts[2], parts[3]};
}

// Writes a 0x prefix where from_str expects '#', so this text cannot be fed back to from_str.
// Alpha comes first when set: "#80ff0000" prints as 0x80ff0000.
std::string Color::to_string() const {
  if (alpha) return fmt::format("0x{:02x}{:02x}{:02x}{:02x}", *alpha, red, green, blue);
  return fmt::format("0x{:02x}{:02x}{:02x}", red, green, blue);
}

// `out` is written only on success, so a failed read leaves the earlier color in place.
wj::Status wire_read(wj::Tag<Color>, wj::Cursor c, Color& out) {
  if (!c.node().is_string()) return c.invalid_type("a string representing an RGB or ARGB color");
  std::optional<Color> color = Color::from_str(c.node().as_string());
  if (!color) return c.custom("Invalid color string");
  out = *color;
  return {};
}

}  // namespace ploxa::api_settings
