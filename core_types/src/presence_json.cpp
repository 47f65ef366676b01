/*
 * Connects the join time, mute state and device defaults to the JSON reader and writer, and offers
 * whole-record conversion for presence. Reading fills an output and returns a status, while the
 * templates for writing serve both the sorted and the insertion-ordered JSON types. Nested device
 * defaults are read recursively, with a per-thread counter bounding the depth.
 */
#include "ploxa/core_types/presence/presence_json.h"

#include <fmt/format.h>

namespace ploxa::core_types {
namespace {
template <class J>
void write_joined_at(const JoinedAt& v, J& out) {
  out = v.unix_millis();
}
}  // namespace

wire_json::Status wire_read(wire_json::Tag<JoinedAt>, wire_json::Cursor c, JoinedAt& out) {
  return codec::JoinedAtCodec::read(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(JoinedAt, write_joined_at)

}  // namespace ploxa::core_types

namespace ploxa::core_types::presence {
namespace {

using namespace wire_json;  // NOLINT

// How deep the `defaults` chain being read is, on this thread.
thread_local int device_defaults_depth = 0;

template <class J>
void write_mute_state(const MuteState& v, J& out) {
  out = v.to_wire();
}

template <class J>
void write_defaults(const std::unique_ptr<DeviceInfo>& v, J& out) {
  // The end of a chain is written as an explicit null, which the reader below accepts as no
  // defaults.
  if (v) {
    wire_json::write(*v, out);
  } else {
    out = nullptr;
  }
}

}  // namespace

Status DeviceDefaultsAdapter::read(Cursor c, std::unique_ptr<DeviceInfo>& out) {
  // Tested before the depth, so a null at the deepest permitted level ends the chain normally and
  // does not count as a level.
  if (c.node().is_null()) {
    out.reset();
    return {};
  }
  // The outermost record counts as the first level.
  if (device_defaults_depth + 1 >= kMaxDeviceInfoDepth) {
    // With a limit of 3, the outermost record may hold two nested ones: the counter is 0 and then
    // 1 as they are read, and a third finds it at 2, where 2 + 1 reaches the limit.
    return c.custom(
        fmt::format("DeviceInfo defaults nested deeper than {} levels", kMaxDeviceInfoDepth));
  }
  auto value = std::make_unique<DeviceInfo>();
  ++device_defaults_depth;
  Status s = wire_json::read(c, *value);
  // Lowered before the status is looked at, so a failed read does not leave the count raised for
  // the next record on this thread.
  --device_defaults_depth;
  // `out` is replaced only on success; a failed read leaves its earlier value in place.
  if (s) out = std::move(value);
  return s;
}
void DeviceDefaultsAdapter::write(const std::unique_ptr<DeviceInfo>& v, nlohmann::json& out) {
  write_defaults(v, out);
}
void DeviceDefaultsAdapter::write(const std::unique_ptr<DeviceInfo>& v,
                                  nlohmann::ordered_json& out) {
  write_defaults(v, out);
}

Status wire_read(Tag<MuteState>, Cursor c, MuteState& out) {
  return codec::MuteStateCodec::read(c, out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(MuteState, write_mute_state)

Result<PresenceData> read_presence(const nlohmann::json& value) {
  return from_value<PresenceData>(value, ReadMode::Buffered);
}

nlohmann::json write_presence(const PresenceData& presence) {
  return to_value(presence);
}

}  // namespace ploxa::core_types::presence
