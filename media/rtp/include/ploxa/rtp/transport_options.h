// What the SFU returns for a transport it created (`TransportOptions`) and the fresh ICE
// parameters of an ICE restart (`IceParameters`), both engine-facing.
//
// Apart from the id, the binding never looks inside the options: ICE parameters, candidates,
// servers, DTLS parameters and application data stay JSON values exactly as received and go
// on to the media client library as text. The media session manager copies the options and
// puts its own ICE servers into the copy before creating a transport with it.
//
// Plain values, any thread. Read with `wire_json::from_value<T>(value)`. The diagnostic
// rendering shows ICE passwords and TURN credentials redacted.
#pragma once

#include <optional>
#include <string>

#include "ploxa/wire_json/wire_json.h"

namespace ploxa::mediasoupclient {

// "iceServers" missing reads as an empty array, null stays null; "appData" missing or null
// reads as none. The other JSON members are required, null included.
struct TransportOptions {
  std::string id;
  nlohmann::json ice_parameters;
  nlohmann::json ice_candidates;
  nlohmann::json ice_servers = nlohmann::json::array();
  nlohmann::json dtls_parameters;
  std::optional<nlohmann::json> app_data;
  // Not read from the SFU's answer: the media session manager sets it from its ICE
  // configuration ("relay" or "all"; none means "all").
  std::optional<std::string> ice_transport_policy;
  friend bool operator==(const TransportOptions&, const TransportOptions&) = default;
};
constexpr auto wire_record(wire_json::Tag<TransportOptions>) {
  using namespace wire_json;
  using T = TransportOptions;
  return record<T>(
      "TransportOptions", field<&T::id>("id"), field<&T::ice_parameters>("iceParameters"),
      field<&T::ice_candidates>("iceCandidates"), field<&T::ice_servers>("iceServers", kDefault),
      field<&T::dtls_parameters>("dtlsParameters"), field<&T::app_data>("appData"));
}

struct IceParameters {
  std::string username_fragment;
  std::string password;
  std::optional<bool> ice_lite;
  friend bool operator==(const IceParameters&, const IceParameters&) = default;
};
constexpr auto wire_record(wire_json::Tag<IceParameters>) {
  using namespace wire_json;
  using T = IceParameters;
  return record<T>("IceParameters", field<&T::username_fragment>("usernameFragment"),
                   field<&T::password>("password"), field<&T::ice_lite>("iceLite"));
}

// `TransportOptions { id: "t1", ice_parameters: Object {...}, ..., app_data: None }`, with
// every "password" and "credential" text inside the JSON members shown as "<redacted>".
std::string debug_string(const TransportOptions& options);

}  // namespace ploxa::mediasoupclient
