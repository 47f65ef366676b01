/*
 * Reads transcription settings from JSON and turns transcription status, updates and errors into
 * forms for the host or for logs. The wire_read overloads handle values that carry no tag, so they
 * choose a variant from the JSON kind alone, trying the shapes in a fixed order and giving one
 * custom error when none fits. try_from checks for an object first and leaves the rest of the
 * reading to wire_json.
 */
#include "ploxa/api_settings/commands/transcription.h"

#include "ploxa/common_utils/errors/diagnostic.h"
#include "ploxa/core_types/id_json.h"

namespace ploxa::api_settings {

namespace wj = wire_json;
using nlohmann::json;

namespace {
// An empty array passes for either kind, so the order of the caller's tests decides what []
// becomes.
template <class T>
bool all_of_kind(const wj::Node& n, bool (wj::Node::*is)() const) {
  for (const wj::Node& item : n.items()) {
    if (!(item.*is)()) return false;
  }
  return true;
}
}  // namespace

// The string test comes first, so [] is stored as an empty list of strings. A mixed array such as
// ["a", true] fails both list tests, is no bool either, and ends in the error.
wj::Status wire_read(wj::Tag<TranscriptionRedact>, wj::Cursor c, TranscriptionRedact& out) {
  const wj::Node& n = c.node();
  if (n.is_array() && all_of_kind<std::string>(n, &wj::Node::is_string)) {
    std::vector<std::string> list;
    for (const wj::Node& item : n.items()) list.push_back(item.as_string());
    out.value = std::move(list);
    return {};
  }
  if (n.is_array() && all_of_kind<bool>(n, &wj::Node::is_bool)) {
    std::vector<bool> list;
    for (const wj::Node& item : n.items()) list.push_back(item.as_bool());
    out.value = std::move(list);
    return {};
  }
  if (n.is_bool()) {
    out.value = n.as_bool();
    return {};
  }
  return c.custom("data did not match any variant of untagged enum TranscriptionRedact");
}

wj::Status wire_read(wj::Tag<TranscriptionEndpointing>, wj::Cursor c,
                     TranscriptionEndpointing& out) {
  const wj::Node& n = c.node();
  // A number above 4294967295 is not clamped: it fails here, is no bool, and falls through to the
  // error. A negative number has another kind and goes the same way.
  if (n.kind() == wj::Node::Kind::UInt && n.as_uint() <= 0xFFFFFFFFu) {
    out.value = static_cast<std::uint32_t>(n.as_uint());
    return {};
  }
  if (n.is_bool()) {
    out.value = n.as_bool();
    return {};
  }
  return c.custom("data did not match any variant of untagged enum TranscriptionEndpointing");
}

ApiResult<PloxaStartTranscriptionProperties> PloxaStartTranscriptionProperties::try_from(
    const json& value) {
  // Tested before the wire reader runs, so an array or a scalar gets this plain text instead of a
  // reader error.
  if (!value.is_object()) return helpers::api_error("Transcription settings is not an object");
  auto r = wj::from_value<PloxaStartTranscriptionProperties>(value);
  if (!r) return helpers::api_error(r.error().to_string());
  return std::move(r).value();
}

json PloxaStartTranscriptionProperties::to_json() const {
  return wj::to_value(*this);
}

json as_user_facing(const TranscriptionStatus& status) {
  json out = wj::to_value(status);
  // A status that serialises to something other than an object becomes {}, so callers can rely on
  // getting an object.
  return out.is_object() ? out : json::object();
}

// Absent fields get no key at all, while a participants list that is present but empty still gives
// [].
json as_user_facing(const TranscriptionUpdated& update) {
  json out = json::object();
  if (update.instance_id) out["instanceId"] = *update.instance_id;
  if (update.participants) {
    out["participants"] = json::array();
    for (const auto& id : *update.participants) out["participants"].push_back(id.to_string());
  }
  if (update.updated_by) out["updatedBy"] = update.updated_by->to_string();
  return out;
}

wj::Status wire_read(wj::Tag<TranscriptionUpdatedBy>, wj::Cursor c, TranscriptionUpdatedBy& out) {
  if (!c.node().is_string()) {
    return c.custom("data did not match any variant of untagged enum TranscriptionUpdatedBy");
  }
  // A string that parses as a peer id is stored as one and any other string is kept as text, so no
  // string is refused.
  auto id = core_types::PeerId::from_str(c.node().as_string());
  if (id) {
    out.value = *id;
  } else {
    out.value = c.node().as_string();
  }
  return {};
}

std::string TranscriptionPropertiesError::to_string() const {
  switch (kind) {
    case Kind::CallClientError:
      return message;
    case Kind::UnknownCallClientError:
      return "Unknown call client error";
    case Kind::UserMustBeAdmin:
      return "User must be room owner or have transcription admin permission";
  }
  return "Unknown call client error";
}

// Unlike to_string, this keeps the kind's name in view and quotes the message inside it.
std::string TranscriptionPropertiesError::diagnostic() const {
  switch (kind) {
    case Kind::CallClientError:
      return "CallClientError(" + common_utils::errors::debug_quote(message) + ")";
    case Kind::UnknownCallClientError:
      return "UnknownCallClientError";
    case Kind::UserMustBeAdmin:
      return "UserMustBeAdmin";
  }
  return "UnknownCallClientError";
}

}  // namespace ploxa::api_settings
