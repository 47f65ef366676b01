/*
 * Reads and writes the JSON forms of a room lookup: the plan, the join properties and the lookup
 * result as a whole. The latter two are untagged, so the reader finds the alternative by trying
 * each form, and the writer emits the held one without a marker. The plain functions at the end
 * are the entry points for text and values.
 */
#include "ploxa/core_types/room_json.h"

namespace ploxa::core_types::room {
namespace {

using namespace wire_json;  // NOLINT

// Untagged: each alternative in its own form.
template <class V, class J>
void write_alternative(const V& v, J& out) {
  std::visit([&](const auto& alternative) { write(alternative, out); }, v);
}

// `write_plan` picks names by position, so Paid must stay the first pair and Free the second.
constexpr auto kPlans = enumeration<PloxaPlanId>(
    "PloxaPlanId", EnumOptions<PloxaPlanId>{.unit_variant = true, .fallback = PloxaPlanId::Free},
    std::pair{PloxaPlanId::Paid, "PLAN_PAID"}, std::pair{PloxaPlanId::Free, "PLAN_FREE"});

template <class J>
void write_plan(const PloxaPlanId& plan, J& out) {
  out = plan == PloxaPlanId::Paid ? kPlans.names[0] : kPlans.names[1];
}

}  // namespace

// A plan given by its index must not fail the whole room lookup: 0 is paid, any other free.
Status wire_read(Tag<PloxaPlanId>, Cursor c, PloxaPlanId& out) {
  // An unsigned number is settled here and cannot fail: 0 gives Paid, and 1 or 7 gives Free. Other
  // nodes go on to the lookup by name, whose error is returned.
  if (c.node().kind() == Node::Kind::UInt) {
    out = c.node().as_uint() == 0 ? PloxaPlanId::Paid : PloxaPlanId::Free;
    return {};
  }
  Result<std::size_t> index =
      read_variant(c, kPlans.names.data(), kPlans.names.size(), kPlans.rule);
  if (!index) return std::move(index).error();
  out = kPlans.values[*index];
  return {};
}
PLOXA_CORE_TYPES_WIRE_WRITERS(PloxaPlanId, write_plan)

Status wire_read(Tag<MaybeJoinProperties>, Cursor c, MaybeJoinProperties& out) {
  // Both attempts below start from this same cursor, so a failed first try does not affect the
  // second.
  const Cursor buffered = c.buffered();
  if (c.node().is_object()) {
    JoinPropertiesError refused;
    // The refusal form is tried first, so an object that fits both forms counts as refused. Its
    // error is dropped, because not fitting only means that the next form is due.
    if (read(buffered, refused)) {
      out = std::move(refused);
      return {};
    }
  }
  // Reached by non-objects too, as the refusal form is tried only on objects. If this also fails,
  // one general message replaces the errors of both attempts.
  JoinProperties props;
  if (read(buffered, props)) {
    out = std::move(props);
    return {};
  }
  return c.custom("data did not match any variant of untagged enum MaybeJoinProperties");
}
PLOXA_CORE_TYPES_WIRE_WRITERS(MaybeJoinProperties, write_alternative)

Status wire_read(Tag<RoomLookupResult>, Cursor c, RoomLookupResult& out) {
  return read_untagged<RoomInfo, RoomRefusal>(c, "RoomLookupResult", out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(RoomLookupResult, write_alternative)

Result<RoomLookupResult> read_room_lookup_result(std::string_view text) {
  return from_text<RoomLookupResult>(text);
}

Result<IceConfig> read_ice_config(std::string_view text) {
  return from_text<IceConfig>(text);
}

nlohmann::json write_ice_servers(const std::vector<IceServers>& servers) {
  return to_value(servers);
}

}  // namespace ploxa::core_types::room
