#include "ploxa/core_types/room_json.h"

#include <fmt/format.h>

#include "codec_util.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/soup_types_json.h"

namespace ploxa::core_types {
namespace {

using namespace wire_json;  // NOLINT

using codec::read_variant_name;

template <class J>
void write_recording_type(const PloxaRecordingType& v, J& out) {
  out = std::string(recording_type_str(v));
}

}  // namespace

Status wire_read(Tag<PloxaRecordingType>, Cursor c, PloxaRecordingType& out) {
  std::string name;
  Status s = read_variant_name(c, name);
  if (s) out = recording_type_from_str(name);
  return s;
}
PLOXA_CORE_TYPES_WIRE_WRITERS(PloxaRecordingType, write_recording_type)

}  // namespace ploxa::core_types

namespace ploxa::core_types::room {
namespace {

using namespace wire_json;  // NOLINT

template <class T, std::size_t N>
constexpr RecordInfo info_of(const Record<T, N>& r) {
  return {r.name, r.fields.data(), N, r.options};
}

// The time limits: 0 or less means no limit.
struct EjectAfterAdapter : codec::OptionalWith<std::int32_t, codec::lenient_i32> {
  static Status read(Cursor c, std::optional<std::int32_t>& out) {
    Status s = OptionalWith::read(c, out);
    if (s && out && *out <= 0) out.reset();
    return s;
  }
};

// "start_audio_off" and the like: the wire says off, the record keeps enabled.
struct NegatedBoolAdapter : codec::LenientBool {
  static Status read(Cursor c, std::optional<bool>& out) {
    Status s = codec::LenientBool::read(c, out);
    if (s && out) out = !*out;
    return s;
  }
  template <class J>
  static void write(const std::optional<bool>& v, J& out) {
    codec::LenientBool::write(v ? std::optional<bool>(!*v) : v, out);
  }
};

// "sro": a text, or any array or object as its compact JSON text.
struct ToStringAdapter {
  static Status read(Cursor c, std::optional<std::string>& out) {
    const Node& node = c.node();
    if (node.is_null()) {
      out.reset();
    } else if (node.is_string()) {
      out = node.as_string();
    } else if (node.is_array() || node.is_object()) {
      out = codec::compact_text(node);
    } else {
      return c.custom("Unexpected value type");
    }
    return {};
  }
  static bool read_missing(std::optional<std::string>& out) {
    out.reset();
    return true;
  }
  template <class J>
  static void write(const std::optional<std::string>& v, J& out) {
    Codec<std::optional<std::string>>::write(v, out);
  }
};

// "stun": one comma-separated text; empty pieces dropped, spaces kept.
struct StunListAdapter {
  static Status read(Cursor c, StunList& out) {
    std::string text;
    if (Status s = wire_json::read(c, text); !s) return s;
    StunList list;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      if (comma > start) list.push_back(text.substr(start, comma - start));
      start = comma + 1;
    }
    out = std::move(list);
    return {};
  }
  template <class J>
  static void write(const StunList& v, J& out) {
    std::string joined;
    for (const auto& entry : v) joined += (joined.empty() ? "" : ",") + entry;
    out = joined;
  }
};

constexpr auto kIceServersRecord = record<IceServers>(
    "IceServers", field<&IceServers::username>("username", kSkipIfNone),
    field<&IceServers::credential>("credential", kSkipIfNone), field<&IceServers::urls>("urls"));
constexpr auto kIceConfigRecord =
    record<IceConfig>("IceConfig", field<&IceConfig::ice_servers>("iceServers"),
                      field<&IceConfig::ice_transport_policy>("iceTransportPolicy"));
constexpr auto kDomainRecord = record<DomainProperties>(
    "DomainProperties", field<&DomainProperties::api_plan_id>("api_plan_id"),
    field<&DomainProperties::enable_terse_logging, codec::LenientBool>("enable_terse_logging",
                                                                       kDefault),
    field<&DomainProperties::max_live_streams, codec::LenientU32>("max_live_streams", kDefault),
    field<&DomainProperties::max_streaming_instances_per_room, codec::LenientU32>(
        "max_streaming_instances_per_room", kDefault),
    field<&DomainProperties::hipaa, codec::LenientBool>("hipaa", kDefault));
constexpr auto kRoomPropsRecord = record<RoomProperties>(
    "RoomProperties", field<&RoomProperties::not_before, codec::LenientI64>("nbf"),
    field<&RoomProperties::expiration, codec::LenientI64>("exp"),
    field<&RoomProperties::eject_at_expiration, codec::LenientBool>("eject_at_room_exp"),
    field<&RoomProperties::eject_after_elapsed, EjectAfterAdapter>("eject_after_elapsed"),
    field<&RoomProperties::initial_microphone_enabled, NegatedBoolAdapter>("start_audio_off"),
    field<&RoomProperties::initial_camera_enabled, NegatedBoolAdapter>("start_video_off"),
    field<&RoomProperties::enable_recording>("enable_recording"),
    field<&RoomProperties::enable_terse_logging, codec::LenientBool>("enable_terse_logging",
                                                                     kDefault));
constexpr auto kJoinPropsRecord = record<JoinProperties>(
    "JoinProperties", field<&JoinProperties::not_before, codec::LenientI64>("nbf"),
    field<&JoinProperties::expiration, codec::LenientI64>("exp"),
    field<&JoinProperties::eject_at_expiration, codec::LenientBool>("ejt"),
    field<&JoinProperties::eject_after_elapsed, EjectAfterAdapter>("eje"),
    field<&JoinProperties::is_owner>("o"),
    field<&JoinProperties::initial_user_name, codec::LenientString>("u"),
    field<&JoinProperties::user_id, codec::LenientString>("ud"),
    field<&JoinProperties::initial_microphone_enabled, NegatedBoolAdapter>("ao"),
    field<&JoinProperties::initial_camera_enabled, NegatedBoolAdapter>("vo"),
    field<&JoinProperties::enable_recording>("er"),
    field<&JoinProperties::enable_terse_logging>("enable_terse_logging"),
    field<&JoinProperties::start_cloud_recording, codec::LenientBool>("sr", kDefault),
    field<&JoinProperties::start_cloud_recording_options, ToStringAdapter>("sro", kDefault));
constexpr auto kRoomInfoRecord = record<RoomInfo>(
    "RoomInfo", field<&RoomInfo::room_name>("roomName"), field<&RoomInfo::sig_authz>("sigAuthz"),
    field<&RoomInfo::domain_props>("domainProps"), field<&RoomInfo::room_props>("roomProps"),
    field<&RoomInfo::join_props>("joinProps"), field<&RoomInfo::worker>("worker"),
    field<&RoomInfo::stun, StunListAdapter>("stun", kDefault),
    field<&RoomInfo::ice_config>("iceConfig"), field<&RoomInfo::initial_permissions>("permissions"),
    field<&RoomInfo::error>("error"));
// The refusal forms: exactly one string "error", every other member ignored; never arrays.
constexpr auto kRefusalRecord = record<RoomRefusal>("RoomRefusal", RecordOptions{false, false},
                                                    field<&RoomRefusal::error>("error"));
constexpr auto kJoinErrorRecord =
    record<JoinPropertiesError>("MaybeJoinProperties::Error", RecordOptions{false, false},
                                field<&JoinPropertiesError::error>("error"));

constexpr RecordInfo kIceServersInfo = info_of(kIceServersRecord);
constexpr RecordInfo kIceConfigInfo = info_of(kIceConfigRecord);
constexpr RecordInfo kDomainInfo = info_of(kDomainRecord);
constexpr RecordInfo kRoomPropsInfo = info_of(kRoomPropsRecord);
constexpr RecordInfo kJoinPropsInfo = info_of(kJoinPropsRecord);
constexpr RecordInfo kRoomInfoInfo = info_of(kRoomInfoRecord);
constexpr RecordInfo kRefusalInfo = info_of(kRefusalRecord);
constexpr RecordInfo kJoinErrorInfo = info_of(kJoinErrorRecord);

#define PLOXA_RECORD_WRITER(name, info) \
  template <class J>                    \
  void name(const auto& v, J& out) {    \
    write_record(info, &v, out);        \
  }
PLOXA_RECORD_WRITER(write_ice_servers_record, kIceServersInfo)
PLOXA_RECORD_WRITER(write_ice_config, kIceConfigInfo)
PLOXA_RECORD_WRITER(write_domain, kDomainInfo)
PLOXA_RECORD_WRITER(write_room_props, kRoomPropsInfo)
PLOXA_RECORD_WRITER(write_join_props, kJoinPropsInfo)
PLOXA_RECORD_WRITER(write_room_info, kRoomInfoInfo)
PLOXA_RECORD_WRITER(write_refusal, kRefusalInfo)
#undef PLOXA_RECORD_WRITER

template <class J>
void write_plan(const PloxaPlanId& v, J& out) {
  out = v == PloxaPlanId::Paid ? "PLAN_PAID" : "PLAN_FREE";
}
template <class J>
void write_maybe_join(const MaybeJoinProperties& v, J& out) {
  if (const auto* props = std::get_if<JoinProperties>(&v)) {
    write_join_props(*props, out);
  } else {
    out = J::object();
    out["error"] = std::get<JoinPropertiesError>(v).error;
  }
}
template <class J>
void write_lookup_result(const RoomLookupResult& v, J& out) {
  if (const auto* info = std::get_if<RoomInfo>(&v)) {
    write_room_info(*info, out);
  } else {
    write_refusal(std::get<RoomRefusal>(v), out);
  }
}

}  // namespace

Status wire_read(Tag<IceServers>, Cursor c, IceServers& out) {
  return read_record(c, kIceServersInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(IceServers, write_ice_servers_record)
Status wire_read(Tag<IceConfig>, Cursor c, IceConfig& out) {
  return read_record(c, kIceConfigInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(IceConfig, write_ice_config)

Status wire_read(Tag<PloxaPlanId>, Cursor c, PloxaPlanId& out) {
  std::string name;
  Status s = read_variant_name(c, name);
  if (s) out = name == "PLAN_PAID" ? PloxaPlanId::Paid : PloxaPlanId::Free;
  return s;
}
PLOXA_CORE_TYPES_WIRE_WRITERS(PloxaPlanId, write_plan)

Status wire_read(Tag<DomainProperties>, Cursor c, DomainProperties& out) {
  return read_record(c, kDomainInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(DomainProperties, write_domain)
Status wire_read(Tag<RoomProperties>, Cursor c, RoomProperties& out) {
  return read_record(c, kRoomPropsInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(RoomProperties, write_room_props)
Status wire_read(Tag<JoinProperties>, Cursor c, JoinProperties& out) {
  return read_record(c, kJoinPropsInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(JoinProperties, write_join_props)

Status wire_read(Tag<MaybeJoinProperties>, Cursor c, MaybeJoinProperties& out) {
  const Cursor buffered = c.buffered();
  if (c.node().is_object()) {
    JoinPropertiesError refused;
    if (read_record(buffered, kJoinErrorInfo, &refused)) {
      out = std::move(refused);
      return {};
    }
  }
  JoinProperties props;
  if (read_record(buffered, kJoinPropsInfo, &props)) {
    out = std::move(props);
    return {};
  }
  return c.custom("data did not match any variant of untagged enum MaybeJoinProperties");
}
PLOXA_CORE_TYPES_WIRE_WRITERS(MaybeJoinProperties, write_maybe_join)

Status wire_read(Tag<RoomInfo>, Cursor c, RoomInfo& out) {
  return read_record(c, kRoomInfoInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(RoomInfo, write_room_info)
Status wire_read(Tag<RoomRefusal>, Cursor c, RoomRefusal& out) {
  return read_record(c, kRefusalInfo, &out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(RoomRefusal, write_refusal)

Status wire_read(Tag<RoomLookupResult>, Cursor c, RoomLookupResult& out) {
  return read_untagged<RoomInfo, RoomRefusal>(c, "RoomLookupResult", out);
}
PLOXA_CORE_TYPES_WIRE_WRITERS(RoomLookupResult, write_lookup_result)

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
