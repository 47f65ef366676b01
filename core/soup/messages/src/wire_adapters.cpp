/*
 * Converts between wire values and the API settings types for fields that need more than a plain
 * record. Enumerations go through text tables in both directions, and endpoints go through a small
 * local record. The readers that convert through a local value assign the output only after
 * success.
 */
#include "ploxa/soup/messages/wire_adapters.h"

#include <array>

namespace ploxa::soup::messages::adapters {

namespace wj = wire_json;

namespace {
// The position in the table is the enumerator's value: reading casts the index to the enum and
// text casts back, so auto is 2. Reordering either side silently changes the meaning, and text
// throws on a value past the end.
constexpr std::array<std::string_view, 3> kDtmfMethods{"sip-info", "telephone-event", "auto"};
constexpr std::array<std::string_view, 2> kEndpointsOps{"add-endpoints", "remove-endpoints"};

struct EndpointRecord {
  std::string endpoint;
};
// Carries the public type's name rather than the local struct's.
constexpr auto wire_record(wj::Tag<EndpointRecord>) {
  return wj::record<EndpointRecord>("PloxaLiveStreamEndpoint",
                                    wj::field<&EndpointRecord::endpoint>("endpoint"));
}
}  // namespace

wj::Status DtmfMethod::read(wj::Cursor c, api_settings::PloxaDialoutDtmfMethod& out) {
  wj::Result<std::size_t> index = wj::read_variant(c, kDtmfMethods.data(), kDtmfMethods.size());
  if (!index) return std::move(index).error();
  out = static_cast<api_settings::PloxaDialoutDtmfMethod>(*index);
  return {};
}

std::string_view DtmfMethod::text(api_settings::PloxaDialoutDtmfMethod method) {
  return kDtmfMethods.at(static_cast<std::size_t>(method));
}

wj::Status EndpointsOperation::read(wj::Cursor c, Op& out) {
  wj::Result<std::size_t> index = wj::read_variant(c, kEndpointsOps.data(), kEndpointsOps.size());
  if (!index) return std::move(index).error();
  out = static_cast<Op>(*index);
  return {};
}

std::string_view EndpointsOperation::text(Op op) {
  return kEndpointsOps.at(static_cast<std::size_t>(op));
}

wj::Status LiveStreamEndpoint::read(wj::Cursor c, api_settings::PloxaLiveStreamEndpoint& out) {
  EndpointRecord record;
  wj::Status s = wj::read(c, record);
  if (s) out.endpoint = std::move(record.endpoint);
  return s;
}

// Collects into a local list, so one bad endpoint fails the whole read and leaves the caller's
// list as it was. An empty array gives an empty list.
wj::Status LiveStreamEndpoints::read(wj::Cursor c, List& out) {
  if (!c.node().is_array()) return c.invalid_type("a sequence");
  List result;
  for (const wj::Node& item : c.node().items()) {
    api_settings::PloxaLiveStreamEndpoint endpoint;
    if (wj::Status s = LiveStreamEndpoint::read(c.child(item), endpoint); !s) return s;
    result.push_back(std::move(endpoint));
  }
  out = std::move(result);
  return {};
}

wj::Status TranscriptionUpdatedBy::read(wj::Cursor c, api_settings::TranscriptionUpdatedBy& out) {
  return wj::read(c, out);
}

wj::Status CloudRecordingState::read(wj::Cursor c, api_settings::CloudRecordingState& out) {
  return wj::read(c, out);
}

}  // namespace ploxa::soup::messages::adapters
