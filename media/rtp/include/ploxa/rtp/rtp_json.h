// Field adapters of the RTP records: the reading and writing rules that differ between the
// engine-facing and the shim-facing form, and the few that the kit's defaults do not give.
//
// Each form is a traits struct (`EngineForm`, `ShimForm`) naming its adapters and defaults;
// the record descriptions in rtp_records.h are written once against these traits. Pure
// functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient::rtp {

enum class Priority : std::uint8_t { VeryLow, Low, Medium, High };

// JSON number to single precision; magnitudes beyond its range become infinities.
float to_single(double value);

// Single-precision members, engine-facing: the value widened exactly to double precision in
// the JSON value ("0.1" becomes 0.10000000149011612); not finite: null.
struct WidenedFloat {
  static wire_json::Status read(wire_json::Cursor c, float& out);
  static void write(float v, nlohmann::json& out);
  static void write(float v, nlohmann::ordered_json& out);
};

// Single-precision members, shim-facing: the shortest decimal that reads back to the same
// single-precision value ("0.1" stays 0.1); not finite: null.
struct ShortestFloat {
  static wire_json::Status read(wire_json::Cursor c, float& out);
  static void write(float v, nlohmann::json& out);
  static void write(float v, nlohmann::ordered_json& out);
};

// A priority as its level number 0 (very low) to 3 (high); 4 to 255 are refused by name.
struct PriorityNumber {
  static wire_json::Status read(wire_json::Cursor c, Priority& out);
  template <class J>
  static void write(Priority v, J& out) {
    out = static_cast<std::uint8_t>(v);
  }
};

// A priority by name: "very-low", "low", "medium", "high" (also as {"low": null}).
struct PriorityName {
  static wire_json::Status read(wire_json::Cursor c, Priority& out);
  static std::string_view name(Priority v);
  template <class J>
  static void write(Priority v, J& out) {
    out = name(v);
  }
};

// A bitrate cap handed to the media client library, whose field is a signed 32-bit integer:
// values above its range are written as its largest value instead of wrapping negative.
struct LibraryBitrate {
  static wire_json::Status read(wire_json::Cursor c, std::uint32_t& out);
  template <class J>
  static void write(std::uint32_t v, J& out) {
    out = v > kMax ? kMax : v;
  }
  static constexpr std::uint32_t kMax = 2147483647;
};

// The engine-facing form: written into JSON values with unset members left out; a missing
// channel count stays unset.
struct EngineForm {
  static constexpr std::optional<std::uint8_t> kMissingChannels = std::nullopt;
  static constexpr std::uint8_t kCapabilityChannelsFlags =
      wire_json::kDefault | wire_json::kSkipIfNone;
  static constexpr std::uint8_t kCodecPayloadTypeFlags = wire_json::kSkipIfNone;
  using Float = WidenedFloat;
  using Bitrate = wire_json::Codec<std::uint32_t>;
};

// The shim-facing form: what crosses the flat interface as compact text. A missing channel
// count means one channel; an unset one is written as null, as is an unset codec payload type.
struct ShimForm {
  static constexpr std::optional<std::uint8_t> kMissingChannels = std::uint8_t{1};
  static constexpr std::uint8_t kCapabilityChannelsFlags = wire_json::kDefault;
  static constexpr std::uint8_t kCodecPayloadTypeFlags = wire_json::kRequired;
  using Float = ShortestFloat;
  using Bitrate = LibraryBitrate;
};

}  // namespace ploxa::mediasoupclient::rtp
