// Streaming layout and colour: how the media server composes a cloud recording or a live
// stream. Read from the host's JSON, from the server's join answer and from its room-state
// pushes (where the preset may also be given by index); written in the server form
// (snake_case, every member, absent as null) and the host form (camelCase, absent left out).
// Plain values; any thread. Callers: the streaming settings, the recording and live-stream
// records and the SFU messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/id.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::api_settings {

enum class PortraitVariant : std::uint8_t { Vertical, Inset };
constexpr auto wire_enum(wire_json::Tag<PortraitVariant>) {
  return wire_json::enumeration<PortraitVariant>("PortraitVariant",
                                                 std::pair{PortraitVariant::Vertical, "vertical"},
                                                 std::pair{PortraitVariant::Inset, "inset"});
}

struct LayoutDefault {
  std::optional<std::uint32_t> max_cam_streams;
  friend bool operator==(const LayoutDefault&, const LayoutDefault&) = default;
};
struct LayoutAudioOnly {
  friend bool operator==(LayoutAudioOnly, LayoutAudioOnly) { return true; }
};
struct LayoutSingleParticipant {
  core_types::PeerId session_id;
  friend bool operator==(const LayoutSingleParticipant&, const LayoutSingleParticipant&) = default;
};
struct LayoutActiveParticipant {
  friend bool operator==(LayoutActiveParticipant, LayoutActiveParticipant) { return true; }
};
struct LayoutPortrait {
  std::optional<PortraitVariant> variant;
  std::optional<std::uint32_t> max_cam_streams;
  friend bool operator==(const LayoutPortrait&, const LayoutPortrait&) = default;
};
struct LayoutCustom {
  std::string composition_id;
  std::optional<std::unordered_map<std::string, nlohmann::json>> composition_params;
  std::optional<std::unordered_map<std::string, std::string>> session_assets;
  friend bool operator==(const LayoutCustom&, const LayoutCustom&) = default;
};

inline constexpr std::uint32_t kMaxCamStreams = 20;

struct PloxaStreamingLayout {
  std::variant<LayoutDefault, LayoutAudioOnly, LayoutSingleParticipant, LayoutActiveParticipant,
               LayoutPortrait, LayoutCustom>
      value;

  // What a start or update request sends when none is given: 20 camera streams.
  static PloxaStreamingLayout default_layout() { return {LayoutDefault{kMaxCamStreams}}; }
  // At most 20 camera streams; checked before a start or update request is built.
  bool is_valid() const;
  bool is_audio_only() const { return value.index() == 1; }
  friend bool operator==(const PloxaStreamingLayout&, const PloxaStreamingLayout&) = default;
};

wire_json::Status wire_read(wire_json::Tag<PloxaStreamingLayout>, wire_json::Cursor c,
                            PloxaStreamingLayout& out);
nlohmann::json server_form(const PloxaStreamingLayout& layout);
template <class J>
void wire_write(wire_json::Tag<PloxaStreamingLayout>, const PloxaStreamingLayout& v, J& out) {
  out = server_form(v);
}
nlohmann::json as_user_facing(const PloxaStreamingLayout& layout);

struct Color {
  // Rgb: alpha absent.
  std::optional<std::uint8_t> alpha;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;

  // "#rrggbb" or "#aarrggbb"; each pair is a base-16 number ("+f" included).
  static std::optional<Color> from_str(std::string_view text);
  // "0xrrggbb" / "0xaarrggbb", lower case.
  std::string to_string() const;
  friend bool operator==(const Color&, const Color&) = default;
};
wire_json::Status wire_read(wire_json::Tag<Color>, wire_json::Cursor c, Color& out);
template <class J>
void wire_write(wire_json::Tag<Color>, const Color& v, J& out) {
  out = v.to_string();
}

}  // namespace ploxa::api_settings
