// The three JSON forms of the permission records:
// - server form (room lookup, presence, signalling): read and written through the wire-JSON
//   kit; full and empty sets travel as booleans, the camera is "video";
// - user-input form (the host's permission updates): `*_from_user_input` readers with their
//   own exact error texts; the camera is "camera", a "base" must be complete;
// - host form (`as_user_facing`): always objects and arrays, never boolean shorthands.
// Pure functions; callers are the presence and room readers, the call client's exported
// permission operations and the event emitter.
#pragma once

#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "ploxa/core_types/id.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/wire_codec.h"

namespace ploxa::core_types::participant_permissions {

PLOXA_CORE_TYPES_WIRE_CODEC(CanSendPermission);
PLOXA_CORE_TYPES_WIRE_CODEC(CanAdminPermission);
PLOXA_CORE_TYPES_WIRE_CODEC(CanReceiveMediaPermission);

constexpr auto wire_record(wire_json::Tag<CanReceivePermission>) {
  using namespace wire_json;
  using T = CanReceivePermission;
  return record<T>("CanReceivePermission", field<&T::base>("base"),
                   field<&T::by_user_id>("byUserId", kSkipIfNone),
                   field<&T::by_participant_id>("byParticipantId", kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<CanReceivePermissionUpdate>) {
  using namespace wire_json;
  using T = CanReceivePermissionUpdate;
  return record<T>("CanReceivePermissionUpdate", field<&T::base>("base", kDefault | kSkipIfNone),
                   field<&T::by_user_id>("byUserId", kDefault | kSkipIfNone),
                   field<&T::by_participant_id>("byParticipantId", kDefault | kSkipIfNone));
}
constexpr auto wire_record(wire_json::Tag<ParticipantPermissions>) {
  using namespace wire_json;
  using T = ParticipantPermissions;
  return record<T>("ParticipantPermissions", field<&T::has_presence>("hasPresence"),
                   field<&T::can_send>("canSend", kDefault),
                   field<&T::can_receive>("canReceive", kDefault),
                   field<&T::can_admin>("canAdmin", kDefault));
}

// Server form of the full record, from a parsed value.
wire_json::Result<ParticipantPermissions> read_permissions(const nlohmann::json& value);

// User-input readers. Null gives none.
wire_json::Result<ParticipantPermissionsUpdate> read_permissions_update_from_user_input(
    const nlohmann::json& value);
wire_json::Status deserialize_can_send_from_user_input(wire_json::Cursor c,
                                                       std::optional<CanSendPermission>& out);
wire_json::Status deserialize_can_admin_from_user_input(wire_json::Cursor c,
                                                        std::optional<CanAdminPermission>& out);
wire_json::Status deserialize_can_receive_update_from_user_input(
    wire_json::Cursor c, std::optional<CanReceivePermissionUpdate>& out);
// `as_base`: every kind must be set and both custom maps must hold "*".
wire_json::Status can_receive_media_try_from_user_input(wire_json::Cursor c, bool as_base,
                                                        CanReceiveMediaPermission& out);

wire_json::Status deserialize_has_presence_from_user_input(wire_json::Cursor c,
                                                           std::optional<bool>& out);

// A member of an update: read in the user-input form, written in the server form.
template <class T, wire_json::Status (*Read)(wire_json::Cursor, std::optional<T>&)>
struct FromUserInput : wire_json::Codec<std::optional<T>> {
  static wire_json::Status read(wire_json::Cursor c, std::optional<T>& out) { return Read(c, out); }
};

// Writing gives the server form sent in "sig-update-permissions"; reading takes the
// user-input form (the same as `read_permissions_update_from_user_input`). In the array
// form the first member is required.
constexpr auto wire_record(wire_json::Tag<ParticipantPermissionsUpdate>) {
  using namespace wire_json;
  using T = ParticipantPermissionsUpdate;
  return record<T>(
      "ParticipantPermissionsUpdate",
      field<&T::has_presence, FromUserInput<bool, deserialize_has_presence_from_user_input>>(
          "hasPresence", kSkipIfNone),
      field<&T::can_send, FromUserInput<CanSendPermission, deserialize_can_send_from_user_input>>(
          "canSend", kDefault | kSkipIfNone),
      field<&T::can_receive, FromUserInput<CanReceivePermissionUpdate,
                                           deserialize_can_receive_update_from_user_input>>(
          "canReceive", kDefault | kSkipIfNone),
      field<&T::can_admin,
            FromUserInput<CanAdminPermission, deserialize_can_admin_from_user_input>>(
          "canAdmin", kDefault | kSkipIfNone));
}

// Reads {"<participant id>": <update>, ...}: each key a `PeerId`, each value read by
// `read_value` (the remote-participant update of the call manager).
template <class V, class ReadValue>
wire_json::Result<std::map<PeerId, V>> read_remote_participants_update(const nlohmann::json& value,
                                                                       ReadValue read_value);

// Host form.
nlohmann::json as_user_facing(const ParticipantPermissions& permissions);
nlohmann::json as_user_facing(const CanReceivePermission& permission);
nlohmann::json as_user_facing(const CanReceiveMediaPermission& permission);

// Diagnostic forms, for logs.
std::string debug_string(const ParticipantPermissions& permissions);
std::string debug_string(const CanReceiveMediaPermission& permission);

// --- implementation of the template ---
namespace detail {
wire_json::Status read_peer_id_key(const wire_json::Cursor& c, const std::string& key, PeerId& out);
}

template <class V, class ReadValue>
wire_json::Result<std::map<PeerId, V>> read_remote_participants_update(const nlohmann::json& value,
                                                                       ReadValue read_value) {
  wire_json::Result<wire_json::Node> node = wire_json::from_json(value);
  if (!node) return std::move(node).error();
  wire_json::Cursor c(*node, wire_json::ReadMode::Value);
  if (!node->is_object()) return c.invalid_type("a map");
  std::map<PeerId, V> out;
  for (std::size_t i = 0; i < node->keys().size(); ++i) {
    PeerId id;
    if (wire_json::Status s = detail::read_peer_id_key(c, node->keys()[i], id); !s) {
      return std::move(s).error();
    }
    V entry{};
    if (wire_json::Status s = read_value(c.child(node->items()[i]), entry); !s) {
      return std::move(s).error();
    }
    out.insert_or_assign(id, std::move(entry));
  }
  return out;
}

}  // namespace ploxa::core_types::participant_permissions
