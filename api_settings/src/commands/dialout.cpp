/*
 * Converts dial-out requests, DTMF sends and SIP call transfers between JSON and typed values.
 * JSON enters through the try_from functions, which read it by the field tables in the wire_record
 * overloads and turn a failure into an API error. The to_json functions write through the same
 * tables, so renaming a key there changes both directions. Codecs and the provider are read by
 * name or by position in the arrays at the top, which ties the array order to the enumerator
 * values.
 */
#include "ploxa/api_settings/commands/dialout.h"

#include <array>

#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/common_utils/log/redact.h"
#include "ploxa/core_types/participant_permissions_json.h"

namespace ploxa::api_settings {

namespace wj = wire_json;
using nlohmann::json;

namespace {

// The position here is cast to the enumerator on reading and used as the index on writing, so the
// order must match the enum. Inserting a name in the middle would shift those after it and change
// what a numeric input means.
constexpr std::array<std::string_view, 4> kAudioCodecs{"PCMU", "OPUS", "G722", "PCMA"};
constexpr std::array<std::string_view, 2> kVideoCodecs{"H264", "VP8"};
constexpr std::array<std::string_view, 1> kProviders{"ploxa"};
// Indexed by enumerator value in as_user_facing, while wire_enum pairs each method with its own
// copy of the name. A new or renamed method has to be changed in both places.
constexpr std::array<std::string_view, 3> kMethods{"sip-info", "telephone-event", "auto"};

// Codec and provider values: the name, {"name": null}, or the position.
template <class E, std::size_t N>
wj::Status read_indexed(wj::Cursor c, const std::array<std::string_view, N>& names, E& out) {
  const wj::Node& n = c.node();
  if (n.kind() == wj::Node::Kind::UInt) {
    // The bound is checked before the cast because static_cast would also accept a number that has
    // no name. With the four audio codecs, 3 gives PCMA and 4 is rejected; the provider accepts
    // just 0.
    if (n.as_uint() >= N) return c.invalid_value("a known variant index");
    out = static_cast<E>(n.as_uint());
    return {};
  }
  // read_variant yields a position in `names`, so both paths end in the same cast. On failure
  // `out` keeps its earlier value.
  auto index = wj::read_variant(c, names.data(), N);
  if (!index) return std::move(index).error();
  out = static_cast<E>(*index);
  return {};
}

}  // namespace

wj::Status wire_read(wj::Tag<PloxaDialoutAudioCodecs>, wj::Cursor c, PloxaDialoutAudioCodecs& out) {
  return read_indexed(c, kAudioCodecs, out);
}
template <class J>
void wire_write(wj::Tag<PloxaDialoutAudioCodecs>, const PloxaDialoutAudioCodecs& v, J& out) {
  // There is no bounds check here: `v` must be one of the values the array covers, which holds for
  // whatever read_indexed produced.
  out = kAudioCodecs[static_cast<std::size_t>(v)];
}
wj::Status wire_read(wj::Tag<PloxaDialoutVideoCodecs>, wj::Cursor c, PloxaDialoutVideoCodecs& out) {
  return read_indexed(c, kVideoCodecs, out);
}
template <class J>
void wire_write(wj::Tag<PloxaDialoutVideoCodecs>, const PloxaDialoutVideoCodecs& v, J& out) {
  out = kVideoCodecs[static_cast<std::size_t>(v)];
}
wj::Status wire_read(wj::Tag<PloxaDialoutProvider>, wj::Cursor c, PloxaDialoutProvider& out) {
  return read_indexed(c, kProviders, out);
}
template <class J>
void wire_write(wj::Tag<PloxaDialoutProvider>, const PloxaDialoutProvider&, J& out) {
  // With a single provider the value is not consulted. A second name in kProviders would need an
  // indexed lookup here, as the codec writers have.
  out = "ploxa";
}
constexpr auto wire_enum(wj::Tag<PloxaDialoutDtmfMethod>) {
  return wj::enumeration<PloxaDialoutDtmfMethod>(
      "PloxaDialoutDtmfMethod", std::pair{PloxaDialoutDtmfMethod::SipInfo, "sip-info"},
      std::pair{PloxaDialoutDtmfMethod::TelephoneEvent, "telephone-event"},
      std::pair{PloxaDialoutDtmfMethod::Auto, "auto"});
}

json as_user_facing(PloxaDialoutDtmfMethod method) {
  return std::string(kMethods[static_cast<std::size_t>(method)]);
}

constexpr auto wire_record(wj::Tag<PloxaDialoutCodecs>) {
  using T = PloxaDialoutCodecs;
  return wj::record<T>("PloxaDialoutCodecs", wj::field<&T::audio>("audio", wj::kSkipIfNone),
                       wj::field<&T::video>("video", wj::kSkipIfNone));
}
constexpr auto wire_record(wj::Tag<PloxaDialoutParticipantPermissions>) {
  using T = PloxaDialoutParticipantPermissions;
  return wj::record<T>("PloxaDialoutParticipantPermissions",
                       wj::field<&T::can_receive>("canReceive", wj::kSkipIfNone));
}
// sipUri is the one field without the skip flag, and it also decides the form: try_from chooses
// this table when the key is present and not null. The JSON carries no other tag to tell a SIP
// request from a phone one.
constexpr auto wire_record(wj::Tag<PloxaStartDialoutSipProperties>) {
  using T = PloxaStartDialoutSipProperties;
  constexpr std::uint8_t k = wj::kSkipIfNone;
  return wj::record<T>(
      "PloxaStartDialoutSipProperties", wj::field<&T::sip_uri>("sipUri"),
      wj::field<&T::display_name>("displayName", k), wj::field<&T::user_id>("userId", k),
      wj::field<&T::video>("video", k), wj::field<&T::codecs>("codecs", k),
      wj::field<&T::permissions>("permissions", k), wj::field<&T::provider>("provider", k));
}
constexpr auto wire_record(wj::Tag<PloxaStartDialoutPhoneProperties>) {
  using T = PloxaStartDialoutPhoneProperties;
  constexpr std::uint8_t k = wj::kSkipIfNone;
  return wj::record<T>(
      "PloxaStartDialoutPhoneProperties", wj::field<&T::phone_number>("phoneNumber"),
      wj::field<&T::display_name>("displayName", k), wj::field<&T::user_id>("userId", k),
      wj::field<&T::codecs>("codecs", k), wj::field<&T::caller_id>("callerId", k),
      wj::field<&T::permissions>("permissions", k), wj::field<&T::extension>("extension", k),
      wj::field<&T::wait_before_extension_dial_sec>("waitBeforeExtensionDialSec", k));
}
constexpr auto wire_record(wj::Tag<PloxaDialoutSendDtmfProperties>) {
  using T = PloxaDialoutSendDtmfProperties;
  constexpr std::uint8_t k = wj::kSkipIfNone;
  return wj::record<T>("PloxaDialoutSendDtmfProperties", wj::field<&T::session_id>("sessionId"),
                       wj::field<&T::tones>("tones"), wj::field<&T::method>("method", k),
                       wj::field<&T::digit_duration_ms>("digitDurationMs", k));
}
constexpr auto wire_record(wj::Tag<PloxaSipCallTransferProperties>) {
  using T = PloxaSipCallTransferProperties;
  return wj::record<T>("PloxaSipCallTransferProperties", wj::field<&T::session_id>("sessionId"),
                       wj::field<&T::to_end_point>("toEndPoint"),
                       wj::field<&T::caller_id>("callerId"));
}

namespace {
// Shared by the try_from functions: runs the wire reader for T and flattens its structured error
// into the text of an API error.
template <class T>
ApiResult<T> read_record(const json& value) {
  auto r = wj::from_value<T>(value);
  if (!r) return helpers::api_error(r.error().to_string());
  return std::move(r).value();
}
}  // namespace

// The form is chosen by sipUri before any field is read. {"sipUri": null, "phoneNumber": "x"}
// takes the phone path, while an object with both keys set is read as SIP and its phoneNumber does
// not influence the choice.
ApiResult<PloxaStartDialoutProperties> PloxaStartDialoutProperties::try_from(const json& value) {
  if (!value.is_object()) return helpers::api_error("Dialout settings is not an object");
  const json* sip_uri = helpers::member(value, "sipUri");
  if (sip_uri != nullptr && !sip_uri->is_null()) {
    // Never fall back to dialling a phone number for a SIP request that failed to read.
    auto sip = read_record<PloxaStartDialoutSipProperties>(value);
    if (!sip) return helpers::api_error("Invalid SIP dial-out settings: " + sip.error().message);
    return PloxaStartDialoutProperties{std::move(sip).value()};
  }
  auto phone = read_record<PloxaStartDialoutPhoneProperties>(value);
  // The phone reader's own error is dropped for this fixed text, so a missing phoneNumber and a
  // badly typed codec look the same to the host. The SIP branch keeps the detail.
  if (!phone) {
    return helpers::api_error(
        "data did not match any variant of untagged enum PloxaStartDialoutProperties");
  }
  return PloxaStartDialoutProperties{std::move(phone).value()};
}

// Writes whichever alternative is held, without a wrapper naming it; try_from can tell the forms
// apart again by sipUri.
json PloxaStartDialoutProperties::to_json() const {
  return std::visit([](const auto& v) { return wj::to_value(v); }, value);
}

std::string PloxaStartDialoutProperties::debug_string() const {
  // Info-level lines are uploaded: whom the room dials stays out of them.
  json shown = to_json();
  // Covers both forms with one list, so some keys are absent in either case and the lookup has to
  // tolerate that. The names must equal those in the wire_record tables: a key renamed there but
  // not here would be printed in full.
  for (const char* key : {"sipUri", "phoneNumber", "callerId", "extension"}) {
    auto it = shown.find(key);
    if (it != shown.end() && it->is_string()) {
      *it = common_utils::log::redact_secret(it->get<std::string>());
    }
  }
  return std::string(is_sip() ? "Sip(" : "Phone(") + wj::to_text(shown) + ")";
}

ApiResult<PloxaDialoutSendDtmfProperties> PloxaDialoutSendDtmfProperties::try_from(
    const json& value) {
  return read_record<PloxaDialoutSendDtmfProperties>(value);
}

json PloxaDialoutSendDtmfProperties::to_json() const {
  return wj::to_value(*this);
}

ApiResult<PloxaSipCallTransferProperties> PloxaSipCallTransferProperties::try_from(
    const json& value) {
  return read_record<PloxaSipCallTransferProperties>(value);
}

json PloxaSipCallTransferProperties::to_json() const {
  return wj::to_value(*this);
}

std::string DialoutPropertiesError::to_string() const {
  switch (kind) {
    case Kind::Message:
      return message;
    case Kind::UnknownCallClientError:
      return "Unknown call client error";
    case Kind::DialoutAlreadyExists:
      return "Dialout already exists";
    case Kind::NoSessionId:
      return "Dialout sessionId was not returned by the server";
    case Kind::UserMustBeOwner:
      return "User must be a room owner";
  }
  // Reached when `kind` holds a value outside the enumerators above; it gives the same text as
  // UnknownCallClientError.
  return "Unknown call client error";
}

}  // namespace ploxa::api_settings
