// Field adapters for the SFU records: how the records of this library read and write members
// whose types come from the settings model without a codec of their own in both directions,
// and the small enumerations that live only on this wire.
//
// Each adapter is a codec struct of the wire-JSON kit (codec.h); give it to a field as
// `field<&T::member, Adapter>("key")`, or wrapped as `OptionalOf<Adapter>` for an optional
// member. Pure functions, any thread.
#pragma once

#include <string_view>

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::soup::messages::adapters {

// "sip-info", "telephone-event", "auto".
struct DtmfMethod {
  static wire_json::Status read(wire_json::Cursor c, api_settings::PloxaDialoutDtmfMethod& out);
  static std::string_view text(api_settings::PloxaDialoutDtmfMethod method);
  template <class J>
  static void write(api_settings::PloxaDialoutDtmfMethod v, J& out) {
    out = text(v);
  }
};

// "add-endpoints", "remove-endpoints".
struct EndpointsOperation {
  using Op = api_settings::UpdateLiveStreamingEndpointsOperation;
  static wire_json::Status read(wire_json::Cursor c, Op& out);
  static std::string_view text(Op op);
  template <class J>
  static void write(Op v, J& out) {
    out = text(v);
  }
};

// {"endpoint": name}: a live-stream endpoint configured on the server.
struct LiveStreamEndpoint {
  static wire_json::Status read(wire_json::Cursor c, api_settings::PloxaLiveStreamEndpoint& out);
  template <class J>
  static void write(const api_settings::PloxaLiveStreamEndpoint& v, J& out) {
    out = J::object();
    out["endpoint"] = v.endpoint;
  }
};

struct LiveStreamEndpoints {
  using List = std::vector<api_settings::PloxaLiveStreamEndpoint>;
  static wire_json::Status read(wire_json::Cursor c, List& out);
  template <class J>
  static void write(const List& v, J& out) {
    out = J::array();
    for (const auto& endpoint : v) {
      J element;
      LiveStreamEndpoint::write(endpoint, element);
      out.push_back(std::move(element));
    }
  }
};

// A participant id, or any other text (written back as the text it was read from).
struct TranscriptionUpdatedBy {
  static wire_json::Status read(wire_json::Cursor c, api_settings::TranscriptionUpdatedBy& out);
  template <class J>
  static void write(const api_settings::TranscriptionUpdatedBy& v, J& out) {
    if (const auto* peer = std::get_if<core_types::PeerId>(&v.value)) {
      out = peer->to_string();
    } else {
      out = std::get<std::string>(v.value);
    }
  }
};

// The join answer's map from stream id to recording status.
struct CloudRecordingState {
  static wire_json::Status read(wire_json::Cursor c, api_settings::CloudRecordingState& out);
  template <class J>
  static void write(const api_settings::CloudRecordingState& v, J& out) {
    out = J::object();
    for (const auto& [key, status] : v.by_stream) wire_json::write(status, out[key]);
  }
};

}  // namespace ploxa::soup::messages::adapters
