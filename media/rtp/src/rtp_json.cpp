/*
 * Converts floats, priorities, bitrates and the rtx object between JSON and C++ values, with
 * wording for failures. Both float forms read through one helper that narrows with to_single, so
 * they differ only in the digits they write. Priority has two wire forms, a level number and a
 * hyphenated name, which share the enum's numeric order. Readers return a Status and assign the
 * caller's output only after the checks shown here have passed.
 */
#include "ploxa/rtp/rtp_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ploxa/rtp/rtp_records.h"

namespace ploxa::mediasoupclient::rtp {
namespace {

using wire_json::Cursor;
using wire_json::Status;

// The position is the enum value: reading casts the index to Priority and name() indexes with the
// value, so the order must match the enum.
constexpr std::array<std::string_view, 4> kPriorityNames{"very-low", "low", "medium", "high"};

Status read_single(Cursor c, float& out) {
  double value = 0;
  Status s = wire_json::read_float(c, value, "f32");
  if (s) out = to_single(value);
  return s;
}

// The double whose shortest decimal text is the shortest decimal text of `v`.
double shortest_as_double(float v) {
  // For 0.1f the text is "0.1", which parses to the double 0.1, whereas a plain widening gives
  // 0.10000000149011612.
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v);
  double out = v;
  if (ec == std::errc()) std::from_chars(buffer.data(), end, out);
  return out;
}

// The shape `SsrcObj` is tried against: an object only.
struct SsrcObjShape {
  // Extra keys such as payloadType are skipped, while an array, a null or a missing ssrc fails.
  std::uint32_t ssrc = 0;
};
constexpr auto wire_record(wire_json::Tag<SsrcObjShape>) {
  using namespace wire_json;
  return record<SsrcObjShape>("SsrcObj", RecordOptions{false, false},
                              field<&SsrcObjShape::ssrc>("ssrc"));
}

}  // namespace

float to_single(double value) {
  // A plain narrowing cast of an out-of-range double is undefined.
  if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
  // NaN fails both comparisons and reaches the cast, which keeps it NaN.
  if (value < std::numeric_limits<float>::lowest()) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

Status WidenedFloat::read(Cursor c, float& out) {
  return read_single(c, out);
}
void WidenedFloat::write(float v, nlohmann::json& out) {
  // JSON has no number for NaN or the infinities, so they become null.
  if (std::isfinite(v)) {
    out = static_cast<double>(v);
  } else {
    out = nullptr;
  }
}
void WidenedFloat::write(float v, nlohmann::ordered_json& out) {
  if (std::isfinite(v)) {
    out = static_cast<double>(v);
  } else {
    out = nullptr;
  }
}

Status ShortestFloat::read(Cursor c, float& out) {
  return read_single(c, out);
}
void ShortestFloat::write(float v, nlohmann::json& out) {
  if (std::isfinite(v)) {
    out = shortest_as_double(v);
  } else {
    out = nullptr;
  }
}
void ShortestFloat::write(float v, nlohmann::ordered_json& out) {
  if (std::isfinite(v)) {
    out = shortest_as_double(v);
  } else {
    out = nullptr;
  }
}

Status PriorityNumber::read(Cursor c, Priority& out) {
  std::uint8_t level = 0;
  Status s = wire_json::read(c, level);
  if (!s) return s;
  // Values 4 to 255 get this text; 256 already failed above as not a u8.
  if (level > static_cast<std::uint8_t>(Priority::High)) {
    return c.custom(fmt::format("invalid value: {}, expected one of: 0, 1, 2, 3", level));
  }
  out = static_cast<Priority>(level);
  return {};
}

Status PriorityName::read(Cursor c, Priority& out) {
  wire_json::Result<std::size_t> index =
      wire_json::read_variant(c, kPriorityNames.data(), kPriorityNames.size());
  if (!index) return std::move(index).error();
  out = static_cast<Priority>(*index);
  return {};
}

std::string_view PriorityName::name(Priority v) {
  // at() throws std::out_of_range for a value outside the four names.
  return kPriorityNames.at(static_cast<std::size_t>(v));
}

Status LibraryBitrate::read(Cursor c, std::uint32_t& out) {
  return wire_json::read(c, out);
}

Status wire_read(wire_json::Tag<SsrcObj>, Cursor c, SsrcObj& out) {
  SsrcObjShape shape;
  if (!wire_json::read(c.buffered(), shape)) {
    // The cause is not kept: the shape is tried as a whole.
    return c.custom("data did not match any variant of untagged enum SsrcObj");
  }
  out.ssrc = shape.ssrc;
  return {};
}

}  // namespace ploxa::mediasoupclient::rtp
